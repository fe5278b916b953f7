// Whether closing the laptop lid would sleep the machine, and the events that may change it.
#pragma once

#include <functional>
#include <memory>

#include "core/Records.h"
#include "engine/platform/Subscription.h"

namespace nocturo {

class LidSensor {
public:
    virtual ~LidSensor() = default;
    // Reads the hint now: `notLaptop` without a lid; unreadable facts give `keepOpen`.
    [[nodiscard]] virtual noxa::LidHint current() const = 0;
    // Calls `powerSourceChanged` when the power source changes and `screensChanged` when a
    // screen is added or removed, on the main thread, while the subscription lives.
    virtual std::unique_ptr<Subscription> subscribe(std::function<void()> powerSourceChanged,
                                                    std::function<void()> screensChanged) = 0;
};

}  // namespace nocturo
