/*
 * Looks for a notification service and posts to it through asynchronous calls, where each reply
 * starts the next step. A permission request asks the bus up to two questions; a post first asks
 * the server what it can show, then sends the text in a matching form. Pending replies and queued
 * actions all hang on m_context, so destroying it drops them, and callbacks that captured this do
 * not outlive it. The connection is read anew at each step, so after setSessionBus the next step
 * already goes out on the new one.
 */
#include "platform/linux/FreedesktopNotifications.h"

#include <utility>

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QMetaObject>
#include <QStringList>
#include <QVariantMap>

namespace nocturo {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kBusService = QStringLiteral("org.freedesktop.DBus");
const QString kBusPath = QStringLiteral("/org/freedesktop/DBus");
// A notification server may take a moment to start when the bus launches it.
constexpr int kNotifyTimeoutMs = 10000;

QDBusMessage busCall(const QString& method, const QString& argument = {}) {
    QDBusMessage message =
        QDBusMessage::createMethodCall(kBusService, kBusPath, kBusService, method);
    // The argument is left out, not sent as an empty string, because the bus checks the signature:
    // ListActivatableNames takes no argument, NameHasOwner takes one.
    if (!argument.isEmpty())
        message << argument;
    return message;
}

std::string describe(const QDBusMessage& reply, const char* what) {
    const QDBusError error(reply);
    // Both errors mean that nobody holds the name, so they become the constant callers can compare
    // with; other errors keep their own text after the prefix in `what`.
    if (error.type() == QDBusError::ServiceUnknown ||
        error.name() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner"))
        return FreedesktopNotifications::kNoService;
    const QString detail = error.message().isEmpty() ? error.name() : error.message();
    return std::string(what) + ": " + detail.toStdString();
}

}  // namespace

FreedesktopNotifications::FreedesktopNotifications(QDBusConnection sessionBus)
    : m_bus(std::move(sessionBus)), m_context(std::make_unique<QObject>()) {}

FreedesktopNotifications::~FreedesktopNotifications() = default;

void FreedesktopNotifications::requestAuthorization(
    std::function<void(bool granted, std::optional<std::string> error)> done) {
    if (!m_bus.isConnected()) {
        // Queued even though the outcome is known, so that `done` runs after this function has
        // returned, as it does on the other paths.
        later([done] { done(false, std::string(kNoBus)); });
        return;
    }
    // Only prepares the second question; it is sent when the first answer is no. The reply handler
    // below keeps a copy, since this local is gone by the time the answer arrives.
    auto activatable = [this, done] {
        whenAnswered(m_bus.asyncCall(busCall(QStringLiteral("ListActivatableNames"))),
                     [done](const QDBusMessage& reply) {
                         if (reply.type() != QDBusMessage::ReplyMessage)
                             return done(false, describe(reply, "the session bus failed"));
                         const QStringList names = reply.arguments().value(0).toStringList();
                         if (names.contains(kService))
                             return done(true, std::nullopt);
                         done(false, std::string(kNoService));
                     });
    };
    whenAnswered(m_bus.asyncCall(busCall(QStringLiteral("NameHasOwner"), kService)),
                 [done, activatable](const QDBusMessage& reply) {
                     if (reply.type() != QDBusMessage::ReplyMessage)
                         return done(false, describe(reply, "the session bus failed"));
                     // value(0) gives an invalid QVariant for a reply without arguments, which
                     // reads as false and leads on to the second question.
                     if (reply.arguments().value(0).toBool())
                         return done(true, std::nullopt);
                     // Not running yet; the bus may still start it on the first notification.
                     activatable();
                 });
}

void FreedesktopNotifications::add(const std::string& /*identifier*/, const std::string& title,
                                   const std::string& body,
                                   std::function<void(std::optional<std::string> error)> done) {
    if (!m_bus.isConnected()) {
        later([done] { done(std::string(kNoBus)); });
        return;
    }
    // A server that reads markup in the body would take "<" and "&" for the start of it.
    QDBusMessage capabilities =
        QDBusMessage::createMethodCall(kService, QStringLiteral("/org/freedesktop/Notifications"),
                                       kService, QStringLiteral("GetCapabilities"));
    // A failure here does not end the post: markup stays false, the body goes out unescaped, and
    // the Notify call reports any lasting error. Each call has its own timeout, so `done` may take
    // about 20 seconds, 10 for each.
    whenAnswered(m_bus.asyncCall(capabilities, kNotifyTimeoutMs), [this, title, body, done](
                                                                      const QDBusMessage& reply) {
        const bool markup =
            reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
            reply.arguments().constFirst().toStringList().contains(QStringLiteral("body-markup"));
        notify(title, markup ? markupEscaped(body) : body, done);
    });
}

void FreedesktopNotifications::notify(const std::string& title, const std::string& body,
                                      std::function<void(std::optional<std::string> error)> done) {
    QDBusMessage notify =
        QDBusMessage::createMethodCall(kService, QStringLiteral("/org/freedesktop/Notifications"),
                                       kService, QStringLiteral("Notify"));
    const QVariantMap hints{{QStringLiteral("sound-name"), QStringLiteral("message-new-instant")}};
    // Order and integer types form the signature Notify expects, so quint32 and qint32 must stay.
    // The 0 replaces no earlier notification, and -1 leaves the expiry to the server.
    notify << QStringLiteral("Nocturo") << quint32{0} << QString() << QString::fromStdString(title)
           << QString::fromStdString(body) << QStringList() << hints << qint32{-1};
    whenAnswered(m_bus.asyncCall(notify, kNotifyTimeoutMs),
                 [done = std::move(done)](const QDBusMessage& reply) {
                     if (reply.type() != QDBusMessage::ReplyMessage)
                         return done(describe(reply, "the notification service failed"));
                     done(std::nullopt);
                 });
}

std::string FreedesktopNotifications::markupEscaped(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    // One pass over the input, so the "&" of an entity just written is not escaped again: "a<b &
    // c" becomes "a&lt;b &amp; c". UTF-8 text passes through whole, as the bytes of its multibyte
    // characters never equal these three.
    for (const char c : text) {
        switch (c) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

void FreedesktopNotifications::whenAnswered(
    const QDBusPendingCall& call, std::function<void(const QDBusMessage& reply)> onReply) {
    auto* watcher = new QDBusPendingCallWatcher(call, m_context.get());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [watcher, onReply = std::move(onReply)] {
                         // Deletion waits for the event loop, so the watcher can still be read on
                         // the next line.
                         watcher->deleteLater();
                         onReply(watcher->reply());
                     });
}

void FreedesktopNotifications::later(std::function<void()> action) {
    // An action still queued when m_context is destroyed is dropped with it.
    QMetaObject::invokeMethod(m_context.get(), std::move(action), Qt::QueuedConnection);
}

}  // namespace nocturo
