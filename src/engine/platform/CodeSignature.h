// Checking that a bundle on disk is sealed, unchanged, by the team a requirement names.
#pragma once

#include <string>

#include "core/Result.h"
#include "core/UpdateFeed.h"

namespace nocturo {

class CodeSignature {
public:
    virtual ~CodeSignature() = default;
    // Checks the whole bundle at `bundlePath` (every file under "Contents") against
    // `requirement`. The error says what did not match, for the log.
    virtual noxa::Status<std::string> verify(const std::string& bundlePath,
                                             const noxa::SigningRequirement& requirement) = 0;
};

}  // namespace nocturo
