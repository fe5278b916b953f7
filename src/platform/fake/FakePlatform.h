// Every fake service in one place, and the services of the engine's parts built from them.
//
//   FakePlatform platform(noxa::fromUnixSeconds(1781272800));
//   SessionKeeper keeper(platform.sessionServices(calendar));
//   AgentRequests requests(keeper, platform.requestServices(noxa::Mailbox(dir)));
//   platform.loop.advance(Seconds(60));
#pragma once

#include <cstdint>

#include "engine/AgentRequests.h"
#include "engine/Notifier.h"
#include "engine/SessionKeeper.h"
#include "engine/UpdateFlow.h"
#include "platform/fake/CapturingLog.h"
#include "platform/fake/FakeBundleSwap.h"
#include "platform/fake/FakeCodeSignature.h"
#include "platform/fake/FakeDefaults.h"
#include "platform/fake/FakeDirectoryWatcher.h"
#include "platform/fake/FakeHttpClient.h"
#include "platform/fake/FakeLidSensor.h"
#include "platform/fake/FakeLoginItems.h"
#include "platform/fake/FakeNotificationCenter.h"
#include "platform/fake/FakeOtherHolds.h"
#include "platform/fake/FakePowerManager.h"
#include "platform/fake/FakeProcesses.h"
#include "platform/fake/FakeRelauncher.h"
#include "platform/fake/FakeRunLoop.h"
#include "platform/fake/FakeScreenState.h"
#include "platform/fake/FakeWorkspace.h"

namespace nocturo {

struct FakePlatform {
    explicit FakePlatform(TimePoint start) : loop(start) {}

    // The services of a session keeper on this platform; the platform must outlive it.
    SessionServices sessionServices(noxa::Calendar calendar, std::int32_t pid = 4242) {
        return SessionServices{.runLoop = loop,
                               .power = power,
                               .lidSensor = lid,
                               .workspace = workspace,
                               .defaults = defaults,
                               .notifier = notifier,
                               .log = log,
                               .calendar = std::move(calendar),
                               .pid = pid,
                               .otherHolds = &otherHolds};
    }
    // The services of the agents' requests on this platform; the platform must outlive them.
    RequestServices requestServices(noxa::Mailbox mailbox) {
        return RequestServices{.runLoop = loop,
                               .screen = screen,
                               .directoryWatcher = watcher,
                               .notifier = notifier,
                               .log = log,
                               .mailbox = std::move(mailbox)};
    }
    // The services of the update flow on this platform, with `updater` (or none).
    UpdateFlowServices updateServices(UpdateService* updater) {
        return UpdateFlowServices{.runLoop = loop,
                                  .defaults = defaults,
                                  .notifier = notifier,
                                  .log = log,
                                  .updater = updater};
    }

    FakeRunLoop loop;
    FakePowerManager power;
    FakeScreenState screen;
    FakeLidSensor lid;
    FakeNotificationCenter notifications;
    FakeLoginItems loginItems;
    FakeWorkspace workspace;
    FakeDefaults defaults;
    FakeDirectoryWatcher watcher;
    FakeProcesses processes;
    FakeHttpClient http{loop};
    FakeCodeSignature signature;
    FakeBundleSwap bundleSwap;
    FakeRelauncher relauncher{loop};
    FakeOtherHolds otherHolds;
    CapturingLog log;
    // The one notifier of the app, shared by its parts.
    Notifier notifier{notifications, log};
};

}  // namespace nocturo
