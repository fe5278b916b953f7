#include "ui/PanelWindow.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include <optional>

#include "engine/platform/Compositing.h"
#include "ui/Controls.h"
#include "ui/PanelView.h"
#include "ui/QtPlacement.h"
#include "ui/Theme.h"

namespace nocturo {

namespace {

constexpr qreal cornerRadius = 16;

// The rounded outline as a region of whole pixels, for the window's shape.
QRegion roundedRegion(const QSize& size) {
    QPainterPath path;
    path.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(size)), cornerRadius, cornerRadius);
    return QRegion(path.toFillPolygon().toPolygon(), Qt::WindingFill);
}

}  // namespace

PanelWindow::PanelWindow(PanelView& view, const Theme& theme, const Compositing& compositing,
                         Style style, QWidget* parent)
    : QWidget(parent), m_view(view), m_theme(theme), m_compositing(compositing), m_style(style) {
    setObjectName(QStringLiteral("panelWindow"));
    setWindowTitle(QStringLiteral("Nocturo"));
    describeAs(this, QAccessible::Window);
    // Wayland shows a popup only beside a parent window of ours, and there is none.
    if (m_style == Style::popup && QGuiApplication::platformName() == QLatin1String("wayland"))
        m_style = Style::unplaced;
    if (m_style == Style::unplaced) {
        // A frameless tool window, placed by the compositor, that closes when it loses focus.
        setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
        setAttribute(Qt::WA_TranslucentBackground);
    } else if (m_style == Style::popup) {
        // Closed by Escape or by losing the focus (a click elsewhere), as a menu is; a normal
        // window's type, so that it is transient for nothing and listed to screen readers.
        setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        setAttribute(Qt::WA_TranslucentBackground);
        // A small utility window to X11 window managers and task lists, which then list no
        // entry for it. Qt hands the type to a native window that exists: made here, unmapped.
        create();
        setAttribute(Qt::WA_X11NetWmWindowTypeUtility);
        m_compositingCheck.setInterval(1000);
        connect(&m_compositingCheck, &QTimer::timeout, this, &PanelWindow::followCompositing);
        // The tray host may still hold the pointer from the click that opened the panel.
        m_grabRetry.setInterval(100);
        m_grabRetry.setSingleShot(true);
        connect(&m_grabRetry, &QTimer::timeout, this, &PanelWindow::grabPointer);
    } else {
        // Fixed in size: said in full, or Qt adds a maximise button.
        setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                       Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint);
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
    if (m_style != Style::window && event->type() == QEvent::WindowDeactivate)
        hide();
    if (m_style == Style::popup && event->type() == QEvent::WindowActivate) {
        m_grabTries = 0;
        grabPointer();
    }
    return QWidget::event(event);
}

void PanelWindow::grabPointer() {
    constexpr int tries = 10;
    if (!isVisible() || !windowHandle())
        return;
    if (windowHandle()->setMouseGrabEnabled(true))
        return;
    // Platforms without grabs (Wayland, offscreen) refuse every time; the focus rule remains.
    if (++m_grabTries < tries)
        m_grabRetry.start();
}

void PanelWindow::mousePressEvent(QMouseEvent* event) {
    // With the pointer held, a click elsewhere on the screen arrives here, outside the window.
    if (m_style != Style::window && !rect().contains(event->position().toPoint())) {
        hide();
        return;
    }
    QWidget::mousePressEvent(event);
}

void PanelWindow::showEvent(QShowEvent* event) {
    if (m_style == Style::popup) {
        followCompositing();
        m_compositingCheck.start();
    }
    QWidget::showEvent(event);
}

void PanelWindow::hideEvent(QHideEvent* event) {
    m_hiddenAt.start();
    m_compositingCheck.stop();
    m_grabRetry.stop();
    if (windowHandle())
        windowHandle()->setMouseGrabEnabled(false);
    QWidget::hideEvent(event);
}

void PanelWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    shape();
}

void PanelWindow::followCompositing() {
    const bool composited = m_compositing.active();
    if (composited == m_composited)
        return;
    m_composited = composited;
    shape();
    update();
}

void PanelWindow::shape() {
    if (m_style != Style::popup)
        return;
    if (m_composited)
        clearMask();
    else
        setMask(roundedRegion(size()));
}

void PanelWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (m_style == Style::window) {
        painter.fillRect(rect(), m_theme.surface());
        return;
    }
    if (!m_composited) {
        // The mask cuts the corners; inside it every pixel is opaque.
        painter.fillRect(rect(), m_theme.surface());
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(m_theme.separator(), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius,
                                cornerRadius);
        return;
    }
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(m_theme.separator(), 1));
    painter.setBrush(m_theme.surface());
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius,
                            cornerRadius);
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
