// The tray item on trays that Qt's QSystemTrayIcon reaches (XEmbed trays): the icon, the
// sentence as its tooltip (these trays show no text beside the icon), and the menu rebuilt as a
// QMenu. A click opens the panel at the icon; a middle click toggles it.
#pragma once

#include <memory>

#include "ui/TrayHost.h"

class QMenu;
class QSystemTrayIcon;

namespace nocturo {

class SystemTrayHost final : public TrayHost {
public:
    SystemTrayHost();
    ~SystemTrayHost() override;

    // Whether a tray that QSystemTrayIcon can use is there.
    static bool available();

    void setEvents(Events events) override;
    void setIcon(const QString& themedName, const std::vector<QImage>& images) override;
    void setLabel(const QString& label, const QString& guide) override;
    void setToolTip(const QString& sentence) override;
    void setMenu(const std::vector<TrayMenuItem>& items) override;
    void show() override;

private:
    void fill(QMenu& menu, const std::vector<TrayMenuItem>& items);

    Events m_events;
    std::unique_ptr<QSystemTrayIcon> m_icon;
    std::unique_ptr<QMenu> m_menu;
    std::vector<TrayMenuItem> m_items;
};

}  // namespace nocturo
