// The app's user notifications: asks for permission once per run and posts at once.
//
//   Notifier notifier(center, log);
//   notifier.requestPermissionIfNeeded();
//   notifier.post("Your computer can sleep again", "Nocturo's timer ended.");
//
// Every failure only goes to the log ("notify"); no caller learns of it.
#pragma once

#include <string>

#include "engine/platform/Log.h"
#include "engine/platform/NotificationCenter.h"

namespace nocturo {

class Notifier final {
public:
    // `center` and `log` must outlive the notifier; `log` also every completion still pending.
    Notifier(NotificationCenter& center, Log& log) : m_center(&center), m_log(&log) {}
    Notifier(const Notifier&) = delete;
    Notifier& operator=(const Notifier&) = delete;

    // Whether permission was requested in this run.
    [[nodiscard]] bool asked() const { return m_asked; }

    // Requests permission for alerts with sound the first time; later calls do nothing.
    void requestPermissionIfNeeded();

    // Posts one notification now under a fresh UUID; it does not ask for permission itself.
    void post(const std::string& title, const std::string& body);

private:
    NotificationCenter* m_center;
    Log* m_log;
    bool m_asked = false;
};

}  // namespace nocturo
