// Questions to D-Bus services that may be missing or slow: one property or one method's first
// return value, never starting a service that is not running. A missing service, an error, a
// timeout or a value of another type all give nothing. DBusQuery asks and blocks for at most a
// short timeout; askProperty and askMethod ask without blocking, through PendingReplies. Also
// here: reading a PropertiesChanged signal.
//
//   DBusObject upower{"org.freedesktop.UPower", "/org/freedesktop/UPower",
//                     "org.freedesktop.UPower"};
//   DBusQuery system(QDBusConnection::systemBus());
//   std::optional<bool> onBattery = system.property<bool>(upower, "OnBattery");
//   askProperty(replies, QDBusConnection::systemBus(), upower, "OnBattery",
//               [](std::optional<QVariant> value) { ... });
#pragma once

#include <functional>
#include <optional>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include "platform/linux/PendingReplies.h"

namespace nocturo {

// One interface of one object of one service.
struct DBusObject {
    QString service;
    QString path;
    QString interface;
};

// logind's manager object on the system bus.
inline DBusObject logindManager() {
    return {QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.login1.Manager")};
}

class DBusQuery final {
public:
    // How long a question may block the main thread.
    static constexpr int kDefaultTimeoutMs = 500;

    // Asks on `connection`, waiting at most `timeoutMs` for each answer.
    explicit DBusQuery(QDBusConnection connection, int timeoutMs = kDefaultTimeoutMs);

    // The value of the property `name` of `object`, unwrapped from its variant.
    [[nodiscard]] std::optional<QVariant> property(const DBusObject& object,
                                                   const QString& name) const;

    // The first value `method` of `object` returns for `arguments`.
    [[nodiscard]] std::optional<QVariant> call(const DBusObject& object, const QString& method,
                                               const QList<QVariant>& arguments = {}) const;

    // The property `name` when it has exactly the type T (bool, int, QString, ...).
    template <typename T>
    [[nodiscard]] std::optional<T> property(const DBusObject& object, const QString& name) const {
        return exactly<T>(property(object, name));
    }

    // The first return value of `method` when it has exactly the type T.
    template <typename T>
    std::optional<T> call(const DBusObject& object, const QString& method,
                          const QList<QVariant>& arguments = {}) const {
        return exactly<T>(call(object, method, arguments));
    }

    // `value` when it holds exactly a T: no conversions, so "true" is not a bool.
    template <typename T>
    static std::optional<T> exactly(const std::optional<QVariant>& value) {
        if (!value || value->metaType() != QMetaType::fromType<T>())
            return std::nullopt;
        return value->value<T>();
    }

private:
    QDBusConnection m_connection;
    int m_timeoutMs;
};

// Asks for the property `name` of `object` on `bus`; `done` gets its value, unwrapped from its
// variant, or nothing.
void askProperty(PendingReplies& replies, const QDBusConnection& bus, const DBusObject& object,
                 const QString& name, std::function<void(std::optional<QVariant> value)> done);

// Calls `method` of `object` on `bus`; `done` gets its first return value, or nothing.
void askMethod(PendingReplies& replies, const QDBusConnection& bus, const DBusObject& object,
               const QString& method, const QList<QVariant>& arguments,
               std::function<void(std::optional<QVariant> value)> done);

// What one PropertiesChanged signal says of one interface.
struct PropertiesChange {
    QVariantMap changed;      // the new values, unwrapped
    QStringList invalidated;  // properties that changed without their new value

    // The change `signal` carries for `interface`; nothing when it is of another interface or
    // not a PropertiesChanged signal.
    static std::optional<PropertiesChange> read(const QDBusMessage& signal,
                                                const QString& interface);
};

}  // namespace nocturo
