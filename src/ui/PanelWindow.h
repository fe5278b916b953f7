// The window the panel lives in: a frameless, rounded, translucent popup that closes when it
// loses focus or on Escape, placed next to the tray and kept wholly on a screen. Where the
// compositor places windows (Wayland), the popup is an unplaced window instead: it asks for the
// middle of the pointer's screen and closes when it loses focus. Where no tray exists the same
// panel lives in an ordinary window (`Style::window`), which closing only hides.
#pragma once

#include <QElapsedTimer>
#include <QWidget>

#include <memory>

#include "PanelPlacement.h"

namespace nocturo {

class PanelView;
class Theme;
class QtPlacedWindow;

class PanelWindow final : public QWidget {
    Q_OBJECT

public:
    // `popup` becomes `unplaced` on a platform where the app cannot place its windows.
    enum class Style { popup, unplaced, window };

    PanelWindow(PanelView& view, const Theme& theme, Style style, QWidget* parent = nullptr);
    ~PanelWindow() override;

    // Shows the panel (refreshing what it draws), placed by `placement` when given.
    void present(PanelPlacement* placement);
    // Shows it when hidden, hides it when shown.
    void toggle(PanelPlacement* placement);
    Style style() const { return m_style; }

    // The window as the placement sees it.
    std::shared_ptr<PlacedWindow> placed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    PanelView& m_view;
    const Theme& m_theme;
    Style m_style;
    std::shared_ptr<QtPlacedWindow> m_placed;
    QElapsedTimer m_hiddenAt;
};

}  // namespace nocturo
