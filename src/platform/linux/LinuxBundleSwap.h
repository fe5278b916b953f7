// The bundle's contents exchanged with an update's by the kernel in one step
// (renameat2 with RENAME_EXCHANGE): at every moment each path names a whole folder.
//
//   LinuxBundleSwap swap;
//   auto swapped = swap.exchange("/opt/Nocturo.app/Contents", work + "/Nocturo.app/Contents");
#pragma once

#include "engine/platform/BundleSwap.h"

namespace nocturo {

class LinuxBundleSwap final : public BundleSwap {
public:
    // One exchange of the two entries; the problem is "Can't replace {current}: {errno}.".
    [[nodiscard]] noxa::Status<UpdateProblem> exchange(const std::string& current,
                                                       const std::string& incoming) override;
};

}  // namespace nocturo
