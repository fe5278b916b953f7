// Whether the screen is locked or the display powered down, asked of the desktop's services.
//
// Locked: logind's LockedHint of this process's session (or of the user's display session when
// the process runs outside one), or an active org.gnome.ScreenSaver / org.freedesktop.ScreenSaver.
// Asleep: GNOME's Mutter reports a power-saving mode, or, without Mutter, every enabled connected
// DRM connector in sysfs has its DPMS state off. A missing service counts as unlocked and awake.
//
//   LinuxScreenState screen(QDBusConnection::systemBus(), QDBusConnection::sessionBus());
//   if (screen.isLocked() || screen.isDisplayAsleep()) ...
#pragma once

#include <optional>
#include <string>

#include <QDBusConnection>
#include <QString>

#include "DBusQuery.h"
#include "ScreenState.h"

namespace nocturo {

class LinuxScreenState final : public ScreenState {
public:
    // Where the kernel lists the display connectors.
    static constexpr const char* kDrmRoot = "/sys/class/drm";

    // Asks logind on `systemBus`, the screen savers and Mutter on `sessionBus`, and reads the
    // connectors under `drmRoot`.
    LinuxScreenState(QDBusConnection systemBus, QDBusConnection sessionBus,
                     std::string drmRoot = kDrmRoot);

    // True while the session's screen is locked or a screen saver is active.
    bool isLocked() const override;
    // True while the displays are powered down.
    bool isDisplayAsleep() const override;

private:
    std::optional<QString> sessionPath() const;
    std::optional<bool> connectorsAsleep() const;

    DBusQuery m_system;
    DBusQuery m_session;
    std::string m_drmRoot;
};

}  // namespace nocturo
