// Who owns a few well-known names on one bus, kept current by the bus's NameOwnerChanged signal.
//
// Knowing the owner lets a caller skip a service that is not there without asking it, and tells
// it when a service restarted: the name then gets a new unique owner, and every inhibition the
// old one held is gone.
//
//   BusNameOwners owners(QDBusConnection::sessionBus(), {"org.gnome.SessionManager"},
//                        std::chrono::milliseconds(500),
//                        [](const QString& name, const QString& before, const QString& now) {});
//   if (!owners.owner("org.gnome.SessionManager").isEmpty()) ...
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QString>
#include <QStringList>

#include "platform/linux/PendingReplies.h"

namespace nocturo {

class BusNameOwners final {
public:
    // Called on the main thread when `name` passes from `before` to `now` (either may be empty).
    using Changed =
        std::function<void(const QString& name, const QString& before, const QString& now)>;

    // Asks the bus for the owners of `names`, waiting at most `wait` (the bus itself answers),
    // then follows their changes.
    BusNameOwners(QDBusConnection bus, const QStringList& names, std::chrono::milliseconds wait,
                  Changed changed);

    BusNameOwners(const BusNameOwners&) = delete;
    BusNameOwners& operator=(const BusNameOwners&) = delete;

    // The unique name (":1.42") that owns `name` now; empty when none does or it is not known.
    [[nodiscard]] QString owner(const QString& name) const;

private:
    void ownerChanged(const QString& name, const QString& before, const QString& now);

    QDBusConnection m_bus;
    Changed m_changed;
    std::map<QString, QString> m_owners;
    // Names whose change was seen: a late first answer must not undo it.
    std::map<QString, bool> m_changedSinceAsked;
    std::unique_ptr<QDBusServiceWatcher> m_watcher;
    // Last: its late callbacks touch the members above.
    PendingReplies m_replies;
};

}  // namespace nocturo
