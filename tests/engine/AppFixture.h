// The engine's parts on the fake platform with a private temporary mailbox, wired as the app
// wires them; tests start them serving (or in preview) themselves.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/fake/FakeApp.h"
#include "platform/fake/FakePlatform.h"
#include "platform/fake/FakeUpdater.h"
#include "tests/engine/TestSupport.h"

namespace nocturo::test {

struct AppFixture : testing::Test {
    TempDir temp;
    noxa::Mailbox mailbox{temp.path() + "/mailbox"};
    FakePlatform platform{kStart};
    noxa::Calendar calendar = newYork();
    FakeUpdater updater{platform.loop};
    std::unique_ptr<FakeApp> app = std::make_unique<FakeApp>(platform, mailbox, calendar);

    // Makes the parts anew with `updater` plugged in; call before they start.
    void useUpdater() { useFlow(&updater); }
    // The same with the update flow on `service`: none is a build without self-update.
    void useFlow(UpdateService* service) {
        app.reset();
        app = std::make_unique<FakeApp>(platform, mailbox, calendar, service);
    }

    SessionKeeper& keeper() { return app->keeper; }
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
    // Sends `request` the way the helper does and gives the reply written for it, if any.
    std::optional<noxa::Reply> ask(const noxa::Request& request) {
        drop(request);
        platform.watcher.notify(mailbox.requestsDirectory());
        return mailbox.reply(request.id);
    }
    // `ask`, for a request that is answered at once.
    noxa::Reply handle(const noxa::Request& request) {
        auto reply = ask(request);
        EXPECT_TRUE(reply.has_value());
        return reply.value_or(noxa::Reply{});
    }
    // Starts a session from the panel, expecting it to start.
    void startFor(std::string_view text) {
        auto started = keeper().startFor(text);
        ASSERT_TRUE(started.ok()) << started.error();
    }

    // What opening the panel does.
    void openPanel() {
        PanelModel panel(app->panelParts(), platform.loop, platform.defaults);
        panel.opened();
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
