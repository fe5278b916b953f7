// The engine's parts wired on the fake platform the way the app wires them: the session keeper,
// the login item, the agents' requests and the update flow, with update requests going to the
// update flow when there is an updater.
//
//   FakePlatform platform(start);
//   FakeApp app(platform, noxa::Mailbox(dir), calendar, &updater);
//   app.startServing();                         // or app.startPreview()
//   PanelModel panel(app.panelParts(), platform.loop, platform.defaults);
//
// The platform, the updater and any agents model must outlive the parts.
#pragma once

#include <functional>
#include <optional>
#include <utility>

#include "engine/AgentRequests.h"
#include "engine/AgentsModel.h"
#include "engine/LoginItemModel.h"
#include "engine/PanelModel.h"
#include "engine/SessionKeeper.h"
#include "engine/UpdateFlow.h"
#include "engine/UpdateFlowHooks.h"
#include "engine/UpdateService.h"
#include "platform/fake/FakePlatform.h"

namespace nocturo {

struct FakeApp {
    // `lock` is the mailbox's lock as the app takes it at launch, if any.
    FakeApp(FakePlatform& platform, noxa::Mailbox mailbox, noxa::Calendar calendar,
            UpdateService* updater = nullptr, std::optional<noxa::MailboxLock> lock = std::nullopt)
        : keeper(platform.sessionServices(std::move(calendar))),
          loginItem(platform.loginItems),
          requests(keeper, withLock(platform.requestServices(std::move(mailbox)), std::move(lock))),
          updates(platform.updateServices(updater),
                  updateFlowHooks(keeper, requests, platform.workspace)),
          m_updater(updater) {
        setMailboxLost(nullptr);
    }

    // Replaces what is told when another copy takes the mailbox over; keeps update requests
    // going to the update flow.
    void setMailboxLost(std::function<void()> lost) {
        RequestHooks hooks{.mailboxLost = std::move(lost),
                           .startedServing = [this] { updates.start(); }};
        if (m_updater)
            hooks.update = [this](const noxa::Request& request) { updates.install(request); };
        requests.setHooks(std::move(hooks));
    }

    // What the app does at launch when it serves agents.
    void startServing() {
        keeper.startWatching();
        loginItem.refresh();
        requests.start();
    }
    // What the app does at launch for a preview: the same facts, no serving.
    void startPreview() {
        keeper.startWatching();
        loginItem.refresh();
    }

    // What a panel of this app reads and changes, with `agents` (or none) and `openAgents`.
    PanelParts panelParts(AgentsModel* agents = nullptr, std::function<void()> openAgents = {}) {
        return PanelParts{.session = keeper,
                          .loginItem = loginItem,
                          .agents = agents,
                          .updates = &updates,
                          .openAgents = std::move(openAgents)};
    }

    SessionKeeper keeper;
    LoginItemModel loginItem;
    AgentRequests requests;
    UpdateFlow updates;

private:
    static RequestServices withLock(RequestServices services,
                                    std::optional<noxa::MailboxLock> lock) {
        services.mailboxLock = std::move(lock);
        return services;
    }

    UpdateService* m_updater;
};

}  // namespace nocturo
