// The app's side of the mailbox for the helper's tests, played by a thread of the test: it
// prepares the folder, takes its lock as the app does (the helper asks about it from its own open
// file, so one process serves for both), writes a state without a session and takes every request
// up as it arrives, handing it to the test's handler.
//
//   TestApp app(mailbox, TestApp::answering(ReplyCode::ok, "Done."));
//   Outcome outcome = helper.off(std::nullopt);   // {ok, "Done."}
//   app.takenUp();                                // the one off request
//
// A handler runs on the app's thread, after the request file was taken; it may reply, write the
// state, drop the lock or do nothing. Without a handler no request is ever taken up.
#pragma once

#include <sys/types.h>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/Mailbox.h"
#include "core/Records.h"
#include "core/UniqueFd.h"

namespace noxa::testing {

class TestApp final {
public:
    // What the app does with a request it has taken up.
    using Handler = std::function<void(TestApp& app, const Request& request)>;

    // Serves `mailbox` until destroyed: fails the test when the folder cannot be served.
    TestApp(Mailbox mailbox, Handler handler);
    // Stops the thread, then lets the lock go.
    ~TestApp();
    TestApp(const TestApp&) = delete;
    TestApp& operator=(const TestApp&) = delete;

    // Replies `code` and `message` to every request, with the state unchanged.
    static Handler answering(ReplyCode code, std::string message);
    // Takes requests up and never answers.
    static Handler silent();

    // The reply to `request` that a handler sends: `code`, `message` and the state now.
    Reply replyTo(const Request& request, ReplyCode code, std::string message) const;
    // Sends `reply` as the app does: written in place whole, then the helper woken.
    void send(const Reply& reply) const;
    // Writes the state file; the state's pid is made this process's.
    void writeState(AppState state);
    // Lets the mailbox's lock go, as an app does when it quits; the thread goes on.
    void dropLock();

    const Mailbox& mailbox() const { return m_mailbox; }
    // The requests taken up so far, in order.
    std::vector<Request> takenUp() const;

private:
    void serve();
    void takeUp();

    Mailbox m_mailbox;
    Handler m_handler;
    std::optional<MailboxLock> m_lock;
    AppState m_state;
    UniqueFd m_events;
    UniqueFd m_stop;
    mutable std::mutex m_mutex;
    std::vector<Request> m_taken;
    std::thread m_thread;
};

}  // namespace noxa::testing
