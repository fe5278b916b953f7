// The tray item in the interface's own terms, whatever shows it: the icon as images (and a
// themed name for hosts that recolour their icons), the label beside it, the tooltip, the menu's
// rows, and what the person does with it. The StatusNotifierItem backend and the QSystemTrayIcon
// fallback implement it; src/app picks one and hands it to TrayApp.
//
//   host.setEvents({.activated = [&](QPoint at) { panel.toggleAt(at); }, ...});
//   host.setIcon(QStringLiteral("app.nocturo.Nocturo-symbolic"), TrayIcons::images(white));
//   host.setMenu(menuModel.items());
//   host.show();
#pragma once

#include <QImage>
#include <QPoint>
#include <QString>

#include <functional>
#include <vector>

#include "engine/TrayMenuModel.h"

namespace nocturo {

class TrayHost {
public:
    // What the person did, each called from the event loop. Points are on the screen, in Qt's
    // coordinates, as the host gave them (some hosts give 0, 0).
    struct Events {
        std::function<void(QPoint)> activated;           // the primary click
        std::function<void(QPoint)> secondaryActivated;  // usually the middle click
        std::function<void(QPoint)> contextMenu;         // a host asks for a menu of our own
        std::function<void(int id)> menuChosen;          // a row of the menu, by its id
    };

    virtual ~TrayHost() = default;

    // Where the events go from now on.
    virtual void setEvents(Events events) = 0;
    // The icon: `themedName` for hosts that look icons up and recolour symbolic ones ("" for
    // none), `images` at several sizes for the others.
    virtual void setIcon(const QString& themedName, const std::vector<QImage>& images) = 0;
    // The text beside the icon and the widest it will get; hosts without labels ignore it.
    virtual void setLabel(const QString& label, const QString& guide) = 0;
    virtual void setToolTip(const QString& sentence) = 0;
    virtual void setMenu(const std::vector<TrayMenuItem>& items) = 0;
    // Puts the item in the tray.
    virtual void show() = 0;
};

}  // namespace nocturo
