#include "MailboxServer.h"

#include <sys/stat.h>

#include "Logger.h"

namespace nocturo {

MailboxServer::MailboxServer(RunLoop& loop, DirectoryWatcher& watcher, Log& log,
                             noxa::Mailbox mailbox, Handler handle)
    : m_loop(&loop),
      m_watcher(&watcher),
      m_log(&log),
      m_mailbox(std::move(mailbox)),
      m_handle(std::move(handle)) {}

void MailboxServer::start() {
    watch();
    m_healthTimer =
        m_loop->scheduleRepeating(healthInterval, healthTolerance, [this] { watchIfNeeded(); });
}

bool MailboxServer::isHealthy() const {
    if (!m_source || !m_source->isLive())
        return false;
    struct stat info {};
    if (::stat(m_mailbox.requestsDirectory().c_str(), &info) != 0)
        return false;
    return static_cast<std::uint64_t>(info.st_ino) == m_watchedInode;
}

bool MailboxServer::establish() {
    m_source.reset();
    if (auto ready = m_mailbox.prepare(); !ready) {
        Logger(*m_log, "mailbox").error("Mailbox unavailable: " + ready.error().message());
        return false;
    }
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
    if (!isHealthy())
        watch();
}

void MailboxServer::scan() {
    // A scan never runs against a stale watch. The fresh watch is not re-checked here, so a
    // folder that keeps changing under us cannot make this recurse.
    if (!isHealthy())
        establish();
    processPending();
}

void MailboxServer::processPending() {
    const TimePoint now = m_loop->now();
    for (const noxa::PendingRequest& pending : m_mailbox.pendingRequests()) {
        // Deleted first, whatever it holds, so that no request is ever handled twice.
        m_mailbox.remove(pending.file);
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

}  // namespace nocturo
