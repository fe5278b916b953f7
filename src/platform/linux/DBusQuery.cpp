#include "DBusQuery.h"

#include <utility>

#include <QDBusMessage>
#include <QDBusVariant>

namespace nocturo {

namespace {

const QString kPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

// Properties come back wrapped in a QDBusVariant; callers want the plain value.
QVariant unwrap(const QVariant& value) {
    if (value.metaType() == QMetaType::fromType<QDBusVariant>())
        return unwrap(value.value<QDBusVariant>().variant());
    return value;
}

}  // namespace

DBusQuery::DBusQuery(QDBusConnection connection, int timeoutMs)
    : m_connection(std::move(connection)), m_timeoutMs(timeoutMs) {}

std::optional<QVariant> DBusQuery::property(const DBusObject& object, const QString& name) const {
    return call(DBusObject{object.service, object.path, kPropertiesInterface},
                QStringLiteral("Get"), {object.interface, name});
}

std::optional<QVariant> DBusQuery::call(const DBusObject& object, const QString& method,
                                        const QList<QVariant>& arguments) const {
    if (!m_connection.isConnected())
        return std::nullopt;
    QDBusMessage message =
        QDBusMessage::createMethodCall(object.service, object.path, object.interface, method);
    message.setArguments(arguments);
    // Asking whether something is on must not start it.
    message.setAutoStartService(false);
    const QDBusMessage reply = m_connection.call(message, QDBus::Block, m_timeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    return unwrap(reply.arguments().constFirst());
}

}  // namespace nocturo
