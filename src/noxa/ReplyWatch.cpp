#include "noxa/ReplyWatch.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

// A pipe per reply, not a watch on the replies folder: a folder watch (directory notices or
// inotify) wakes every waiting helper at every reply, which with thousands of helpers is millions
// of wake-ups, each one a look at the disk, and the app's every rename pays for signalling them
// all. inotify would also make each helper's exit wait for the kernel to retire its marks.

namespace noxa {
namespace {

using Clock = ReplyWatch::Clock;

// Without a wake pipe the folder is looked at this often instead.
constexpr std::chrono::milliseconds fallbackInterval{20};

// With a pipe the folder is still looked at this often, in case a wake-up went missing (an app
// of an older version, say, that writes no wake-ups).
constexpr std::chrono::milliseconds safetyInterval{250};

// How often the wait asks whether the app is still there, and its folder still the mailbox.
constexpr std::chrono::milliseconds runningInterval{500};

int pollTimeout(Clock::duration left) {
    // Rounded up, so that a wait never ends just before the deadline and spins.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    if (ms <= 0)
        return 0;
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

}  // namespace

ReplyWatch::ReplyWatch(const Mailbox& mailbox, MailboxFolder& folder, const Uuid& id)
    : m_mailbox(&mailbox), m_folder(&folder), m_id(id), m_pipe(folder.openWake(id)) {}

ReplyWatch::~ReplyWatch() {
    m_pipe.reset();
    m_folder->removeWake(m_id);
}

bool ReplyWatch::drain() {
    char buffer[64];
    for (;;) {
        const ssize_t count = ::read(m_pipe.get(), buffer, sizeof buffer);
        if (count > 0)
            continue;
        if (count < 0 && errno == EINTR)
            continue;
        // 0: every writer has gone, and the pipe now reports that at every poll.
        return count < 0;
    }
}

std::optional<Reply> ReplyWatch::lookForReply() const {
    if (auto reply = m_folder->reply(m_id))
        return reply;
    // The app writes by path, into the folder it serves now.
    return m_moved ? m_mailbox->reply(m_id) : std::nullopt;
}

std::optional<Reply> ReplyWatch::wait(Clock::time_point deadline) {
    // The reply may have landed before this call.
    if (auto reply = lookForReply())
        return reply;
    Clock::time_point nextRunningLook = Clock::now() + runningInterval;

    for (;;) {
        const Clock::time_point now = Clock::now();
        if (now >= deadline)
            return std::nullopt;
        if (now >= nextRunningLook) {
            // An app that quit without answering will not answer any more. Its reply, if it
            // wrote one, is in place before its lock goes.
            // A request in a folder that is no longer the mailbox reaches no app.
            if (!m_moved && !m_folder->isAtPath()) {
                m_moved = true;
                return lookForReply();
            }
            if (!m_mailbox->isAppRunning())
                return lookForReply();
            nextRunningLook = now + runningInterval;
        }

        const auto look = m_pipe ? safetyInterval : fallbackInterval;
        const int timeout = pollTimeout(std::min({deadline, nextRunningLook, now + look}) - now);
        pollfd fds[1] = {{m_pipe.get(), POLLIN, 0}};
        const int ready = ::poll(fds, m_pipe ? 1 : 0, timeout);
        if (ready < 0 && errno != EINTR)
            return lookForReply();
        if (ready > 0 && fds[0].revents != 0 && !drain())
            m_pipe.reset();  // woken, and nothing more will come through the pipe
        if (auto reply = lookForReply())
            return reply;
    }
}

}  // namespace noxa
