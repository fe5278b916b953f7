// The agents' side of the app: the mailbox server that takes their requests, and the answer to
// each one, worked out on top of the session keeper. An agent can only extend a session, never
// shorten it; a screen request while the screen is locked keeps only the computer awake.
//
// Update requests go to the `update` hook, which answers them later through `answer`; without
// one they are answered at once that updates aren't available.
//
//   AgentRequests requests(keeper, RequestServices{.runLoop = loop, .screen = screen,
//                                                  .directoryWatcher = watcher,
//                                                  .notifier = notifier, .log = log,
//                                                  .mailbox = noxa::Mailbox::live()});
//   requests.setHooks({.update = [&](const noxa::Request& r) { updates.install(r); },
//                      .mailboxLost = [] { QCoreApplication::exit(1); }});
//   requests.start();   // serves: the keeper writes its state file from now on
//   ...
//   requests.answer(request, noxa::ReplyCode::ok, "Nocturo is already updating.");
//
// The keeper and every service must outlive this. A request that still reaches the mailbox
// handler once this is gone is told that the app is quitting.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/Mailbox.h"
#include "core/Records.h"
#include "core/Timings.h"
#include "engine/MailboxServer.h"
#include "engine/Notifier.h"
#include "engine/SessionKeeper.h"
#include "engine/UpdateFlow.h"
#include "engine/platform/DirectoryWatcher.h"
#include "engine/platform/Log.h"
#include "engine/platform/RunLoop.h"
#include "engine/platform/ScreenState.h"

namespace nocturo {

// The platform services the agents' requests are served with.
struct RequestServices {
    RunLoop& runLoop;
    ScreenState& screen;
    DirectoryWatcher& directoryWatcher;
    Notifier& notifier;
    Log& log;
    noxa::Mailbox mailbox;  // the folder shared with the helper
    // The mailbox's lock, taken early by the app so a second copy can exit at once; the mailbox
    // server keeps it (and takes one itself when there is none).
    std::optional<noxa::MailboxLock> mailboxLock{};
    // The mailbox server's waits: how old a request may be, how often the health check runs.
    noxa::Timings timings{};
};

// What other components plug into the requests; each may be left empty.
struct RequestHooks {
    // Takes an update request, to answer it later; without one it is refused at once.
    std::function<void(const noxa::Request&)> update{};
    // Another copy of the app took the mailbox over: the session has ended and this copy no
    // longer serves agents. The headless app quits.
    std::function<void()> mailboxLost{};
    // The mailbox is served: called once, before the first state of this copy is written, so
    // a session taken up here (the one an update carried over) is in that state.
    std::function<void()> startedServing{};
};

class AgentRequests final {
public:
    // The answer to an update request when no update hook is plugged in: the update flow's own
    // answer when it has no updater.
    static constexpr std::string_view updatesUnavailable = UpdateFlow::updatesUnavailable;

    // Serves nothing until `start`.
    AgentRequests(SessionKeeper& keeper, RequestServices services);
    AgentRequests(const AgentRequests&) = delete;
    AgentRequests& operator=(const AgentRequests&) = delete;
    ~AgentRequests();

    // Replaces the hooks; set them before `start`.
    void setHooks(RequestHooks hooks);

    // Starts the mailbox server, through which the keeper writes its state file from now on,
    // and, unless another copy serves the folder, reads other holds and writes the state. Call
    // once.
    void start();
    // Whether this copy serves agents (false before `start` and once another copy took over).
    [[nodiscard]] bool serving() const { return m_server != nullptr && m_keeper.serving(); }

    // Writes the reply to `request` that was not given at once, with `code`, `message` and the
    // state of now; logs "{requester} {action} → {code}". A failure is only logged.
    void answer(const noxa::Request& request, noxa::ReplyCode code, std::string message);

    // The answer given for a request that arrives once the requests are gone.
    static noxa::Reply quittingReply(const noxa::Request& request, std::int32_t pid, TimePoint now);

private:
    // Answers one fresh mailbox request; nothing means no reply now (an update request).
    std::optional<noxa::Reply> handle(const noxa::Request& request);
    // The answer to an "on" request.
    noxa::Reply turnOn(const noxa::Request& request);
    // A reply to `request` carrying the current state; logs "{requester} {action} → {code}".
    noxa::Reply reply(const noxa::Request& request, noxa::ReplyCode code, std::string message);
    // The mailbox server's report that another copy serves the folder now.
    void mailboxLost();
    // The mailbox server's report that the folder is unsafe.
    void mailboxUnusable(const noxa::MailboxError& error);

    SessionKeeper& m_keeper;
    RequestServices m_services;
    RequestHooks m_hooks;
    // Lets the mailbox handler notice that the requests are gone.
    std::shared_ptr<AgentRequests*> m_self;
    std::unique_ptr<MailboxServer> m_server;
    std::unique_ptr<Subscription> m_catchingUp;
};

}  // namespace nocturo
