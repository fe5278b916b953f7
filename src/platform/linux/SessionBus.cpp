#include "platform/linux/SessionBus.h"

#include <algorithm>
#include <string>

namespace nocturo {
namespace {

// What libdbus sends its own connection when the bus goes.
const QString kLocalPath = QStringLiteral("/org/freedesktop/DBus/Local");
const QString kLocalInterface = QStringLiteral("org.freedesktop.DBus.Local");
const QString kDisconnected = QStringLiteral("Disconnected");

std::string seconds(noxa::Seconds delay) {
    const double s = delay.count();
    return s < 1 ? std::to_string(static_cast<int>(s * 1000)) + " ms"
                 : std::to_string(static_cast<int>(s)) + " s";
}

}  // namespace

SessionBus::SessionBus(RunLoop& loop, Log& log)
    : m_loop(loop), m_log(log), m_connection(QString()) {
    connect();
}

SessionBus::~SessionBus() {
    if (!m_name.isEmpty())
        QDBusConnection::disconnectFromBus(m_name);
}

bool SessionBus::connect() {
    ++m_generation;
    const QString name = QStringLiteral("nocturo-session-%1").arg(m_generation);
    QDBusConnection connection = QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
    if (!connection.isConnected()) {
        QDBusConnection::disconnectFromBus(name);
        return false;
    }
    // Qt delivers libdbus's own signal for the end of the connection, from no sender.
    connection.connect(QString(), kLocalPath, kLocalInterface, kDisconnected, this,
                       SLOT(disconnected()));
    const QString old = m_name;
    m_connection = connection;
    m_name = name;
    if (!old.isEmpty())
        QDBusConnection::disconnectFromBus(old);
    return true;
}

void SessionBus::disconnected() {
    // Only the connection of now counts; an old one's late word is no news.
    if (m_connection.isConnected() || m_retry)
        return;
    m_log.write("session", LogLevel::error,
                "Lost the session bus: the app's bus names, tray item and the holds taken "
                "there are gone. Connecting again.");
    m_tries = 0;
    m_delay = kFirstRetry;
    Q_EMIT lost();
    tryAgain();
}

void SessionBus::tryAgain() {
    m_retry = m_loop.scheduleAt(m_loop.now() + m_delay, noxa::Seconds(0.05), [this] {
        m_retry.reset();
        ++m_tries;
        if (!connect()) {
            const noxa::Seconds before = m_delay;
            m_delay = std::min(m_delay * 2, kLongestRetry);
            // Said once, and once more when the waits stop growing.
            if (m_tries == 1 || (m_delay == kLongestRetry && m_delay != before)) {
                m_log.write(
                    "session", LogLevel::info,
                    "The session bus is not back yet; trying again in " + seconds(m_delay) + ".");
            }
            tryAgain();
            return;
        }
        ++m_reconnections;
        m_log.write("session", LogLevel::info,
                    "Connected to the session bus again after " + std::to_string(m_tries) +
                        (m_tries == 1 ? " try." : " tries."));
        Q_EMIT reconnected(m_connection);
    });
}

}  // namespace nocturo
