/*
 * Keeps one copy of the app through ownership of a session-bus name, and serves or sends ShowPanel
 * under it. A successful claim sets m_owned; rebind reads it to decide whether to claim again, and
 * the destructor releases the name and object only if it is set.
 */
#include "app/AppBus.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>

namespace nocturo {

AppBus::AppBus(QDBusConnection bus, std::function<void()> showPanel)
    : m_bus(std::move(bus)), m_showPanel(std::move(showPanel)) {}

AppBus::~AppBus() {
    if (m_owned) {
        m_bus.unregisterObject(QString::fromLatin1(objectPath));
        m_bus.unregisterService(QString::fromLatin1(serviceName));
    }
}

AppBus::Claim AppBus::claim() {
    if (!m_bus.isConnected())
        return Claim::noBus;
    // With no queueing, a name in use is refused at once instead of being granted later.
    const auto reply = m_bus.interface()->registerService(
        QString::fromLatin1(serviceName), QDBusConnectionInterface::DontQueueService,
        QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered)
        return Claim::taken;
    m_owned = true;
    m_bus.registerObject(QString::fromLatin1(objectPath), this,
                         QDBusConnection::ExportScriptableSlots);
    return Claim::owned;
}

std::optional<AppBus::Claim> AppBus::rebind(QDBusConnection bus) {
    const bool owned = m_owned;
    // Cleared before claiming, so a failed claim leaves this copy marked as not owning the name.
    m_owned = false;
    m_bus = std::move(bus);
    if (!owned)
        return std::nullopt;
    return claim();
}

bool AppBus::askToShowPanel(const QDBusConnection& bus) {
    const QDBusMessage call = QDBusMessage::createMethodCall(
        QString::fromLatin1(serviceName), QString::fromLatin1(objectPath),
        QString::fromLatin1(serviceName), QStringLiteral("ShowPanel"));
    // Blocks for up to 2000 ms; an error or a timeout gives false.
    return bus.call(call, QDBus::Block, 2000).type() == QDBusMessage::ReplyMessage;
}

void AppBus::ShowPanel() {
    if (m_showPanel)
        m_showPanel();
}

}  // namespace nocturo
