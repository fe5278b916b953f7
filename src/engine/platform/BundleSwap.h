// Putting an update's unpacked contents in place of the running bundle's in one step, so that
// the bundle is never without its contents.
//
//   if (auto swapped = swap.exchange(bundle + "/Contents", unpacked + "/Contents"); !swapped)
//       return swapped.error();   // "Can't replace /opt/Nocturo.app/Contents: Permission denied."
#pragma once

#include <string>

#include "core/Result.h"
#include "engine/UpdateProblem.h"

namespace nocturo {

class BundleSwap {
public:
    virtual ~BundleSwap() = default;

    // Trades the places of the folders `current` and `incoming` on one file system: afterwards
    // each path names what the other named. On failure nothing has changed and the problem
    // names `current` and why. Safe to call away from the main thread.
    [[nodiscard]] virtual noxa::Status<UpdateProblem> exchange(const std::string& current,
                                                               const std::string& incoming) = 0;
};

}  // namespace nocturo
