// Holding a Linux machine or its display awake over D-Bus.
//
// There is no single switch, so each hold takes every mechanism that applies and gives them back
// together. A system hold ("PreventUserIdleSystemSleep") takes a logind inhibitor lock on the
// system bus ("idle:sleep", or "idle" alone when policy refuses sleep) and, on the session bus,
// the GNOME session manager's idle inhibition (GNOME's power daemon ignores logind locks) and the
// freedesktop PowerManagement inhibition that KDE and others serve. A display hold
// ("PreventUserIdleDisplaySleep") takes the freedesktop ScreenSaver inhibition and the GNOME
// session manager's idle inhibition. Session services are asked only while their name has an
// owner, so nothing is started on demand. A hold counts as taken when one mechanism accepted it.
//
// Every lock belongs to this process: the logind lock is an open descriptor (close-on-exec, so
// programs started later do not inherit it) and the session services drop the inhibitions of a
// client that leaves the bus. Nothing on the machine is changed for longer than the process lives.
//
//   nocturo::LinuxPowerManager power(QDBusConnection::systemBus(), QDBusConnection::sessionBus(),
//                                    loop, log);
//   auto id = power.create({.type = "PreventUserIdleSystemSleep", .name = "Nocturo: ...",
//                           .details = "Started by Codex", .timeoutSeconds = 605.0});
//   if (id) power.release(*id);
#pragma once

#include <QDBusConnection>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>

#include "Log.h"
#include "PowerManager.h"
#include "RunLoop.h"

namespace nocturo {

class LinuxPowerManager final : public PowerManager {
public:
    // The failure codes of `create`.
    enum Failure : std::int32_t {
        unknownType = 1,  // the type is neither of the two hold types
        noBus = 2,        // neither the system nor the session bus is connected
        refused = 3,      // a bus is there, but no service took the hold
    };

    // Uses the two buses as given (QDBusConnection::systemBus() and sessionBus() honour
    // DBUS_SYSTEM_BUS_ADDRESS and DBUS_SESSION_BUS_ADDRESS); timeouts run on `loop`. Each call
    // waits at most `callTimeout` for an answer, so a stuck service cannot hang the app.
    LinuxPowerManager(QDBusConnection systemBus, QDBusConnection sessionBus, RunLoop& loop,
                      Log& log, std::chrono::milliseconds callTimeout = std::chrono::seconds(2));
    // Gives back every hold still held.
    ~LinuxPowerManager() override;

    LinuxPowerManager(const LinuxPowerManager&) = delete;
    LinuxPowerManager& operator=(const LinuxPowerManager&) = delete;

    // Ids count up from 1, skipping 0 and ids in use. Failures are the codes above.
    noxa::Result<std::uint32_t, std::int32_t> create(const HoldProperties& properties) override;
    void release(std::uint32_t id) override;

private:
    struct Hold;

    std::uint32_t nextId();

    QDBusConnection m_system;
    QDBusConnection m_session;
    RunLoop& m_loop;
    Log& m_log;
    int m_callTimeoutMs;
    std::uint32_t m_lastId = 0;
    std::map<std::uint32_t, std::unique_ptr<Hold>> m_holds;
};

}  // namespace nocturo
