// Every fake service in one place, and the services of the engine's parts built from them.
//
//   FakePlatform platform(noxa::fromUnixSeconds(1781272800));
//   SessionKeeper keeper(platform.sessionServices(calendar));
//   AgentRequests requests(keeper, platform.requestServices(noxa::Mailbox(dir)));
//   platform.loop.advance(Seconds(60));
#pragma once

#include <cstdint>

#include "AgentRequests.h"
#include "CapturingLog.h"
#include "FakeBundleSwap.h"
#include "FakeCodeSignature.h"
#include "FakeDefaults.h"
#include "FakeDirectoryWatcher.h"
#include "FakeHttpClient.h"
#include "FakeLidSensor.h"
#include "FakeLoginItems.h"
#include "FakeNotificationCenter.h"
#include "FakeOtherHolds.h"
#include "FakePowerManager.h"
#include "FakeProcesses.h"
#include "FakeRelauncher.h"
#include "FakeRunLoop.h"
#include "FakeScreenState.h"
#include "FakeWorkspace.h"
#include "Notifier.h"
#include "SessionKeeper.h"
#include "UpdateFlow.h"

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
