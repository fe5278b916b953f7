// Waits for the app's reply to one request without polling the disk and without being woken by
// anyone else's reply: before the request goes out, the wait makes the reply's own wake pipe
// (replies/.{id}.wake), and the app writes a byte into it once the reply is in place. Thousands
// of helpers waiting at once therefore cost one wake-up each. Twice a second the wait also asks
// whether the app is still there, so that an app that quit is not waited for.
//
//   auto folder = mailbox.open();               // then folder->prepare()
//   ReplyWatch watch(mailbox, *folder, request.id);   // before sending, so no reply is missed
//   folder->send(request);
//   std::optional<Reply> reply =
//       watch.wait(std::chrono::steady_clock::now() + std::chrono::seconds(15));
#pragma once

#include <chrono>
#include <optional>

#include "core/Mailbox.h"
#include "core/Records.h"
#include "core/UniqueFd.h"

namespace noxa {

class ReplyWatch final {
public:
    using Clock = std::chrono::steady_clock;

    // Makes the wake pipe of the reply to `id` in `folder`, which must outlive the watch. Without
    // a pipe (it cannot be made) the wait looks at the folder every 20 ms instead.
    ReplyWatch(const Mailbox& mailbox, MailboxFolder& folder, const Uuid& id);
    // Removes the wake pipe.
    ~ReplyWatch();
    ReplyWatch(const ReplyWatch&) = delete;
    ReplyWatch& operator=(const ReplyWatch&) = delete;

    // The reply once it is readable; nothing when `deadline` passes first, the app is no longer
    // there (it quit without having answered), or the folder stopped being the mailbox at its
    // path (`folderMoved`). May be called again with a later deadline; from then on the reply is
    // looked for in the folder at the path as well.
    std::optional<Reply> wait(Clock::time_point deadline);
    // Whether a wait found the folder deleted, or moved away for another one at its path: a
    // request in it reaches no app any more.
    [[nodiscard]] bool folderMoved() const { return m_moved; }
    // One look for the reply, without waiting: in the folder, and at the path once the folder
    // moved.
    [[nodiscard]] std::optional<Reply> lookForReply() const;

private:
    // Empties the pipe; false once the app has closed its end and the pipe can only report that.
    bool drain();

    const Mailbox* m_mailbox;
    MailboxFolder* m_folder;
    Uuid m_id;
    UniqueFd m_pipe;
    bool m_moved = false;
};

}  // namespace noxa
