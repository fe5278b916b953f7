// The one question asked before the screen is kept on for an agent.
//
//   if (mode == Mode::screenOn && isLockedOrAsleep(screen)) mode = Mode::lockScreen;
#pragma once

#include "engine/platform/ScreenState.h"

namespace nocturo {

// True while the screen is locked, else while the main display sleeps.
bool isLockedOrAsleep(const ScreenState& screen);

}  // namespace nocturo
