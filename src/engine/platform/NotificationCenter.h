// The desktop's user notifications.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace nocturo {

class NotificationCenter {
public:
    virtual ~NotificationCenter() = default;
    // Asks to show alerts with sound. `done` gets whether it was granted, or the error's
    // description; it may run on any thread.
    virtual void requestAuthorization(
        std::function<void(bool granted, std::optional<std::string> error)> done) = 0;
    // Shows a notification now. `done` gets the error's description, if any; any thread.
    virtual void add(const std::string& identifier, const std::string& title,
                     const std::string& body,
                     std::function<void(std::optional<std::string> error)> done) = 0;
};

}  // namespace nocturo
