#include "engine/AgentRequests.h"

#include "core/Messages.h"
#include "core/SessionRules.h"
#include "engine/Logger.h"
#include "engine/ScreenCheck.h"

namespace nocturo {

AgentRequests::AgentRequests(SessionKeeper& keeper, RequestServices services)
    : m_keeper(keeper),
      m_services(std::move(services)),
      m_self(std::make_shared<AgentRequests*>(this)) {}

AgentRequests::~AgentRequests() {
    // From here on a request that still reaches the handler is told that the app is quitting.
    m_self.reset();
    // The state file goes with the server.
    if (m_server)
        m_keeper.stopServing();
}

void AgentRequests::setHooks(RequestHooks hooks) {
    m_hooks = std::move(hooks);
}

void AgentRequests::start() {
    std::weak_ptr<AgentRequests*> self = m_self;
    RunLoop* loop = &m_services.runLoop;
    const std::int32_t pid = m_keeper.currentState().pid;
    m_server = std::make_unique<MailboxServer>(
        m_services.runLoop, m_services.directoryWatcher, m_services.log, m_services.mailbox,
        [self, loop, pid](const noxa::Request& request) -> std::optional<noxa::Reply> {
            if (auto alive = self.lock())
                return (*alive)->handle(request);
            return quittingReply(request, pid, loop->now());
        },
        MailboxServer::Events{
            .prepared = [this] { m_keeper.writeState(); },
            .lost = [this] { mailboxLost(); },
            .unusable = [this](const noxa::MailboxError& error) { mailboxUnusable(error); },
            .checked = [this] { m_keeper.refreshOtherHolds(); }},
        std::move(m_services.mailboxLock), m_services.timings);
    m_services.mailboxLock.reset();
    MailboxServer* server = m_server.get();
    m_keeper.serveStateTo(
        [server](const noxa::AppState& state) { return server->writeState(state); });
    m_catchingUp = m_keeper.addCatchUpListener([server] { server->scan(); });
    m_server->start();
    if (!serving())
        return;  // another copy serves the folder
    if (m_hooks.startedServing)
        m_hooks.startedServing();
    m_keeper.refreshOtherHolds();
    m_keeper.writeState();
}

noxa::Reply AgentRequests::quittingReply(const noxa::Request& request, std::int32_t pid,
                                         TimePoint now) {
    noxa::Reply reply;
    reply.id = request.id;
    reply.code = noxa::ReplyCode::notRunning;
    reply.message = "Nocturo is quitting.";
    reply.state =
        noxa::AppState::make(std::nullopt, noxa::LidHint::notLaptop, std::nullopt, pid, now);
    return reply;
}

void AgentRequests::mailboxLost() {
    // The state file belongs to the other copy now, and holds kept here could no longer be
    // turned off by any agent.
    m_keeper.stopServing();
    m_keeper.turnOff(noxa::changedBy::quit, false);
    if (m_hooks.mailboxLost)
        m_hooks.mailboxLost();
}

void AgentRequests::mailboxUnusable(const noxa::MailboxError& error) {
    // Agents now hear the same sentence from the helper; the person at the computer hears it
    // here, once.
    m_services.notifier.requestPermissionIfNeeded();
    m_services.notifier.post("Agents can't reach Nocturo", error.advice());
}

// Answering a mailbox request

std::optional<noxa::Reply> AgentRequests::handle(const noxa::Request& request) {
    using noxa::ReplyCode;
    // The reply tells what else held the computer awake at the last reading; this one brings
    // the state file up to date without holding the reply up.
    m_keeper.refreshOtherHolds();

    switch (request.action) {
        case noxa::Request::Action::update:
            if (m_hooks.update) {
                m_hooks.update(request);
                return std::nullopt;
            }
            return reply(request, ReplyCode::updateFailed, std::string(updatesUnavailable));

        case noxa::Request::Action::off: {
            const bool wasOn = m_keeper.isOn();
            m_keeper.turnOff(noxa::Messages::agentName(request.requester), false);
            return reply(request, ReplyCode::ok,
                         wasOn ? noxa::Messages::off() : noxa::Messages::alreadyOff());
        }

        case noxa::Request::Action::on:
            break;
    }
    return turnOn(request);
}

noxa::Reply AgentRequests::turnOn(const noxa::Request& request) {
    using noxa::ReplyCode;
    const TimePoint now = m_services.runLoop.now();
    const std::string who = noxa::Messages::agentName(request.requester);
    const noxa::Calendar& calendar = m_keeper.calendar();

    auto end = noxa::SessionRules::validate(request.mode, request.endsAt, noxa::Origin::cli, now);
    if (!end)
        return reply(request, ReplyCode::invalid, end.error().message());

    // Only a screen request asks whether the screen is locked.
    const bool screenRefused =
        request.mode == noxa::Mode::screenOn && isLockedOrAsleep(m_services.screen);
    const noxa::Mode mode = screenRefused ? noxa::Mode::lockScreen : request.mode;
    const bool wasOff = !m_keeper.isOn();

    const noxa::MergeResult merged =
        noxa::SessionRules::merge(m_keeper.session().get(), mode, *end, now);
    if (merged.changed) {
        auto enforced = m_keeper.putInForce(
            merged.session, {.who = who,
                             .choice = std::nullopt,
                             .attribution = (wasOff ? "Started by " : "Extended by ") + who});
        if (!enforced)
            return reply(request, ReplyCode::notRunning, enforced.error());
    }

    if (screenRefused) {
        return reply(request, ReplyCode::screenLocked,
                     noxa::Messages::screenLocked(m_keeper.session().get(), now, calendar));
    }
    // The sentences describe the session now held, which a failed start cannot leave absent.
    const noxa::Session& held = m_keeper.session().get().value_or(merged.session);
    return reply(request, ReplyCode::ok,
                 merged.changed ? noxa::Messages::on(held, now, calendar)
                                : noxa::Messages::unchanged(held, now, calendar));
}

noxa::Reply AgentRequests::reply(const noxa::Request& request, noxa::ReplyCode code,
                                 std::string message) {
    Logger(m_services.log, "session")
        .info(request.requester + " " + std::string(noxa::toText(request.action)) + " → " +
              std::to_string(static_cast<std::int32_t>(code)));
    noxa::Reply reply;
    reply.id = request.id;
    reply.code = code;
    reply.message = std::move(message);
    reply.state = m_keeper.currentState();
    return reply;
}

void AgentRequests::answer(const noxa::Request& request, noxa::ReplyCode code,
                           std::string message) {
    if (auto sent = m_services.mailbox.send(reply(request, code, std::move(message))); !sent) {
        Logger(m_services.log, "session").error("Could not write reply: " + sent.error().message());
    }
}

}  // namespace nocturo
