// The states the app's preview mode shows the panel in, by name: "on", "screen", "forever",
// "screen-forever", "update"; any other name (and "off") leaves everything off.
//
//   PreviewScenario::apply("screen", keeper, updater);   // the computer and the screen for 2h
#pragma once

#include <string_view>

#include "engine/SessionKeeper.h"
#include "engine/UpdateService.h"

namespace nocturo::PreviewScenario {

// Puts `keeper` (and `updater`, when there is one) into the named state.
void apply(std::string_view name, SessionKeeper& keeper, UpdateService* updater);

}  // namespace nocturo::PreviewScenario
