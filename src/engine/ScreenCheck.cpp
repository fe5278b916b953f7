/*
 * Checks the lock first and asks about the display only when unlocked.
 */
#include "engine/ScreenCheck.h"

namespace nocturo {

bool isLockedOrAsleep(const ScreenState& screen) {
    if (screen.isLocked())
        return true;
    return screen.isDisplayAsleep();
}

}  // namespace nocturo
