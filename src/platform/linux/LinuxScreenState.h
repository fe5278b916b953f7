// Whether the screen is locked or the display powered down, as the desktop's services say.
//
// Locked: logind's LockedHint of this process's session (or of the user's display session when
// the process runs outside one), or an active org.gnome.ScreenSaver / org.freedesktop.ScreenSaver.
// Asleep: GNOME's Mutter reports a power-saving mode, or, without Mutter, every enabled connected
// DRM connector in sysfs has its DPMS state off. A missing service counts as unlocked and awake.
//
// The answers come from memory, never from a call: the services are read once when the object is
// made (waiting at most `wait` for all of them together), then followed through their signals
// (PropertiesChanged, ActiveChanged) and read again whenever one of them restarts or appears. A
// service that is slow or stopped therefore never holds up a question.
//
//   LinuxScreenState screen(QDBusConnection::systemBus(), QDBusConnection::sessionBus());
//   if (screen.isLocked() || screen.isDisplayAsleep()) ...
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QDBusConnection>
#include <QString>

#include "engine/platform/ScreenState.h"
#include "platform/linux/BusNameOwners.h"
#include "platform/linux/DBusSignalSubscription.h"
#include "platform/linux/PendingReplies.h"

namespace nocturo {

class LinuxScreenState final : public ScreenState {
public:
    // Where the kernel lists the display connectors.
    static constexpr const char* kDrmRoot = "/sys/class/drm";
    // How long making the object waits for the services' first answers.
    static constexpr std::chrono::milliseconds kDefaultWait{500};

    // Follows logind on `systemBus`, the screen savers and Mutter on `sessionBus`, and reads the
    // connectors under `drmRoot` when asked.
    LinuxScreenState(QDBusConnection systemBus, QDBusConnection sessionBus,
                     std::string drmRoot = kDrmRoot, std::chrono::milliseconds wait = kDefaultWait);
    ~LinuxScreenState() override;

    LinuxScreenState(const LinuxScreenState&) = delete;
    LinuxScreenState& operator=(const LinuxScreenState&) = delete;

    // Follows the screen savers and Mutter on `sessionBus` from now on: the session bus came
    // back on a new connection. Waits for their first answers as the constructor does.
    void setSessionBus(QDBusConnection sessionBus);

    // True while the session's screen is locked or a screen saver is active.
    [[nodiscard]] bool isLocked() const override;
    // True while the displays are powered down.
    [[nodiscard]] bool isDisplayAsleep() const override;

private:
    // A value a service gave, and which news of it is the latest: a signal, or the answer to the
    // latest reading. An answer that comes after newer news is dropped.
    template <typename T>
    struct Known {
        T value{};
        std::uint64_t news = 0;
    };

    // Subscribes to the session bus's services and reads them.
    void followSession();
    void readSession();
    void readScreenSaver(std::size_t saver);
    void readPowerSaveMode();
    void ownerChanged(const QString& name, const QString& now);
    [[nodiscard]] std::optional<bool> connectorsAsleep() const;

    QDBusConnection m_system;
    QDBusConnection m_session;
    std::string m_drmRoot;
    std::chrono::milliseconds m_wait;

    QString m_sessionPath;
    Known<bool> m_lockedHint;
    Known<bool> m_saverActive[2];
    Known<std::optional<int>> m_powerSaveMode;

    // Declared after the values that their callbacks change.
    std::vector<std::unique_ptr<DBusSignalSubscription>> m_signals;
    std::vector<std::unique_ptr<DBusSignalSubscription>> m_sessionSignals;
    PendingReplies m_replies;
    std::unique_ptr<BusNameOwners> m_systemOwners;
    std::unique_ptr<BusNameOwners> m_sessionOwners;
};

}  // namespace nocturo
