// The app's side of the mailbox: holds the folder's lock, watches the requests folder, hands each
// fresh request to a handler and writes the handler's reply into the replies folder.
//
//   MailboxServer server(loop, watcher, log, noxa::Mailbox::live(),
//                        [&](const noxa::Request& r) { return answerTo(r); },
//                        {.prepared = [&] { keeper.writeState(); },
//                         .lost = [&] { stopServing(); }},
//                        std::move(lock),    // from Mailbox::lockServing() in main
//                        timings);           // noxa::Timings::fromEnvironment() in main
//   server.start();   // prepare, lock, watch, scan once, then a health check every 30 s
//   server.writeState(state);   // the owner's state file, kept as written
//   server.scan();    // after a wake, when the panel opens
//
// The server watches the mailbox folder itself as well as its requests folder, and makes the
// mailbox whole again as soon as the folder, its requests or replies folder, the state file or
// the lock file is deleted, damaged or replaced, or a watch was dropped: it prepares the folder,
// takes the lock anew (dropping the old file's), watches again and has the state file rewritten.
// A repair that fails while the folder is still changing (being deleted as it is made again) is
// tried again every 100 ms for a few seconds; after that the health check tries. The health
// check also deletes replies and wake pipes that nobody collected (`replyLifetime`). How old a
// request may be (`Timings::freshness`) and how often the health check runs (`Timings::health`)
// come from the timings it is given. Everything runs on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/Mailbox.h"
#include "core/Records.h"
#include "core/Timings.h"
#include "engine/platform/DirectoryWatcher.h"
#include "engine/platform/Log.h"
#include "engine/platform/RunLoop.h"

namespace nocturo {

// What the mailbox server tells its owner; either may be left empty.
struct MailboxServerEvents {
    // The folder was made ready again after it, or part of it, went missing or was damaged: the
    // state file must be written anew.
    std::function<void()> prepared{};
    // Another process took the mailbox's lock (after the folder had been deleted, say): the
    // server has stopped for good, and its owner no longer serves agents.
    std::function<void()> lost{};
    // The mailbox folder is unsafe (another user's, open to others, a link), so no agent can
    // reach the owner; said once, and again only after the folder was sound in between.
    std::function<void(const noxa::MailboxError&)> unusable{};
    // A health check has run (and the mailbox is still this server's): the owner's chance to
    // refresh what the state file carries.
    std::function<void()> checked{};
};

class MailboxServer final {
public:
    // Gives the reply to write now, or nothing when none is due now.
    using Handler = std::function<std::optional<noxa::Reply>(const noxa::Request&)>;

    using Events = MailboxServerEvents;

    // How late a health check may come.
    static constexpr noxa::Seconds healthTolerance{5};
    // A reply file that the health checks still find this long after they first saw it was
    // collected by nobody (its helper gave up) and is deleted: 60 to 90 seconds after writing.
    static constexpr noxa::Seconds replyLifetime{60};
    // A repair that fails while the folder is still changing is tried again this often, this
    // many times.
    static constexpr noxa::Seconds repairInterval{0.1};
    static constexpr int repairAttempts = 50;

    // Does nothing until started. `loop`, `watcher` and `log` must outlive the server. Without a
    // `lock`, `start` takes one.
    MailboxServer(RunLoop& loop, DirectoryWatcher& watcher, Log& log, noxa::Mailbox mailbox,
                  Handler handle, Events events = {},
                  std::optional<noxa::MailboxLock> lock = std::nullopt,
                  const noxa::Timings& timings = noxa::Timings::standard());
    MailboxServer(const MailboxServer&) = delete;
    MailboxServer& operator=(const MailboxServer&) = delete;

    // Watches the requests folder (scanning it once) and starts the health check. Call once.
    void start();

    // Processes every pending request now, re-establishing a stale watch first.
    void scan();

    // Writes the owner's state file and remembers what it wrote: a state file that anyone else
    // changes afterwards is written anew at once (through `Events::prepared`).
    noxa::MailboxStatus writeState(const noxa::AppState& state);

    // Watches again, and scans, unless the mailbox and the current watch are sound.
    void watchIfNeeded();

    // What the health timer runs: `watchIfNeeded`, then deletes replies nobody collected.
    void healthCheck();

    [[nodiscard]] const noxa::Mailbox& mailbox() const { return m_mailbox; }
    // How often the health check runs once started.
    [[nodiscard]] noxa::Seconds healthInterval() const { return m_health; }
    // Whether a watch is held (it may have become stale since the last check).
    [[nodiscard]] bool isWatching() const { return m_source != nullptr; }
    // The inode of the watched requests folder; 0 before the first watch.
    [[nodiscard]] std::uint64_t watchedInode() const { return m_watchedInode; }
    // Whether another process took the mailbox over; the server then does nothing any more.
    [[nodiscard]] bool hasLost() const { return m_lost; }

    // Whether a failed repair is being tried again every `repairInterval`.
    [[nodiscard]] bool isRetrying() const { return m_repairTimer != nullptr; }

private:
    enum class Attempt { done, retry, wait };

    [[nodiscard]] bool isHealthy() const;
    [[nodiscard]] bool holdsOwnState() const;
    [[nodiscard]] bool watchesAreCurrent() const;
    Attempt establish();
    void watch();
    void retrySoon();
    void unavailable(const noxa::MailboxError& error, bool transient);
    void processPending();
    void lose();
    void removeUncollectedReplies();

    RunLoop* m_loop;
    DirectoryWatcher* m_watcher;
    Log* m_log;
    noxa::Mailbox m_mailbox;
    Handler m_handle;
    Events m_events;
    noxa::Seconds m_freshness;
    noxa::Seconds m_health;
    std::optional<noxa::MailboxLock> m_lock;
    // This server has held the lock: it takes it back without asking the state.
    bool m_hasServed = false;
    std::unique_ptr<DirectoryWatch> m_source;
    std::uint64_t m_watchedInode = 0;
    // The watch on the mailbox folder itself: the lock file, the state file, the subfolders.
    std::unique_ptr<DirectoryWatch> m_folderWatch;
    std::unique_ptr<Timer> m_healthTimer;
    std::unique_ptr<Timer> m_repairTimer;
    int m_repairsLeft = 0;
    // The state last written, as a reader reads it back; absent before the first write.
    std::optional<noxa::AppState> m_stateWritten;
    // The last state write failed: left to the health check, so that failing writes do not feed
    // on the change events they cause themselves.
    bool m_stateFailed = false;
    bool m_unusableSaid = false;
    // Each reply file found by a health check, and when it was first found.
    std::map<std::string, TimePoint> m_repliesSeen;
    bool m_started = false;
    bool m_lost = false;
};

}  // namespace nocturo
