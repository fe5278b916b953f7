// A screen whose lock and display sleep a test sets.
//
//   FakeScreenState screen;
//   screen.setLocked(true);
#pragma once

#include "engine/platform/ScreenState.h"

namespace nocturo {

class FakeScreenState final : public ScreenState {
public:
    [[nodiscard]] bool isLocked() const override { return m_locked; }
    [[nodiscard]] bool isDisplayAsleep() const override { return m_asleep; }

    void setLocked(bool locked) { m_locked = locked; }
    void setDisplayAsleep(bool asleep) { m_asleep = asleep; }

private:
    bool m_locked = false;
    bool m_asleep = false;
};

}  // namespace nocturo
