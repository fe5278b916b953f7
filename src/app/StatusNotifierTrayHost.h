// The tray item as a StatusNotifierItem: TrayApp's tray host on desktops whose tray speaks
// org.kde.StatusNotifierItem (GNOME with AppIndicator, Plasma, XFCE, most others). It keeps what
// it was last told, so that after the session bus connection was made anew, rebind() puts the
// same item, with the same icon, texts and menu, on the new connection.
//
//   auto host = std::make_unique<StatusNotifierTrayHost>(sessionBus, log, themePath);
//   TrayApp tray(parts, loop, defaults, appearance, compositing, std::move(host));
//   ...
//   sniHost.rebind(newSessionBus);      // after a reconnect
#pragma once

#include <QDBusConnection>
#include <QImage>
#include <QString>

#include <memory>
#include <vector>

#include "engine/platform/Log.h"
#include "platform/linux/StatusNotifierItem.h"
#include "ui/TrayHost.h"

namespace nocturo {

class StatusNotifierTrayHost final : public TrayHost {
public:
    // `iconThemePath`: the bundle's icon folder, where hosts find the symbolic icon of a bundle
    // that is not installed ("" for none). `log` must outlive the host.
    StatusNotifierTrayHost(QDBusConnection bus, Log& log, QString iconThemePath);
    ~StatusNotifierTrayHost() override;

    void setEvents(Events events) override;
    void setIcon(const QString& themedName, const std::vector<QImage>& images) override;
    void setLabel(const QString& label, const QString& guide) override;
    void setToolTip(const QString& sentence) override;
    void setMenu(const std::vector<TrayMenuItem>& items) override;
    void show() override;

    // Withdraws the item from the old connection and registers it anew on `bus`.
    void rebind(QDBusConnection bus);

private:
    void build(QDBusConnection bus);

    Log& m_log;
    QString m_iconThemePath;
    Events m_events;
    std::unique_ptr<StatusNotifierItem> m_item;
    // What the item was told, for a rebind.
    QString m_themedName;
    std::vector<QImage> m_images;
    QString m_label;
    QString m_guide;
    QString m_toolTip;
    std::vector<TrayMenuItem> m_menu;
};

}  // namespace nocturo
