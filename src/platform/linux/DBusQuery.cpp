/*
 * Turns a service, path, interface and member name into a D-Bus method call, and the reply into at
 * most one plain value. The blocking and the callback route build the same message and reduce the
 * reply by the same test, so a caller of either sees one kind of absence whatever the cause. A
 * property read is itself a method call, so both property functions end in their method
 * counterpart. The signal reader shares the unwrapping, which gives values from signals and from
 * queries the same form.
 */
#include "platform/linux/DBusQuery.h"

#include <utility>

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusVariant>

namespace nocturo {

namespace {

const QString kPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

// Properties come back wrapped in a QDBusVariant; callers want the plain value.
QVariant unwrap(const QVariant& value) {
    // Recurses because a variant may hold another: two layers around true still give true. Only
    // the outer layers go; variants inside a list or map stay wrapped.
    if (value.metaType() == QMetaType::fromType<QDBusVariant>())
        return unwrap(value.value<QDBusVariant>().variant());
    return value;
}

}  // namespace

DBusQuery::DBusQuery(QDBusConnection connection, int timeoutMs)
    : m_connection(std::move(connection)), m_timeoutMs(timeoutMs) {}

std::optional<QVariant> DBusQuery::property(const DBusObject& object, const QString& name) const {
    // The object's own interface becomes the first argument while the call goes to the properties
    // interface: OnBattery of UPower is sent as Get("org.freedesktop.UPower", "OnBattery").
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
    // A timeout also comes back as an error message, so this test covers it. A method that returns
    // nothing succeeds with no arguments, and constFirst() must not run on an empty list.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    return unwrap(reply.arguments().constFirst());
}

namespace {

std::optional<QVariant> firstValue(const QDBusMessage& reply) {
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    return unwrap(reply.arguments().constFirst());
}

}  // namespace

void askMethod(PendingReplies& replies, const QDBusConnection& bus, const DBusObject& object,
               const QString& method, const QList<QVariant>& arguments,
               std::function<void(std::optional<QVariant> value)> done) {
    QDBusMessage message =
        QDBusMessage::createMethodCall(object.service, object.path, object.interface, method);
    message.setArguments(arguments);
    message.setAutoStartService(false);
    replies.send(bus, message,
                 [done = std::move(done)](const QDBusMessage& reply) { done(firstValue(reply)); });
}

void askProperty(PendingReplies& replies, const QDBusConnection& bus, const DBusObject& object,
                 const QString& name, std::function<void(std::optional<QVariant> value)> done) {
    askMethod(replies, bus, DBusObject{object.service, object.path, kPropertiesInterface},
              QStringLiteral("Get"), {object.interface, name}, std::move(done));
}

std::optional<PropertiesChange> PropertiesChange::read(const QDBusMessage& signal,
                                                       const QString& interface) {
    const QList<QVariant> arguments = signal.arguments();
    // The size test stands before the index: a signal with fewer than two arguments is rejected
    // before arguments[0] is read.
    if (signal.interface() != kPropertiesInterface ||
        signal.member() != QLatin1String("PropertiesChanged") || arguments.size() < 2 ||
        arguments[0].toString() != interface)
        return std::nullopt;
    PropertiesChange change;
    // A map received over the bus arrives still marshalled as a QDBusArgument, which toMap() would
    // turn into an empty map; a message built in the process may hold a plain map.
    if (arguments[1].metaType() == QMetaType::fromType<QDBusArgument>()) {
        arguments[1].value<QDBusArgument>() >> change.changed;
    } else {
        change.changed = arguments[1].toMap();
    }
    for (auto value = change.changed.begin(); value != change.changed.end(); ++value)
        *value = unwrap(*value);
    if (arguments.size() > 2)
        change.invalidated = arguments[2].toStringList();
    return change;
}

}  // namespace nocturo
