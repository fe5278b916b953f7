/*
 * Tracks who owns each of a set of bus names, starting from the bus's answers and kept current by
 * its owner-change signals. A signal takes precedence over the answer to the question asked at the
 * start. Only signals reach the callback; the first answers just fill the map that `owner` reads.
 */
#include "platform/linux/BusNameOwners.h"

#include <utility>

#include <QDBusMessage>

namespace nocturo {

BusNameOwners::BusNameOwners(QDBusConnection bus, const QStringList& names,
                             std::chrono::milliseconds wait, Changed changed)
    : m_bus(std::move(bus)), m_changed(std::move(changed)) {
    // Without a connection nothing is watched or asked, and `owner` returns an empty string for
    // every name.
    if (!m_bus.isConnected())
        return;
    // Watching first: a change after the question below is then seen too.
    m_watcher = std::make_unique<QDBusServiceWatcher>();
    m_watcher->setConnection(m_bus);
    m_watcher->setWatchMode(QDBusServiceWatcher::WatchForOwnerChange);
    m_watcher->setWatchedServices(names);
    QObject::connect(m_watcher.get(), &QDBusServiceWatcher::serviceOwnerChanged, m_watcher.get(),
                     [this](const QString& name, const QString& before, const QString& now) {
                         ownerChanged(name, before, now);
                     });
    for (const QString& name : names) {
        QDBusMessage ask = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetNameOwner"));
        ask << name;
        m_replies.send(m_bus, ask, [this, name](const QDBusMessage& reply) {
            // A signal has already told of this name, and the answer may be older.
            if (m_changedSinceAsked[name])
                return;
            // A name without an owner gets an error reply, so it stays out of the map.
            if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
                m_owners[name] = reply.arguments().constFirst().toString();
        });
    }
    m_replies.settle(wait);
}

QString BusNameOwners::owner(const QString& name) const {
    const auto found = m_owners.find(name);
    return found == m_owners.end() ? QString() : found->second;
}

void BusNameOwners::ownerChanged(const QString& name, const QString& before, const QString& now) {
    // Set before the early return, so that a signal repeating the known owner also blocks a late
    // answer.
    m_changedSinceAsked[name] = true;
    if (owner(name) == now)
        return;
    // Stored before the callback, which can then read the new owner through `owner`.
    m_owners[name] = now;
    // A copy, so that the callback may do anything with this object.
    const Changed changed = m_changed;
    if (changed)
        changed(name, before, now);
}

}  // namespace nocturo
