/*
 * Ties an update flow to the app through four small callbacks. Each lambda holds only a reference
 * and asks the keeper, requests or workspace at the moment it is called, so the session handed
 * over is the one running then, not the one from when the hooks were built.
 */
#include "engine/UpdateFlowHooks.h"

#include <utility>

namespace nocturo {

UpdateFlowHooks updateFlowHooks(SessionKeeper& keeper, AgentRequests& requests,
                                Workspace& workspace) {
    return UpdateFlowHooks{
        .session = [&keeper]() -> std::optional<CarriedSession> {
            const std::optional<noxa::Session>& running = keeper.session().get();
            if (!running)
                return std::nullopt;
            // Copies the values out, so the result no longer depends on the keeper. A session with
            // no recorded changer counts as the panel's.
            return CarriedSession{.session = *running,
                                  .who = keeper.lastChangedBy().value_or(noxa::changedBy::panel),
                                  .choice = keeper.activeChoice().get(),
                                  .attribution = keeper.attribution().get()};
        },
        .resume =
            [&keeper](const CarriedSession& carried) {
                return keeper
                    .putInForce(carried.session, SessionOrigin{.who = carried.who,
                                                               .choice = carried.choice,
                                                               .attribution = carried.attribution})
                    .ok();
            },
        .answer = [&requests](
                      const noxa::Request& request, noxa::ReplyCode code,
                      std::string message) { requests.answer(request, code, std::move(message)); },
        .quit = [&workspace] { workspace.terminate(); }};
}

}  // namespace nocturo
