// Restarting the app into the copy an update has just put in place: what starts the new copy
// once this process has exited, and what keeps the machine awake while no copy runs.
//
//   relauncher.relaunchWhenQuit(RestartHold::system, [&](noxa::Status<UpdateProblem> ready) {
//       if (ready) quit();              // the restart is under way: exit now
//       else show(ready.error());       // nothing restarts; this copy keeps running
//   });
//   return relauncher.exitStatus().value_or(0);   // after the event loop has ended
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/Result.h"
#include "engine/UpdateProblem.h"

namespace nocturo {

// What is held awake across the restart: nothing, the machine, or the machine and its display.
enum class RestartHold { none, system, systemAndDisplay };

class Relauncher {
public:
    using Ready = std::function<void(noxa::Status<UpdateProblem>)>;

    virtual ~Relauncher() = default;

    // Starts what restarts the app once this process has exited, holding what `hold` says
    // across it. `ready` runs once, later, never from inside this call and never once the
    // relauncher is gone: with nothing once this process may exit, or with the problem when the
    // restart cannot go on (then nothing restarts and this process keeps running).
    virtual void relaunchWhenQuit(RestartHold hold, Ready ready) = 0;
    // The status this process must exit with for the restart to happen; none for the usual one.
    [[nodiscard]] virtual std::optional<int> exitStatus() const = 0;
    // How the names of the files begin that a restart stopped midway leaves beside the bundle;
    // the updater removes those that no live process holds. Empty when it leaves none.
    [[nodiscard]] virtual std::vector<std::string> leftoverPrefixes() const = 0;
};

}  // namespace nocturo
