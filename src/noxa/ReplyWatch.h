// Waits for the app's replies without polling the disk: woken by the replies folder's change
// notices (a file created or moved in), and by the app's exit, so it never sleeps in a loop.
// One watch serves every request of the process (an MCP session sends many); it is meant to live
// as long as the process. While it waits, SIGIO (the notices' signal) is blocked.
//
//   ReplyWatch watch(mailbox);
//   watch.arm();                                // before sending, so no reply is missed
//   mailbox.send(request);
//   std::optional<Reply> reply = watch.wait(request.id, state.pid, std::chrono::seconds(5));
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>

#include "Mailbox.h"
#include "Records.h"

namespace noxa {

class ReplyWatch final {
public:
    // A watch for `mailbox`'s replies folder; nothing is watched until `arm`.
    explicit ReplyWatch(const Mailbox& mailbox);
    ~ReplyWatch();
    ReplyWatch(const ReplyWatch&) = delete;
    ReplyWatch& operator=(const ReplyWatch&) = delete;

    // Watches the replies folder (which must exist); called before each request is sent.
    void arm();

    // The reply to `id` once it is readable; nothing when `timeout` passes first or the app
    // (`appPid`) exits without having answered. The folder is no longer watched afterwards.
    std::optional<Reply> wait(const Uuid& id, pid_t appPid, std::chrono::milliseconds timeout);

private:
    std::optional<Reply> awaitReply(const Uuid& id, pid_t appPid,
                                    std::chrono::milliseconds timeout);
    void disarm();
    // True when the folder has changed since the last call.
    bool drainNotices();
    // Whether a file of that name is in the watched folder.
    bool holds(const std::string& fileName) const;

    Mailbox m_mailbox;
    int m_notices = -1;  // a signalfd for SIGIO
    int m_folder = -1;   // the replies folder while watched
    bool m_wasBlocked = false;
};

}  // namespace noxa
