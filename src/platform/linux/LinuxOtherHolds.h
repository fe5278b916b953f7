// Other programs' holds on a Linux desktop, read over D-Bus when asked.
//
// Three lists, asked at once:
// - logind's ListInhibitors on the system bus: the "block" inhibitors on sleep or idle (delay
//   inhibitors only postpone a sleep, and the handle-* ones hold keys and the lid, not sleep);
// - GNOME's session manager, GetInhibitors and each inhibitor's GetAppId, GetReason and GetFlags:
//   those that inhibit suspend (4) or idle (8). GNOME serves the freedesktop screen saver's
//   inhibitions through it, and holds one logind inhibitor of its own for all of them ("user
//   session inhibited"), which is left out when the session manager's list was read;
// - KDE's power policy agent, ListInhibitions: the screen-saver and power-management inhibitions
//   that Plasma keeps.
// Nocturo's own holds, and the one its restart after an update takes, are left out.
//
// A reading asks all of them at once and never blocks: it answers when every service has
// answered, or `wait` after it began with what came by then. A service that is not on the bus
// is not asked; one that did not answer in time is asked no more until it answers after all or
// its name gets a new owner.
//
//   LinuxOtherHolds others(QDBusConnection::systemBus(), QDBusConnection::sessionBus(), loop);
//   others.read([](std::vector<noxa::OtherHold> holds) { ... });
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include <QDBusConnection>
#include <QString>

#include "engine/platform/OtherHoldsReader.h"
#include "engine/platform/RunLoop.h"

namespace nocturo {

class BusNameOwners;
class PendingReplies;

class LinuxOtherHolds final : public OtherHoldsReader {
public:
    static constexpr std::chrono::milliseconds kDefaultWait{500};

    // The deadline of each reading runs on `loop`, which must outlive the reader.
    LinuxOtherHolds(QDBusConnection systemBus, QDBusConnection sessionBus, RunLoop& loop,
                    std::chrono::milliseconds wait = kDefaultWait);
    ~LinuxOtherHolds() override;

    LinuxOtherHolds(const LinuxOtherHolds&) = delete;
    LinuxOtherHolds& operator=(const LinuxOtherHolds&) = delete;

    void read(Done done) override;

private:
    struct Reading;

    // The owner of `service` when it is there and not known to be silent; empty otherwise.
    [[nodiscard]] QString askable(bool systemBus, const QString& service) const;
    void readLogind(const std::shared_ptr<Reading>& reading);
    void readGnome(const std::shared_ptr<Reading>& reading);
    void readKde(const std::shared_ptr<Reading>& reading);
    // Sends `service`'s list call for `reading`; `read` takes its answer in, unless the reading
    // ended first.
    void askList(const QDBusConnection& bus, const QString& service, const QString& owner,
                 const QDBusMessage& call, const std::shared_ptr<Reading>& reading,
                 std::function<void(const QDBusMessage&)> read);
    // Notes that `service` answered, so it is asked again even if it was silent before.
    void answered(const QString& service, const QString& owner);
    // One answer of `service` for `reading` is in; the reading ends when it was the last.
    void oneLess(const std::shared_ptr<Reading>& reading, const QString& service);
    // Ends `reading` with what it gathered; the services still owing an answer count as silent.
    void finish(const std::shared_ptr<Reading>& reading);

    QDBusConnection m_system;
    QDBusConnection m_session;
    RunLoop& m_loop;
    std::chrono::milliseconds m_wait;
    // The readings under way.
    std::set<std::shared_ptr<Reading>> m_readings;
    // Services that did not answer in time, with the owner that did not.
    std::map<QString, QString> m_silent;
    // Last: their callbacks use the members above.
    std::unique_ptr<BusNameOwners> m_systemOwners;
    std::unique_ptr<BusNameOwners> m_sessionOwners;
    std::unique_ptr<PendingReplies> m_replies;
};

}  // namespace nocturo
