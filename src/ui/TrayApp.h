// The desktop app's interface: the tray item with its countdown and menu, the panel it opens,
// the panel's placement, and the appearance it follows. Where the desktop has no tray at all,
// the panel is an ordinary window shown at launch.
//
//   TrayApp tray(parts, loop, defaults, appearance, compositing, std::move(host));   // host may be
//   null tray.start();            // the tray item appears; a click opens the panel
//   tray.showPanel();        // what a second launch asks for
#pragma once

#include <QObject>
#include <QPoint>

#include <memory>
#include <optional>

#include "engine/MenuBarLabel.h"
#include "engine/PanelModel.h"
#include "engine/PanelPlacement.h"
#include "engine/TrayColors.h"
#include "engine/TrayMenuModel.h"
#include "engine/platform/Defaults.h"
#include "engine/platform/DesktopAppearance.h"
#include "engine/platform/RunLoop.h"
#include "ui/QtPlacement.h"
#include "ui/Theme.h"
#include "ui/TrayHost.h"

namespace nocturo {

class Compositing;
class PanelView;
class PanelWindow;

class TrayApp final : public QObject {
    Q_OBJECT

public:
    // `parts` are what the panel reads and changes. `host` shows the tray item; none means
    // there is no tray. `compositing` tells how the panel's rounded window is drawn. The parts,
    // `appearance` and `compositing` must outlive this.
    TrayApp(PanelParts parts, const RunLoop& clock, Defaults& defaults,
            DesktopAppearance& appearance, const Compositing& compositing,
            std::unique_ptr<TrayHost> host);
    ~TrayApp() override;

    // Shows the tray item (or, with no tray, the panel in a window).
    void start();
    // Opens the panel at `click` (a point on screen), or where the pointer is.
    void togglePanel(std::optional<QPoint> click = std::nullopt);
    void showPanel(std::optional<QPoint> click = std::nullopt);

    [[nodiscard]] bool hasTray() const { return m_host != nullptr; }
    PanelModel& model() { return m_model; }
    PanelView& view() { return *m_view; }
    PanelWindow& window() { return *m_window; }
    [[nodiscard]] const Theme& theme() const { return m_theme; }

Q_SIGNALS:
    void quitRequested();

private:
    void render();
    void renderItem();
    void followAppearance();
    void menuChosen(int id);

    const SessionKeeper& m_session;
    DesktopAppearance& m_appearance;
    const Compositing& m_compositing;
    Theme m_theme;
    PanelModel m_model;
    TrayMenuModel m_menu{m_model};
    QtScreens m_screens;
    PanelPlacement m_placement{m_screens};
    std::unique_ptr<PanelView> m_view;
    std::unique_ptr<PanelWindow> m_window;
    std::unique_ptr<TrayHost> m_host;
    std::vector<std::unique_ptr<Subscription>> m_listening;
    std::unique_ptr<Subscription> m_appearanceListening;
    // What the item shows now, to tell the host only of changes.
    std::optional<MenuBarLabel> m_shownLabel;
    std::optional<TrayColors> m_shownColors;
};

}  // namespace nocturo
