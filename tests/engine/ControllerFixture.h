// A controller on the fake platform with a private temporary mailbox, serving once started, and
// on request an update flow wired to it as the app wires it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "AwakeController.h"
#include "FakePlatform.h"
#include "FakeUpdater.h"
#include "TestSupport.h"
#include "UpdateFlow.h"

namespace nocturo::test {

struct ControllerFixture : testing::Test {
    TempDir temp;
    noxa::Mailbox mailbox{temp.path() + "/mailbox"};
    FakePlatform platform{kStart};
    noxa::Calendar calendar = newYork();
    FakeUpdater updater{platform.loop};
    std::unique_ptr<AwakeController> controller =
        std::make_unique<AwakeController>(platform.services(mailbox, calendar));
    Notifier flowNotifier{platform.notifications, platform.log};
    std::unique_ptr<UpdateFlow> flow;

    // Makes the controller anew with an update flow on `updater` hooked to it, besides `hooks`;
    // call before it starts.
    void useUpdater(ControllerHooks hooks = {}) { useFlow(&updater, std::move(hooks)); }

    // The same with the flow on `service`: none is a build without self-update.
    void useFlow(UpdateService* service, ControllerHooks hooks = {}) {
        flow.reset();
        controller = std::make_unique<AwakeController>(platform.services(mailbox, calendar));
        flow = std::make_unique<UpdateFlow>(
            UpdateFlowServices{.runLoop = platform.loop,
                               .defaults = platform.defaults,
                               .notifier = flowNotifier,
                               .log = platform.log,
                               .updater = service},
            UpdateFlowHooks{.session = [this]() -> std::optional<CarriedSession> {
                                const auto& running = c().session().get();
                                if (!running)
                                    return std::nullopt;
                                return CarriedSession{
                                    .session = *running,
                                    .who = c().lastChangedBy().value_or("menu bar"),
                                    .choice = c().activeChoice().get(),
                                    .attribution = c().attribution().get()};
                            },
                            .resume =
                                [this](const CarriedSession& carried) {
                                    return c().resume(carried.session, carried.who, carried.choice,
                                                      carried.attribution);
                                },
                            .answer =
                                [this](const noxa::Request& request, noxa::ReplyCode code,
                                       std::string message) {
                                    c().send(c().reply(request, code, std::move(message)));
                                },
                            .quit = [this] { platform.workspace.terminate(); }});
        hooks.update = [this](const noxa::Request& request) { flow->install(request); };
        hooks.startedServing = [this] { flow->start(); };
        c().setHooks(std::move(hooks));
    }

    AwakeController& c() { return *controller; }
    noxa::TimePoint now() const { return platform.loop.now(); }

    std::vector<FakePowerManager::Hold> systemHolds() const {
        return platform.power.held(HoldKind::system);
    }
    std::vector<FakePowerManager::Hold> displayHolds() const {
        return platform.power.held(HoldKind::display);
    }

    std::optional<noxa::AppState> state() const { return mailbox.readState(); }
    bool stateFileExists() const { return std::filesystem::exists(mailbox.statePath()); }
    void removeStateFile() const { std::filesystem::remove(mailbox.statePath()); }

    // Puts a request into the mailbox the way the helper does, without an event.
    noxa::Request drop(const noxa::Request& request) const {
        EXPECT_TRUE(mailbox.send(request).ok());
        return request;
    }
    bool answered(const noxa::Request& request) const {
        return mailbox.reply(request.id).has_value();
    }

    // The one-shot timers armed (the change timer, when there is one).
    std::vector<FakeRunLoop::TimerInfo> changeTimers() const {
        return platform.loop.oneShotTimers();
    }
    // The repeating timers other than the mailbox health check.
    std::vector<FakeRunLoop::TimerInfo> tickTimers() const {
        auto all = platform.loop.repeatingTimers();
        std::erase_if(all, [](const auto& t) { return t.interval == noxa::Seconds(30); });
        return all;
    }
};

}  // namespace nocturo::test
