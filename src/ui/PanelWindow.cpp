#include "PanelWindow.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

#include "PanelView.h"
#include "QtPlacement.h"
#include "Theme.h"

namespace nocturo {

PanelWindow::PanelWindow(PanelView& view, const Theme& theme, Style style, QWidget* parent)
    : QWidget(parent), m_view(view), m_theme(theme), m_style(style) {
    setObjectName(QStringLiteral("panelWindow"));
    setWindowTitle(QStringLiteral("Nocturo"));
    // Wayland shows a popup only beside a parent window of ours, and there is none.
    if (m_style == Style::popup && QGuiApplication::platformName() == QLatin1String("wayland"))
        m_style = Style::unplaced;
    if (m_style == Style::popup) {
        // A popup, as menus are: placed where we say, closed by a click elsewhere or Escape.
        setWindowFlags(Qt::Popup | Qt::FramelessWindowHint);
        setAttribute(Qt::WA_TranslucentBackground);
    } else if (m_style == Style::unplaced) {
        // A frameless tool window that closes when it loses focus.
        setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
        setAttribute(Qt::WA_TranslucentBackground);
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(&m_view);
    connect(&m_theme, &Theme::changed, this, qOverload<>(&QWidget::update));
}

PanelWindow::~PanelWindow() {
    // The view belongs to whoever made it; it outlives this window.
    layout()->removeWidget(&m_view);
    m_view.setParent(nullptr);
}

std::shared_ptr<PlacedWindow> PanelWindow::placed() {
    if (!m_placed)
        m_placed = std::make_shared<QtPlacedWindow>(this);
    return m_placed;
}

void PanelWindow::present(PanelPlacement* placement) {
    m_view.opened();
    adjustSize();
    // Next to the tray; the placement then keeps it there, and wholly on a screen.
    const bool placing = !isVisible() && placement && m_style == Style::popup;
    if (placing)
        placement->placeNextToTray(*placed());
    if (!isVisible() && placement && m_style == Style::unplaced) {
        // Only a wish: the compositor decides, and most put a new window on the pointer's screen.
        if (auto corner = placement->centredOnPointer(
                {static_cast<double>(width()), static_cast<double>(height())})) {
            const QPoint topLeft = QtScreens::toQt(*corner);
            if (QScreen* screen = QGuiApplication::screenAt(topLeft + rect().center()))
                setScreen(screen);
            move(topLeft);
        }
    }
    show();
    // Window managers may place a new window by their own rules: put it back where it belongs.
    if (placing)
        placement->placeNextToTray(*placed());
    raise();
    activateWindow();
    if (placement && m_style == Style::popup)
        placement->attach(placed());
    m_view.timeField()->setFocus(Qt::PopupFocusReason);
}

void PanelWindow::toggle(PanelPlacement* placement) {
    // The click on the tray item that asks to close an open popup first closed it as a click
    // elsewhere; that click only ends it.
    const bool justClosed = m_hiddenAt.isValid() && m_hiddenAt.elapsed() < 400;
    if (isVisible() || (m_style != Style::window && justClosed)) {
        hide();
        m_hiddenAt.invalidate();
        return;
    }
    present(placement);
}

bool PanelWindow::event(QEvent* event) {
    if (m_style == Style::unplaced && event->type() == QEvent::WindowDeactivate)
        hide();
    return QWidget::event(event);
}

void PanelWindow::hideEvent(QHideEvent* event) {
    m_hiddenAt.start();
    QWidget::hideEvent(event);
}

void PanelWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(m_theme.separator(), 1));
    painter.setBrush(m_theme.surface());
    if (m_style != Style::window)
        painter.drawRoundedRect(box, 16, 16);
    else
        painter.fillRect(rect(), m_theme.surface());
}

void PanelWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        hide();
        return;
    }
    QWidget::keyPressEvent(event);
}

void PanelWindow::closeEvent(QCloseEvent* event) {
    // Closing only hides: the app keeps serving agents.
    event->ignore();
    hide();
}

}  // namespace nocturo
