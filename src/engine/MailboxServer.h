// The app's side of the mailbox: watches the requests folder, hands each fresh request to a
// handler and writes the handler's reply into the replies folder.
//
//   MailboxServer server(loop, watcher, log, noxa::Mailbox::live(),
//                        [&](const noxa::Request& r) { return controller.handle(r); });
//   server.start();   // prepare, watch, scan once, then a health check every 30 s
//   server.scan();    // after a wake, when the panel opens
//
// The health check re-establishes the watch when the requests folder is gone, was replaced by
// another folder (another inode) or the watch was dropped. Everything runs on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "DirectoryWatcher.h"
#include "Log.h"
#include "Mailbox.h"
#include "Records.h"
#include "RunLoop.h"

namespace nocturo {

class MailboxServer final {
public:
    // Gives the reply to write now, or nothing when none is due now.
    using Handler = std::function<std::optional<noxa::Reply>(const noxa::Request&)>;

    static constexpr noxa::Seconds healthInterval{30};
    static constexpr noxa::Seconds healthTolerance{5};

    // Does nothing until started. `loop`, `watcher` and `log` must outlive the server.
    MailboxServer(RunLoop& loop, DirectoryWatcher& watcher, Log& log, noxa::Mailbox mailbox,
                  Handler handle);
    MailboxServer(const MailboxServer&) = delete;
    MailboxServer& operator=(const MailboxServer&) = delete;

    // Watches the requests folder (scanning it once) and starts the health check. Call once.
    void start();

    // Processes every pending request now, re-establishing a stale watch first.
    void scan();

    // The health check: watches again, and scans, unless the current watch is sound.
    void watchIfNeeded();

    const noxa::Mailbox& mailbox() const { return m_mailbox; }
    // Whether a watch is held (it may have become stale since the last check).
    bool isWatching() const { return m_source != nullptr; }
    // The inode of the watched requests folder; 0 before the first watch.
    std::uint64_t watchedInode() const { return m_watchedInode; }

private:
    bool isHealthy() const;
    bool establish();
    void watch();
    void processPending();

    RunLoop* m_loop;
    DirectoryWatcher* m_watcher;
    Log* m_log;
    noxa::Mailbox m_mailbox;
    Handler m_handle;
    std::unique_ptr<DirectoryWatch> m_source;
    std::uint64_t m_watchedInode = 0;
    std::unique_ptr<Timer> m_healthTimer;
};

}  // namespace nocturo
