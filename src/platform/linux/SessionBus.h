// The app's one connection to the session bus, kept up.
//
// QDBusConnection::sessionBus() is made once and never comes back once the bus drops it (the
// bus restarted, or it cut the app off). This owner makes its own connection, notices when it
// drops, says so in the log, and connects again after a growing delay until the bus answers.
// Objects bound to the bus take their connection from here and are told of each new one, so
// that they can own their names, export their objects and take their holds again.
//
//   SessionBus bus(loop, log);
//   AppBus app(bus.connection(), ...);
//   QObject::connect(&bus, &SessionBus::lost, [&] { power.sessionBusLost(); });
//   QObject::connect(&bus, &SessionBus::reconnected, [&](const QDBusConnection& now) {
//       app.rebind(now);
//   });
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>

#include "core/Time.h"
#include "engine/platform/Log.h"
#include "engine/platform/RunLoop.h"

namespace nocturo {

class SessionBus final : public QObject {
    Q_OBJECT

public:
    // The first wait before connecting again, doubled after each failed try up to the last.
    static constexpr noxa::Seconds kFirstRetry{0.25};
    static constexpr noxa::Seconds kLongestRetry{30};

    // Connects now (the session bus of DBUS_SESSION_BUS_ADDRESS, or the one libdbus finds);
    // when that fails there is no bus, and none is looked for later. Retries run on `loop`.
    SessionBus(RunLoop& loop, Log& log);
    // Closes the connection.
    ~SessionBus() override;

    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

    // The connection of now: connected, or the one that dropped until the next one is up.
    [[nodiscard]] const QDBusConnection& connection() const { return m_connection; }
    // How many times the bus was connected again.
    [[nodiscard]] int reconnections() const { return m_reconnections; }

Q_SIGNALS:
    // The connection dropped: every name, object, match and inhibition on it is gone.
    void lost();
    // A new connection is up; `connection()` is it.
    void reconnected(const QDBusConnection& connection);

private Q_SLOTS:
    void disconnected();

private:
    // Makes connection number `m_generation`; gives whether it is up.
    bool connect();
    void tryAgain();

    RunLoop& m_loop;
    Log& m_log;
    QDBusConnection m_connection;
    QString m_name;
    std::uint64_t m_generation = 0;
    int m_reconnections = 0;
    int m_tries = 0;
    noxa::Seconds m_delay = kFirstRetry;
    std::unique_ptr<Timer> m_retry;
};

}  // namespace nocturo
