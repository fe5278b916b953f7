#include "ReplyWatch.h"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace noxa {
namespace {

using Clock = std::chrono::steady_clock;

// Without a watch (inotify's limits reached) the folder is looked at this often instead.
constexpr std::chrono::milliseconds fallbackInterval{20};

// A descriptor that becomes readable when the process exits; -1 where that is not available.
int openProcess(pid_t pid) {
#ifdef SYS_pidfd_open
    if (pid > 0)
        return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#endif
    (void)pid;
    return -1;
}

// Owns one descriptor for the length of a wait.
class Descriptor final {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

int pollTimeout(Clock::duration left) {
    // Rounded up, so that a wait never ends just before the deadline and spins.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

}  // namespace

ReplyWatch::ReplyWatch(const Mailbox& mailbox)
    : m_mailbox(mailbox), m_events(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {}

// The descriptor is left for the process exit to close: closing an inotify instance waits for
// the kernel to retire every mark it had (milliseconds, at times tens of them), while a mark
// removed early is retired in the background and the exit then costs nothing.
ReplyWatch::~ReplyWatch() {
    disarm();
}

void ReplyWatch::arm() {
    if (m_events < 0 || m_watch >= 0)
        return;
    m_watch = ::inotify_add_watch(m_events, m_mailbox.repliesDirectory().c_str(),
                                  IN_MOVED_TO | IN_CLOSE_WRITE | IN_CREATE);
}

void ReplyWatch::disarm() {
    if (m_watch < 0)
        return;
    ::inotify_rm_watch(m_events, m_watch);
    m_watch = -1;
}

bool ReplyWatch::drainEvents(const std::string& fileName) {
    alignas(inotify_event) char buffer[4096];
    bool seen = false;
    for (;;) {
        const ssize_t count = ::read(m_events, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        for (ssize_t at = 0; at < count;) {
            inotify_event event;
            std::memcpy(&event, buffer + at, sizeof event);
            const char* name = buffer + at + sizeof(inotify_event);
            if ((event.mask & IN_Q_OVERFLOW) != 0 || (event.len > 0 && fileName == name)) {
                seen = true;
            }
            // The folder is gone: the next request watches whatever folder is there then.
            if ((event.mask & IN_IGNORED) != 0)
                m_watch = -1;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
        }
    }
    return seen;
}

std::optional<Reply> ReplyWatch::wait(const Uuid& id, pid_t appPid,
                                      std::chrono::milliseconds timeout) {
    std::optional<Reply> reply = awaitReply(id, appPid, timeout);
    // Unwatched as soon as possible, so the kernel retires the mark while the helper goes on.
    disarm();
    return reply;
}

std::optional<Reply> ReplyWatch::awaitReply(const Uuid& id, pid_t appPid,
                                            std::chrono::milliseconds timeout) {
    const std::string fileName = id.text() + ".json";
    const Clock::time_point deadline = Clock::now() + timeout;
    const Descriptor app(openProcess(appPid));
    // The reply may have landed before this call; events of earlier requests are dropped here.
    if (m_watch >= 0)
        drainEvents(fileName);
    if (auto reply = m_mailbox.reply(id))
        return reply;

    for (;;) {
        const Clock::duration left = deadline - Clock::now();
        if (left <= Clock::duration::zero())
            return std::nullopt;

        pollfd fds[2];
        nfds_t count = 0;
        const bool watching = m_watch >= 0;
        if (watching)
            fds[count++] = {m_events, POLLIN, 0};
        if (app.get() >= 0)
            fds[count++] = {app.get(), POLLIN, 0};
        int wait = pollTimeout(left);
        if (!watching)
            wait = std::min(wait, pollTimeout(fallbackInterval));

        const int ready = ::poll(fds, count, wait);
        if (ready < 0 && errno != EINTR)
            return m_mailbox.reply(id);
        bool look = !watching;
        bool appGone = false;
        for (nfds_t i = 0; ready > 0 && i < count; ++i) {
            if (fds[i].revents == 0)
                continue;
            if (watching && fds[i].fd == m_events)
                look = drainEvents(fileName) || look;
            if (fds[i].fd == app.get())
                appGone = true;
        }
        if (look || appGone) {
            if (auto reply = m_mailbox.reply(id))
                return reply;
        }
        // An app that quit without answering will not answer any more.
        if (appGone)
            return std::nullopt;
    }
}

}  // namespace noxa
