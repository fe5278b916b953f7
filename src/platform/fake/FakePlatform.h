// Every fake service in one place, and the controller's services built from them.
//
//   FakePlatform platform(noxa::fromUnixSeconds(1781272800));
//   AwakeController controller(platform.services(noxa::Mailbox(dir), calendar));
//   platform.loop.advance(Seconds(60));
#pragma once

#include <cstdint>

#include "AwakeController.h"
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

namespace nocturo {

struct FakePlatform {
    explicit FakePlatform(TimePoint start) : loop(start) {}

    // The services of a controller on this platform; the platform must outlive it.
    ControllerServices services(noxa::Mailbox mailbox, noxa::Calendar calendar,
                                std::int32_t pid = 4242) {
        return ControllerServices{.runLoop = loop,
                                  .power = power,
                                  .screen = screen,
                                  .lidSensor = lid,
                                  .notifications = notifications,
                                  .loginItems = loginItems,
                                  .workspace = workspace,
                                  .defaults = defaults,
                                  .directoryWatcher = watcher,
                                  .log = log,
                                  .mailbox = std::move(mailbox),
                                  .calendar = std::move(calendar),
                                  .pid = pid,
                                  .otherHolds = &otherHolds};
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
};

}  // namespace nocturo
