// The app's side of the mailbox: holds the folder's lock, watches the requests folder, hands each
// fresh request to a handler and writes the handler's reply into the replies folder.
//
//   MailboxServer server(loop, watcher, log, noxa::Mailbox::live(),
//                        [&](const noxa::Request& r) { return controller.handle(r); },
//                        {.prepared = [&] { controller.writeState(); },
//                         .lost = [&] { stopServing(); }},
//                        std::move(lock));   // from Mailbox::lockServing() in main
//   server.start();   // prepare, lock, watch, scan once, then a health check every 30 s
//   server.scan();    // after a wake, when the panel opens
//
// The health check makes the mailbox whole again when the requests or replies folder, the state
// file or the lock file is gone, damaged or replaced, or the watch was dropped: it prepares the
// folder, takes the lock anew, watches again and has the state file rewritten. It also deletes
// replies that nobody collected (`replyLifetime`). Everything runs on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "DirectoryWatcher.h"
#include "Log.h"
#include "Mailbox.h"
#include "Records.h"
#include "RunLoop.h"

namespace nocturo {

// What the mailbox server tells its owner; either may be left empty.
struct MailboxServerEvents {
    // The folder was made ready again after it, or part of it, went missing or was damaged: the
    // state file must be written anew.
    std::function<void()> prepared{};
    // Another process took the mailbox's lock (after the folder had been deleted, say): the
    // server has stopped for good, and its owner no longer serves agents.
    std::function<void()> lost{};
    // A health check has run (and the mailbox is still this server's): the owner's chance to
    // refresh what the state file carries.
    std::function<void()> checked{};
};

class MailboxServer final {
public:
    // Gives the reply to write now, or nothing when none is due now.
    using Handler = std::function<std::optional<noxa::Reply>(const noxa::Request&)>;

    using Events = MailboxServerEvents;

    static constexpr noxa::Seconds healthInterval{30};
    static constexpr noxa::Seconds healthTolerance{5};
    // A reply file that the health checks still find this long after they first saw it was
    // collected by nobody (its helper gave up) and is deleted: 60 to 90 seconds after writing.
    static constexpr noxa::Seconds replyLifetime{60};

    // Does nothing until started. `loop`, `watcher` and `log` must outlive the server. Without a
    // `lock`, `start` takes one.
    MailboxServer(RunLoop& loop, DirectoryWatcher& watcher, Log& log, noxa::Mailbox mailbox,
                  Handler handle, Events events = {},
                  std::optional<noxa::MailboxLock> lock = std::nullopt);
    MailboxServer(const MailboxServer&) = delete;
    MailboxServer& operator=(const MailboxServer&) = delete;

    // Watches the requests folder (scanning it once) and starts the health check. Call once.
    void start();

    // Processes every pending request now, re-establishing a stale watch first.
    void scan();

    // Watches again, and scans, unless the mailbox and the current watch are sound.
    void watchIfNeeded();

    // What the health timer runs: `watchIfNeeded`, then deletes replies nobody collected.
    void healthCheck();

    const noxa::Mailbox& mailbox() const { return m_mailbox; }
    // Whether a watch is held (it may have become stale since the last check).
    bool isWatching() const { return m_source != nullptr; }
    // The inode of the watched requests folder; 0 before the first watch.
    std::uint64_t watchedInode() const { return m_watchedInode; }
    // Whether another process took the mailbox over; the server then does nothing any more.
    bool hasLost() const { return m_lost; }

private:
    bool isHealthy() const;
    bool establish();
    void watch();
    void processPending();
    void lose();
    void removeUncollectedReplies();

    RunLoop* m_loop;
    DirectoryWatcher* m_watcher;
    Log* m_log;
    noxa::Mailbox m_mailbox;
    Handler m_handle;
    Events m_events;
    std::optional<noxa::MailboxLock> m_lock;
    std::unique_ptr<DirectoryWatch> m_source;
    std::uint64_t m_watchedInode = 0;
    std::unique_ptr<Timer> m_healthTimer;
    // Each reply file found by a health check, and when it was first found.
    std::map<std::string, TimePoint> m_repliesSeen;
    bool m_started = false;
    bool m_lost = false;
};

}  // namespace nocturo
