// The desktop app's interface: the tray item with its countdown, the panel it opens, the panel's
// placement, and the appearance it follows. Where the desktop has no tray at all, the panel is
// an ordinary window shown at launch.
//
//   TrayApp tray(controller, loop, defaults, sessionBus);
//   tray.start();            // the tray item appears; a click opens the panel
//   tray.showPanel();        // what a second launch asks for
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QPoint>

#include <memory>
#include <optional>

#include "AwakeController.h"
#include "Defaults.h"
#include "MenuBarLabel.h"
#include "PanelModel.h"
#include "PanelPlacement.h"
#include "QtPlacement.h"
#include "RunLoop.h"
#include "Theme.h"

class QSystemTrayIcon;

namespace nocturo {
class StatusNotifierItem;
}

namespace nocturo {

class Compositing;
class PanelView;
class PanelWindow;
class DesktopAppearance;

class TrayApp final : public QObject {
    Q_OBJECT

public:
    enum class Host { statusNotifier, systemTray, none };

    // `compositing` tells how the panel's rounded window is drawn; all must outlive the app.
    TrayApp(AwakeController& controller, const RunLoop& clock, Defaults& defaults,
            QDBusConnection sessionBus, const Compositing& compositing);
    ~TrayApp() override;

    // Shows the tray item (or, with no tray, the panel in a window).
    void start();
    // Opens the panel at `click` (a point on screen), or where the pointer is.
    void togglePanel(std::optional<QPoint> click = std::nullopt);
    void showPanel(std::optional<QPoint> click = std::nullopt);

    // The session bus came back on a new connection: the item and the appearance move there.
    void useSessionBus(QDBusConnection sessionBus);

    Host host() const { return m_host; }
    PanelModel& model() { return m_model; }
    PanelView& view() { return *m_view; }
    PanelWindow& window() { return *m_window; }
    const Theme& theme() const { return m_theme; }

Q_SIGNALS:
    void quitRequested();

private:
    void makeItem();
    void renderLabel();

    AwakeController& m_controller;
    QDBusConnection m_bus;
    const Compositing& m_compositing;
    Theme m_theme;
    PanelModel m_model;
    QtScreens m_screens;
    PanelPlacement m_placement{m_screens};
    std::unique_ptr<PanelView> m_view;
    std::unique_ptr<PanelWindow> m_window;
    std::unique_ptr<DesktopAppearance> m_appearance;
    std::unique_ptr<StatusNotifierItem> m_item;
    std::unique_ptr<QSystemTrayIcon> m_systemTray;
    std::vector<std::unique_ptr<Subscription>> m_listening;
    std::optional<MenuBarLabel> m_shownLabel;
    Host m_host = Host::none;
};

}  // namespace nocturo
