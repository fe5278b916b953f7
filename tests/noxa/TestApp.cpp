/*
 * Plays the app's side of a mailbox on a thread of its own. The constructor locks the mailbox,
 * writes a first state and sets an inotify watch on the requests folder before it starts the
 * thread. The thread alternates between taking up pending requests and sleeping in poll until a
 * file arrives or the destructor signals the eventfd. The state and the list of taken requests are
 * shared with the test's thread under m_mutex.
 */
#include "tests/noxa/TestApp.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include <gtest/gtest.h>

namespace noxa::testing {

TestApp::TestApp(Mailbox mailbox, Handler handler)
    : m_mailbox(std::move(mailbox)),
      m_handler(std::move(handler)),
      m_state(AppState::make(std::nullopt, LidHint::notLaptop, std::nullopt,
                             static_cast<std::int32_t>(::getpid()), systemNow())),
      m_events(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)),
      m_stop(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    // A lock that cannot be had fails the test but does not stop the constructor: m_lock stays
    // empty and the thread still starts.
    MailboxLockResult lock = m_mailbox.lockServing();
    EXPECT_TRUE(lock) << (lock ? "" : lock.error().message());
    if (lock)
        m_lock.emplace(std::move(*lock));
    EXPECT_TRUE(m_mailbox.write(m_state));
    // A request is in place once renamed there; the watch is set before the thread looks.
    EXPECT_GE(
        ::inotify_add_watch(m_events.get(), m_mailbox.requestsDirectory().c_str(), IN_MOVED_TO), 0);
    // Started last, since serve() uses the descriptors and the watch set up above.
    m_thread = std::thread([this] { serve(); });
}

TestApp::~TestApp() {
    const std::uint64_t one = 1;
    // Nothing reads the eventfd, so it stays readable: a thread busy in a handler now still sees
    // the stop at its next poll.
    EXPECT_EQ(::write(m_stop.get(), &one, sizeof one), static_cast<ssize_t>(sizeof one));
    m_thread.join();
}

TestApp::Handler TestApp::answering(ReplyCode code, std::string message) {
    return [code, message = std::move(message)](TestApp& app, const Request& request) {
        app.send(app.replyTo(request, code, message));
    };
}

TestApp::Handler TestApp::silent() {
    return [](TestApp&, const Request&) {};
}

Reply TestApp::replyTo(const Request& request, ReplyCode code, std::string message) const {
    const std::lock_guard guard(m_mutex);
    return Reply{.id = request.id, .code = code, .message = std::move(message), .state = m_state};
}

void TestApp::send(const Reply& reply) const {
    EXPECT_TRUE(m_mailbox.send(reply));
}

void TestApp::writeState(AppState state) {
    state.pid = static_cast<std::int32_t>(::getpid());
    EXPECT_TRUE(m_mailbox.write(state));
    // Held only for the copy in memory; replies made by replyTo() from here on carry the new
    // state.
    const std::lock_guard guard(m_mutex);
    m_state = std::move(state);
}

void TestApp::dropLock() {
    m_lock.reset();
}

std::vector<Request> TestApp::takenUp() const {
    const std::lock_guard guard(m_mutex);
    return m_taken;
}

void TestApp::serve() {
    for (;;) {
        // A request sent before the watch was set is found by the first look.
        takeUp();
        pollfd fds[2] = {{m_events.get(), POLLIN, 0}, {m_stop.get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            return;
        if (fds[1].revents != 0)
            return;
        char buffer[4096];
        // The events serve only as a wake-up and their content is dropped, as takeUp() lists the
        // folder itself. The descriptor is non-blocking, so the loop ends once the queue is empty.
        while (::read(m_events.get(), buffer, sizeof buffer) > 0) {
        }
    }
}

void TestApp::takeUp() {
    if (!m_handler)
        return;
    for (const PendingRequest& pending : m_mailbox.pendingRequests()) {
        // Taken up as the app takes a request: by deleting its file, which the helper can then
        // no longer take back.
        if (!pending.request || !m_mailbox.remove(pending.file))
            continue;
        {
            // The lock ends with this block, before the handler runs: a handler may call replyTo()
            // or writeState(), which lock the same non-recursive mutex and would deadlock.
            const std::lock_guard guard(m_mutex);
            m_taken.push_back(*pending.request);
        }
        m_handler(*this, *pending.request);
    }
}

}  // namespace noxa::testing
