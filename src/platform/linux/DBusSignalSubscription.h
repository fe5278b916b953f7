// One D-Bus signal delivered to a function on the main thread for as long as the object lives.
// The service may appear, vanish and come back: the bus connection follows its owner.
//
//   auto wake = std::make_unique<DBusSignalSubscription>(
//       QDBusConnection::systemBus(),
//       DBusSignalMatch{"org.freedesktop.login1", "/org/freedesktop/login1",
//                       "org.freedesktop.login1.Manager", "PrepareForSleep"},
//       [](const QDBusMessage& signal) { ... });
#pragma once

#include <functional>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QStringList>

#include "engine/platform/Subscription.h"

namespace nocturo {

// Which signals to deliver; `arguments` must equal the signal's first text arguments.
struct DBusSignalMatch {
    QString service;
    QString path;
    QString interface;
    QString name;
    QStringList arguments = {};
};

class DBusSignalSubscription final : public QObject, public Subscription {
    Q_OBJECT

public:
    // Starts delivering the matching signals of `connection` to `onSignal`.
    DBusSignalSubscription(QDBusConnection connection, DBusSignalMatch match,
                           std::function<void(const QDBusMessage&)> onSignal);
    // Stops the deliveries.
    ~DBusSignalSubscription() override;

    DBusSignalSubscription(const DBusSignalSubscription&) = delete;
    DBusSignalSubscription& operator=(const DBusSignalSubscription&) = delete;

    // Whether the bus accepted the match; false without a bus connection.
    [[nodiscard]] bool isConnected() const { return m_connected; }

private Q_SLOTS:
    void deliver(const QDBusMessage& message);

private:
    QDBusConnection m_connection;
    DBusSignalMatch m_match;
    std::function<void(const QDBusMessage&)> m_onSignal;
    bool m_connected = false;
};

}  // namespace nocturo
