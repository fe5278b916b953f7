#include "engine/MailboxServer.h"

#include <sys/stat.h>

#include <utility>

#include "core/RecordReader.h"
#include "core/RecordWriter.h"
#include "engine/Logger.h"

namespace nocturo {
namespace {

// A repair tried again may come this much late.
constexpr noxa::Seconds repairTolerance{0.02};

// What `path` is (a final link followed or not); absent when it cannot be looked up.
std::optional<struct stat> look(const std::string& path, bool followLink) {
    struct stat info {};
    const int status = followLink ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info);
    if (status != 0)
        return std::nullopt;
    return info;
}

bool sameWatchedFolder(const std::unique_ptr<DirectoryWatch>& watch,
                       const std::optional<struct stat>& info) {
    return watch && watch->isLive() && info && S_ISDIR(info->st_mode) &&
           static_cast<std::uint64_t>(info->st_ino) == watch->inode();
}

}  // namespace

MailboxServer::MailboxServer(RunLoop& loop, DirectoryWatcher& watcher, Log& log,
                             noxa::Mailbox mailbox, Handler handle, Events events,
                             std::optional<noxa::MailboxLock> lock, const noxa::Timings& timings)
    : m_loop(&loop),
      m_watcher(&watcher),
      m_log(&log),
      m_mailbox(std::move(mailbox)),
      m_handle(std::move(handle)),
      m_events(std::move(events)),
      m_freshness(timings.freshness),
      m_health(timings.health),
      m_lock(std::move(lock)),
      m_hasServed(m_lock.has_value()) {}

void MailboxServer::start() {
    watch();
    if (m_lost)
        return;
    // From here on the owner has written its first state; a folder made ready again needs a new
    // one.
    m_started = true;
    m_healthTimer = m_loop->scheduleRepeating(m_health, healthTolerance, [this] { healthCheck(); });
}

void MailboxServer::healthCheck() {
    // A state file that could not be written is tried again here, even where the file still
    // holds an earlier state of ours.
    const bool stateFailed = std::exchange(m_stateFailed, false);
    if (m_lost)
        return;
    if (!isHealthy())
        watch();
    else if (stateFailed && m_events.prepared)
        m_events.prepared();
    if (!m_lost)
        removeUncollectedReplies();
    if (!m_lost && m_events.checked)
        m_events.checked();
}

noxa::MailboxStatus MailboxServer::writeState(const noxa::AppState& state) {
    noxa::MailboxStatus written = m_mailbox.write(state);
    m_stateFailed = !written;
    if (written) {
        // What a reader gets back: whole seconds.
        const std::optional<std::string> bytes = noxa::encode(state);
        m_stateWritten = bytes ? noxa::decodeAppState(*bytes) : std::nullopt;
    }
    return written;
}

void MailboxServer::removeUncollectedReplies() {
    // Ages come from this loop's clock, by when a file was first found, not from file times:
    // they need no agreement between the two clocks.
    const TimePoint now = m_loop->now();
    std::map<std::string, TimePoint> seen;
    for (std::string& name : m_mailbox.replyFileNames()) {
        const auto known = m_repliesSeen.find(name);
        const TimePoint first = known == m_repliesSeen.end() ? now : known->second;
        // The health timer may fire a little early or late: a reply first found by one check is
        // removed by the second check after it, even one that comes a moment early.
        if (now - first >= replyLifetime - healthTolerance) {
            m_mailbox.removeReplyFile(name);
        } else {
            seen.emplace(std::move(name), first);
        }
    }
    m_repliesSeen = std::move(seen);
}

bool MailboxServer::watchesAreCurrent() const {
    return sameWatchedFolder(m_source, look(m_mailbox.requestsDirectory(), true)) &&
           sameWatchedFolder(m_folderWatch, look(m_mailbox.directory(), false));
}

bool MailboxServer::holdsOwnState() const {
    if (m_stateFailed)
        return true;
    const std::optional<noxa::AppState> state = m_mailbox.readState();
    // A state file that is gone, damaged or rewritten by anyone else would tell every helper
    // something this app did not say.
    return m_stateWritten ? state == m_stateWritten : state.has_value();
}

bool MailboxServer::isHealthy() const {
    if (!watchesAreCurrent())
        return false;
    // Changed to another owner or opened to others since it was prepared: prepared again, which
    // refuses it.
    const std::optional<struct stat> folder = look(m_mailbox.directory(), false);
    if (!folder || folder->st_uid != ::getuid() || (folder->st_mode & 077) != 0)
        return false;
    const std::optional<struct stat> replies = look(m_mailbox.repliesDirectory(), false);
    if (!replies || !S_ISDIR(replies->st_mode))
        return false;
    if (!m_lock || !m_lock->isCurrent())
        return false;
    return holdsOwnState();
}

void MailboxServer::unavailable(const noxa::MailboxError& error, bool transient) {
    // A folder that is still changing is tried again quietly; only the last try speaks.
    if (transient && (!m_repairTimer || m_repairsLeft > 0))
        return;
    Logger(*m_log, "mailbox").error("Mailbox unavailable: " + error.message());
    if (error.kind() == noxa::MailboxError::Kind::unsafeFolder && !m_unusableSaid) {
        m_unusableSaid = true;
        if (m_events.unusable)
            m_events.unusable(error);
    }
}

MailboxServer::Attempt MailboxServer::establish() {
    if (auto ready = m_mailbox.prepare(); !ready) {
        const bool transient = ready.error().kind() == noxa::MailboxError::Kind::io;
        unavailable(ready.error(), transient);
        return transient ? Attempt::retry : Attempt::wait;
    }
    // A lock on a file that was deleted or replaced guards nothing: it is dropped, and the file
    // now at the path is locked.
    if (!m_lock || !m_lock->isCurrent()) {
        // Served until now, this copy takes its lock back whatever another program wrote into
        // the state meanwhile.
        const auto claim = m_hasServed ? noxa::Mailbox::Claim::again : noxa::Mailbox::Claim::first;
        m_lock.reset();
        noxa::MailboxLockResult taken = m_mailbox.lockServing(claim);
        if (!taken) {
            if (taken.error().kind() == noxa::MailboxError::Kind::alreadyServed) {
                lose();
                return Attempt::wait;
            }
            const bool transient = taken.error().kind() == noxa::MailboxError::Kind::io;
            unavailable(taken.error(), transient);
            return transient ? Attempt::retry : Attempt::wait;
        }
        m_lock = std::move(taken).value();
        m_hasServed = true;
    }
    m_unusableSaid = false;
    if (m_started && m_events.prepared)
        m_events.prepared();

    // A watch whose folder is still the one at the path is kept. A folder that cannot be opened
    // is tried again, without a log line.
    if (!sameWatchedFolder(m_source, look(m_mailbox.requestsDirectory(), true))) {
        m_source = m_watcher->watch(m_mailbox.requestsDirectory(), [this] { scan(); });
        if (!m_source)
            return Attempt::retry;
        m_watchedInode = m_source->inode();
    }
    if (!sameWatchedFolder(m_folderWatch, look(m_mailbox.directory(), false))) {
        m_folderWatch = m_watcher->watch(m_mailbox.directory(), [this] { watchIfNeeded(); });
        if (!m_folderWatch)
            return Attempt::retry;
    }
    return Attempt::done;
}

void MailboxServer::watch() {
    const Attempt attempt = establish();
    if (attempt == Attempt::retry) {
        retrySoon();
        return;
    }
    m_repairTimer.reset();
    if (attempt == Attempt::done)
        processPending();
}

void MailboxServer::retrySoon() {
    if (m_lost)
        return;
    if (!m_repairTimer)
        m_repairsLeft = repairAttempts;
    if (m_repairsLeft <= 0) {
        // The last try has spoken; the health check goes on from here.
        m_repairTimer.reset();
        return;
    }
    m_repairTimer = m_loop->scheduleAt(m_loop->now() + repairInterval, repairTolerance, [this] {
        --m_repairsLeft;
        if (isHealthy()) {
            m_repairTimer.reset();
            return;
        }
        watch();
    });
}

void MailboxServer::watchIfNeeded() {
    if (!m_lost && !isHealthy())
        watch();
}

void MailboxServer::scan() {
    if (m_lost)
        return;
    // A scan never runs against a stale watch. The fresh watch is not re-checked here, so a
    // folder that keeps changing under us cannot make this recurse.
    if (!isHealthy()) {
        const Attempt attempt = establish();
        if (m_lost)
            return;
        if (attempt == Attempt::retry)
            retrySoon();
    }
    processPending();
}

void MailboxServer::processPending() {
    for (const noxa::PendingRequest& pending : m_mailbox.pendingRequests()) {
        // Read before the file is taken, so that a request taken up while fresh is answered:
        // its helper waits for an answer exactly that long.
        const TimePoint now = m_loop->now();
        // Taking the file is the last look before acting on it. A file already gone was taken
        // back by a helper that stopped waiting (or handled by an earlier scan): nothing is done,
        // and no request is ever handled twice.
        if (!m_mailbox.remove(pending.file))
            continue;
        if (!pending.request)
            continue;
        const noxa::Request& request = *pending.request;
        if (!noxa::Mailbox::isFresh(request, now, m_freshness)) {
            Logger(*m_log, "mailbox").info("Skipped stale request " + request.id.text());
            continue;
        }
        std::optional<noxa::Reply> reply = m_handle(request);
        if (!reply)
            continue;
        if (auto sent = m_mailbox.send(*reply); !sent) {
            Logger(*m_log, "mailbox").error("Could not write reply: " + sent.error().message());
        }
    }
}

void MailboxServer::lose() {
    m_lost = true;
    m_source.reset();
    m_folderWatch.reset();
    m_healthTimer.reset();
    m_repairTimer.reset();
    m_lock.reset();
    Logger(*m_log, "mailbox")
        .error("Another copy of Nocturo took over " + m_mailbox.directory() +
               "; this copy stopped serving it.");
    if (m_events.lost)
        m_events.lost();
}

}  // namespace nocturo
