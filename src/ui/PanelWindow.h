// The window the panel lives in: a frameless, rounded window above the others that closes when
// it loses focus, on a click outside it or on Escape, placed next to the tray and kept wholly on
// a screen. While open it holds the pointer, so that a click on a bare desktop, which takes no
// focus, closes it too. It is an ordinary top-level window, not a Qt popup, so that screen
// readers list it (as "Nocturo") and so that it names no transient parent it does not have. With
// a compositor its corners are antialiased alpha; without one its shape is a window mask,
// switched as a compositor starts or stops. Where the compositor places windows (Wayland), the
// popup is an unplaced window instead: it asks for the middle of the pointer's screen and closes
// when it loses focus. Where no tray exists the same panel lives in an ordinary fixed-size window
// (`Style::window`), which closing only hides.
#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <memory>

#include "engine/PanelPlacement.h"

namespace nocturo {

class Compositing;
class PanelView;
class Theme;
class QtPlacedWindow;

class PanelWindow final : public QWidget {
    Q_OBJECT

public:
    // `popup` becomes `unplaced` on a platform where the app cannot place its windows.
    enum class Style { popup, unplaced, window };

    // `compositing` must outlive the window.
    PanelWindow(PanelView& view, const Theme& theme, const Compositing& compositing, Style style,
                QWidget* parent = nullptr);
    ~PanelWindow() override;

    // Shows the panel (refreshing what it draws), placed by `placement` when given.
    void present(PanelPlacement* placement);
    // Shows it when hidden, hides it when shown.
    void toggle(PanelPlacement* placement);
    [[nodiscard]] Style style() const { return m_style; }

    // The window as the placement sees it.
    std::shared_ptr<PlacedWindow> placed();

    // Asks again whether a compositor runs and shapes the window for it (done when shown and
    // once a second while shown).
    void followCompositing();
    // Whether the window is drawn for a compositor (alpha corners) or shaped by a mask.
    [[nodiscard]] bool drawnForCompositor() const { return m_composited; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void shape();
    // Holds the pointer while the popup is open, so that a click anywhere else reaches it and
    // closes it, also on a bare desktop, where no other window takes the focus.
    void grabPointer();

    PanelView& m_view;
    const Theme& m_theme;
    const Compositing& m_compositing;
    Style m_style;
    std::shared_ptr<QtPlacedWindow> m_placed;
    QElapsedTimer m_hiddenAt;
    QTimer m_compositingCheck;
    QTimer m_grabRetry;
    int m_grabTries = 0;
    bool m_composited = true;
};

}  // namespace nocturo
