/*
 * Turns a preview name into ordinary calls on the keeper and the updater, so a name without a
 * branch changes nothing.
 */
#include "engine/PreviewScenario.h"

namespace nocturo::PreviewScenario {

void apply(std::string_view name, SessionKeeper& keeper, UpdateService* updater) {
    if (name == "on") {
        (void)keeper.startFor("8h");
    } else if (name == "screen") {
        // Selected first, because startFor() resolves its end for the mode displayed at that
        // moment.
        keeper.select(noxa::Mode::screenOn);
        (void)keeper.startFor("2h");
    } else if (name == "forever") {
        (void)keeper.startFor("forever");
    } else if (name == "screen-forever") {
        keeper.select(noxa::Mode::screenOn);
        (void)keeper.startFor("forever");
    } else if (name == "update") {
        (void)keeper.startFor("forever");
        if (updater)
            updater->previewAvailable("1.2.0");
    }
}

}  // namespace nocturo::PreviewScenario
