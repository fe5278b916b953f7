// Opening the app when the user logs in.
#pragma once

#include <string>

#include "core/Result.h"

namespace nocturo {

enum class LoginItemStatus { notRegistered = 0, enabled = 1, requiresApproval = 2, notFound = 3 };

class LoginItems {
public:
    virtual ~LoginItems() = default;
    [[nodiscard]] virtual LoginItemStatus status() const = 0;
    // Registers this copy of the app; the error is the platform's description.
    virtual noxa::Status<std::string> registerApp() = 0;
    virtual noxa::Status<std::string> unregisterApp() = 0;
    // Opens the system's login-items settings, where it has them.
    virtual void openSettings() = 0;
};

}  // namespace nocturo
