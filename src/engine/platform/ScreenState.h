// Whether the login session's screen is locked and whether the display sleeps.
#pragma once

namespace nocturo {

class ScreenState {
public:
    virtual ~ScreenState() = default;
    // True while the session's screen is locked; false when unknown.
    [[nodiscard]] virtual bool isLocked() const = 0;
    // True while the main display is powered down; false when unknown.
    [[nodiscard]] virtual bool isDisplayAsleep() const = 0;
};

}  // namespace nocturo
