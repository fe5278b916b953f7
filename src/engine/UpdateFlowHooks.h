// The update flow wired onto the app's parts, as the app and its tests wire it: the hand-off
// carries the session keeper's session, a resumed session goes back into force through the
// keeper, late answers go out through the agents' requests, and the workspace quits.
//
//   UpdateFlow flow(services, updateFlowHooks(keeper, requests, workspace));
//   requests.setHooks({.update = [&](const noxa::Request& r) { flow.install(r); }});
#pragma once

#include "engine/AgentRequests.h"
#include "engine/SessionKeeper.h"
#include "engine/UpdateFlow.h"
#include "engine/platform/Workspace.h"

namespace nocturo {

// The hooks of an update flow on `keeper`, `requests` and `workspace`, which must outlive it.
UpdateFlowHooks updateFlowHooks(SessionKeeper& keeper, AgentRequests& requests,
                                Workspace& workspace);

}  // namespace nocturo
