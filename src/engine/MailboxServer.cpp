#include "MailboxServer.h"

#include <sys/stat.h>

#include "Logger.h"

namespace nocturo {

MailboxServer::MailboxServer(RunLoop& loop, DirectoryWatcher& watcher, Log& log,
                             noxa::Mailbox mailbox, Handler handle, Events events,
                             std::optional<noxa::MailboxLock> lock)
    : m_loop(&loop),
      m_watcher(&watcher),
      m_log(&log),
      m_mailbox(std::move(mailbox)),
      m_handle(std::move(handle)),
      m_events(std::move(events)),
      m_lock(std::move(lock)) {}

void MailboxServer::start() {
    watch();
    if (m_lost)
        return;
    // From here on the owner has written its first state; a folder made ready again needs a new
    // one.
    m_started = true;
    m_healthTimer =
        m_loop->scheduleRepeating(healthInterval, healthTolerance, [this] { healthCheck(); });
}

void MailboxServer::healthCheck() {
    watchIfNeeded();
    if (!m_lost)
        removeUncollectedReplies();
    if (!m_lost && m_events.checked)
        m_events.checked();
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

bool MailboxServer::isHealthy() const {
    if (!m_source || !m_source->isLive())
        return false;
    struct stat info {};
    if (::stat(m_mailbox.requestsDirectory().c_str(), &info) != 0 ||
        static_cast<std::uint64_t>(info.st_ino) != m_watchedInode) {
        return false;
    }
    if (::lstat(m_mailbox.repliesDirectory().c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return false;
    if (!m_lock || !m_lock->isCurrent())
        return false;
    // A state file that is gone or damaged would tell every helper that nothing serves.
    return m_mailbox.readState().has_value();
}

bool MailboxServer::establish() {
    m_source.reset();
    if (auto ready = m_mailbox.prepare(); !ready) {
        Logger(*m_log, "mailbox").error("Mailbox unavailable: " + ready.error().message());
        return false;
    }
    // A lock on a file that was deleted with its folder guards nothing: the new file is locked.
    if (!m_lock || !m_lock->isCurrent()) {
        noxa::MailboxLockResult taken = m_mailbox.lockServing();
        if (!taken) {
            if (taken.error().kind() == noxa::MailboxError::Kind::alreadyServed) {
                lose();
            } else {
                Logger(*m_log, "mailbox").error("Mailbox unavailable: " + taken.error().message());
            }
            return false;
        }
        m_lock = std::move(taken).value();
    }
    if (m_started && m_events.prepared)
        m_events.prepared();
    // A folder that cannot be opened is retried by the next check or scan, without a log line.
    auto source = m_watcher->watch(m_mailbox.requestsDirectory(), [this] { scan(); });
    if (!source)
        return false;
    m_watchedInode = source->inode();
    m_source = std::move(source);
    return true;
}

void MailboxServer::watch() {
    if (establish())
        processPending();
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
    if (!isHealthy() && !establish() && m_lost)
        return;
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
        if (!noxa::Mailbox::isFresh(request, now)) {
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
    m_healthTimer.reset();
    m_lock.reset();
    Logger(*m_log, "mailbox")
        .error("Another copy of Nocturo took over " + m_mailbox.directory() +
               "; this copy stopped serving it.");
    if (m_events.lost)
        m_events.lost();
}

}  // namespace nocturo
