/*
 * Hands requests to the notification center and logs what its completions report.
 */
#include "engine/Notifier.h"

#include "core/Uuid.h"
#include "engine/Logger.h"

namespace nocturo {

// The completions may arrive on another thread: they touch nothing but the log.

void Notifier::requestPermissionIfNeeded() {
    if (m_asked)
        return;
    // Set before the request goes out, so a call made while the answer is pending asks nothing; a
    // refusal or an error does not reset it.
    m_asked = true;
    // Copied so that the completion captures no `this` and can outlive the notifier.
    Log* log = m_log;
    m_center->requestAuthorization([log](bool granted, std::optional<std::string> error) {
        if (error) {
            Logger(*log, "notify").info("Notifications unavailable: " + *error);
        } else if (!granted) {
            Logger(*log, "notify").info("Notifications declined");
        }
    });
}

void Notifier::post(const std::string& title, const std::string& body) {
    Log* log = m_log;
    m_center->add(noxa::Uuid::random().text(), title, body,
                  [log](std::optional<std::string> error) {
                      if (error)
                          Logger(*log, "notify").info("Could not post: " + *error);
                  });
}

}  // namespace nocturo
