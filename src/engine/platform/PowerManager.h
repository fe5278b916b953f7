// Holding the system or the display awake.
//
// A hold is described by the same properties on every platform; a backend takes every mechanism
// that applies and releases them together.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Result.h"

namespace nocturo {

struct HoldProperties {
    std::string type;     // "PreventUserIdleSystemSleep" or "PreventUserIdleDisplaySleep"
    std::string name;     // shown by the system, e.g. "Nocturo: Mac awake until 6:30 PM"
    std::string details;  // "Started by Codex"
    std::uint32_t level = 255;
    std::optional<double> timeoutSeconds;      // whole seconds, at least 1
    std::optional<std::string> timeoutAction;  // "TimeoutActionRelease" with a timeout

    bool operator==(const HoldProperties&) const = default;
};

class PowerManager {
public:
    virtual ~PowerManager() = default;
    // Takes a hold. Gives its non-zero id, or the platform's non-zero failure code. With a
    // timeout, the hold ends by itself when it passes.
    virtual noxa::Result<std::uint32_t, std::int32_t> create(const HoldProperties& properties) = 0;
    // Gives a hold back; an unknown or already ended id is ignored.
    virtual void release(std::uint32_t id) = 0;
};

}  // namespace nocturo
