#include "platform/linux/LogindWorkspace.h"

#include <utility>

#include <QCoreApplication>
#include <QDBusMessage>

#include "platform/linux/DBusSignalSubscription.h"

namespace nocturo {

LogindWorkspace::LogindWorkspace(QDBusConnection systemBus) : m_systemBus(std::move(systemBus)) {}

std::unique_ptr<Subscription> LogindWorkspace::observeWake(std::function<void()> didWake) {
    return std::make_unique<DBusSignalSubscription>(
        m_systemBus,
        DBusSignalMatch{
            QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep")},
        [didWake = std::move(didWake)](const QDBusMessage& signal) {
            // PrepareForSleep(true) comes before sleeping, (false) after waking.
            const QList<QVariant> arguments = signal.arguments();
            if (arguments.size() == 1 && arguments[0].metaType() == QMetaType::fromType<bool>() &&
                !arguments[0].toBool())
                didWake();
        });
}

void LogindWorkspace::terminate() {
    QCoreApplication::quit();
}

}  // namespace nocturo
