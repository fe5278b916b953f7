// The desktop around the app: waking from sleep, and ending the app.
#pragma once

#include <functional>
#include <memory>

#include "engine/platform/Subscription.h"

namespace nocturo {

class Workspace {
public:
    virtual ~Workspace() = default;
    // Calls `didWake` on the main thread each time the machine wakes from sleep.
    virtual std::unique_ptr<Subscription> observeWake(std::function<void()> didWake) = 0;
    // Asks the app to quit through its normal shutdown.
    virtual void terminate() = 0;
};

}  // namespace nocturo
