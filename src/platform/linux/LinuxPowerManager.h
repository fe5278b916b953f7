// Holding a Linux machine or its display awake over D-Bus.
//
// There is no single switch, so each hold takes every mechanism that applies and gives them back
// together. A system hold takes a logind inhibitor lock on the system bus ("idle:sleep", or
// "idle" alone when policy refuses sleep) and, on the session bus, the GNOME session manager's
// suspend inhibition (GNOME's power daemon ignores logind locks) and the freedesktop
// PowerManagement inhibition that KDE and others serve. A display hold takes the freedesktop
// ScreenSaver inhibition and the GNOME session manager's idle inhibition. A hold counts as taken
// when one mechanism accepted it.
//
// Services are asked only while their name has an owner, so nothing is started on demand, and
// all of them at once: `create` waits at most `wait` for their answers, however many there are.
// A service that did not answer in time is asked no more until its name gets a new owner or it
// answers after all. Its late answer is not lost: the hold takes it then, or it is given back at
// once when the hold is gone.
//
// When a service restarts or leaves the bus, the inhibitions its old owner held are gone. Every
// hold then goes on with the mechanisms that remain, takes the service again as soon as it is
// back (or as soon as a service that was missing appears), and says so in the log ("power").
//
// Every lock belongs to this process: the logind lock is an open descriptor (close-on-exec, so
// programs started later do not inherit it) and the session services drop the inhibitions of a
// client that leaves the bus. Nothing on the machine is changed for longer than the process lives.
//
// When the session-bus connection itself drops, `sessionBusLost` drops what was taken through it
// and `setSessionBus` takes it all again on the new connection (see SessionBus).
//
//   nocturo::LinuxPowerManager power(QDBusConnection::systemBus(), sessionBus.connection(),
//                                    loop, log);
//   auto id = power.create({.kind = HoldKind::system,
//                           .name = "Nocturo: Computer awake until 6:30 PM",
//                           .details = "Started by Codex", .timeout = Seconds(605)});
//   if (id) power.release(*id);
#pragma once

#include <QDBusConnection>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "engine/Observable.h"
#include "engine/platform/Log.h"
#include "engine/platform/PowerManager.h"
#include "engine/platform/RunLoop.h"

namespace nocturo {

class BusNameOwners;
class PendingReplies;

class LinuxPowerManager final : public PowerManager {
public:
    // How long `create` waits for the services' answers.
    static constexpr std::chrono::milliseconds kDefaultWait{500};

    // Uses the two buses as given (QDBusConnection::systemBus() and sessionBus() honour
    // DBUS_SYSTEM_BUS_ADDRESS and DBUS_SESSION_BUS_ADDRESS); timeouts run on `loop`.
    LinuxPowerManager(QDBusConnection systemBus, QDBusConnection sessionBus, RunLoop& loop,
                      Log& log, std::chrono::milliseconds wait = kDefaultWait);
    // Gives back every hold still held.
    ~LinuxPowerManager() override;

    LinuxPowerManager(const LinuxPowerManager&) = delete;
    LinuxPowerManager& operator=(const LinuxPowerManager&) = delete;

    // Ids count up from 1, skipping 0 and ids in use. Fails with `noBus` when neither bus is
    // connected, else with `refused` when no service took the hold in time.
    noxa::Result<std::uint32_t, PowerError> create(const HoldProperties& properties) override;
    void release(std::uint32_t id) override;
    // Taken by at least one mechanism that has not gone since.
    [[nodiscard]] bool isHeld(std::uint32_t id) const override;
    std::unique_ptr<Subscription> observeHolds(std::function<void()> changed) override;

    // The session-bus connection dropped: every inhibition taken through it is gone. Holds go
    // on with the system bus's lock and are told to the observers as lost where that was all.
    void sessionBusLost();
    // A new session-bus connection is up: follows the services there and takes every hold's
    // session-bus inhibitions again (logged as "taken again").
    void setSessionBus(QDBusConnection sessionBus);

private:
    struct Hold;
    struct Lock;
    enum class Asked;

    std::uint32_t nextId();
    QDBusConnection& connection(bool systemBus);
    [[nodiscard]] bool reachable(std::size_t route, HoldKind kind) const;
    void ask(HoldKind kind, std::uint32_t id, std::size_t route, std::size_t way,
             std::uint64_t attempt);
    void answered(HoldKind kind, std::uint32_t id, std::size_t route, std::size_t way,
                  std::uint64_t attempt, const QDBusMessage& reply);
    void giveBack(HoldKind kind, std::size_t route, Lock& lock);
    void ownerChanged(bool systemBus, const QString& name, const QString& now);
    // Asks `service` for every hold that has no lock of it and no question to it in flight.
    void askEverywhere(bool systemBus, const QString& service);
    [[nodiscard]] QString owner(bool systemBus, const QString& name) const;

    QDBusConnection m_system;
    QDBusConnection m_session;
    RunLoop& m_loop;
    Log& m_log;
    std::chrono::milliseconds m_wait;
    std::uint32_t m_lastId = 0;
    std::uint64_t m_lastAttempt = 0;
    std::map<std::uint32_t, std::unique_ptr<Hold>> m_holds;
    // Services that did not answer, with the owner that did not: skipped until either changes.
    std::map<QString, QString> m_unresponsive;
    Listeners m_holdsChanged;
    // Declared after the holds so that their callbacks go before the holds do.
    std::unique_ptr<PendingReplies> m_replies;
    std::unique_ptr<BusNameOwners> m_systemOwners;
    std::unique_ptr<BusNameOwners> m_sessionOwners;
};

}  // namespace nocturo
