/*
 * Ties a slot of this object to a bus signal for the object's lifetime and hands each message to
 * the stored function.
 */
#include "platform/linux/DBusSignalSubscription.h"

#include <utility>

namespace nocturo {

DBusSignalSubscription::DBusSignalSubscription(QDBusConnection connection, DBusSignalMatch match,
                                               std::function<void(const QDBusMessage&)> onSignal)
    : m_connection(std::move(connection)),
      m_match(std::move(match)),
      m_onSignal(std::move(onSignal)) {
    m_connected =
        m_connection.isConnected() &&
        m_connection.connect(m_match.service, m_match.path, m_match.interface, m_match.name,
                             m_match.arguments, QString(), this, SLOT(deliver(QDBusMessage)));
}

DBusSignalSubscription::~DBusSignalSubscription() {
    // Disconnecting needs the same match and slot as connecting, so m_match stays unchanged after
    // construction.
    if (m_connected)
        m_connection.disconnect(m_match.service, m_match.path, m_match.interface, m_match.name,
                                m_match.arguments, QString(), this, SLOT(deliver(QDBusMessage)));
}

void DBusSignalSubscription::deliver(const QDBusMessage& message) {
    // A copy, so that the callback may end this subscription.
    const auto onSignal = m_onSignal;
    // Members may be gone once this returns, so nothing may follow it.
    onSignal(message);
}

}  // namespace nocturo
