/*
 * Translates between Qt's screen geometry and the placement's upward y axis, and wraps a widget as
 * a window that the placement can read, move and watch. The conversions go through the bottom edge
 * of the primary screen, read anew on each call, so a changed screen layout counts from the next
 * conversion. Moves and resizes are reported through an event filter that lasts as long as its
 * subscription.
 */
#include "ui/QtPlacement.h"

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>

namespace nocturo {
namespace {

// Adds y and height because QRect::bottom() is one pixel short of the edge. Without a primary
// screen this is 0, and a conversion then only flips the sign of y.
int primaryBottom() {
    const QScreen* primary = QGuiApplication::primaryScreen();
    return primary ? primary->geometry().y() + primary->geometry().height() : 0;
}

PlacementScreens::Screen screenOf(const QScreen* screen) {
    return {QtScreens::toPlacement(screen->geometry()),
            QtScreens::toPlacement(screen->availableGeometry())};
}

// Calls its function after the watched widget moved or changed size.
class EventWatch final : public QObject, public Subscription {
public:
    EventWatch(QWidget* widget, QEvent::Type type, std::function<void()> changed)
        : m_type(type), m_changed(std::move(changed)) {
        // The filter runs before the widget's own handler. Destroying this object removes it,
        // which ends the watch.
        widget->installEventFilter(this);
    }

    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == m_type)
            m_changed();
        // False lets the event go on to the widget.
        return false;
    }

private:
    QEvent::Type m_type;
    std::function<void()> m_changed;
};

}  // namespace

// The resulting y is the lower edge: with the primary bottom at 1080, a rectangle at y 100 and 300
// high gets 1080 − 400 = 680.
PlacementRect QtScreens::toPlacement(const QRect& rect) {
    const int bottom = primaryBottom();
    return {static_cast<double>(rect.x()), static_cast<double>(bottom - (rect.y() + rect.height())),
            static_cast<double>(rect.width()), static_cast<double>(rect.height())};
}

PlacementPoint QtScreens::toPlacement(const QPoint& point) {
    return {static_cast<double>(point.x()), static_cast<double>(primaryBottom() - point.y())};
}

QPoint QtScreens::toQt(const PlacementPoint& topLeft) {
    return {qRound(topLeft.x), qRound(primaryBottom() - topLeft.y)};
}

std::vector<PlacementScreens::Screen> QtScreens::screens() const {
    std::vector<Screen> all;
    for (const QScreen* screen : QGuiApplication::screens()) all.push_back(screenOf(screen));
    return all;
}

std::optional<PlacementScreens::Screen> QtScreens::mainScreen() const {
    if (const QScreen* primary = QGuiApplication::primaryScreen())
        return screenOf(primary);
    return std::nullopt;
}

PlacementPoint QtScreens::pointer() const {
    return toPlacement(QCursor::pos());
}

std::optional<PlacementPoint> QtScreens::click() const {
    if (!m_click || m_click->isNull())
        return std::nullopt;
    return toPlacement(*m_click);
}

// The QPointer turns null once the widget is destroyed, so an object held longer reports an empty
// frame, ignores moves and returns null subscriptions.
PlacementRect QtPlacedWindow::frame() const {
    if (!m_window)
        return {};
    return QtScreens::toPlacement(m_window->frameGeometry());
}

void QtPlacedWindow::setTopLeft(PlacementPoint topLeft) {
    if (m_window)
        m_window->move(QtScreens::toQt(topLeft));
}

std::unique_ptr<Subscription> QtPlacedWindow::observeMoves(std::function<void()> changed) {
    if (!m_window)
        return nullptr;
    return std::make_unique<EventWatch>(m_window, QEvent::Move, std::move(changed));
}

std::unique_ptr<Subscription> QtPlacedWindow::observeResizes(std::function<void()> changed) {
    if (!m_window)
        return nullptr;
    return std::make_unique<EventWatch>(m_window, QEvent::Resize, std::move(changed));
}

}  // namespace nocturo
