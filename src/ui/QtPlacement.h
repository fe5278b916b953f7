// The panel placement's view of Qt: screens, the pointer and a window's frame.
//
// Qt's screen coordinates start at the top left of the virtual desktop with y growing downwards;
// the placement's start at the bottom left of the main screen with y growing upwards. This is
// the one place that converts: y_up = bottom of the primary screen − y_down.
#pragma once

#include <QPoint>
#include <QPointer>
#include <QWidget>

#include <optional>

#include "engine/PanelPlacement.h"

namespace nocturo {

class QtScreens final : public PlacementScreens {
public:
    [[nodiscard]] std::vector<Screen> screens() const override;
    [[nodiscard]] std::optional<Screen> mainScreen() const override;
    // The cursor.
    [[nodiscard]] PlacementPoint pointer() const override;
    // The last click on the tray item, unless it was at 0, 0: hosts that do not know the point
    // send that.
    [[nodiscard]] std::optional<PlacementPoint> click() const override;

    // Where the tray item was clicked, in Qt's coordinates.
    void setClickPoint(std::optional<QPoint> point) { m_click = point; }

    static PlacementRect toPlacement(const QRect& rect);
    static PlacementPoint toPlacement(const QPoint& point);
    // A top-left corner back in Qt's coordinates.
    static QPoint toQt(const PlacementPoint& topLeft);

private:
    std::optional<QPoint> m_click;
};

// A widget's top-level window, watched for moves and resizes.
class QtPlacedWindow final : public PlacedWindow {
public:
    explicit QtPlacedWindow(QWidget* window) : m_window(window) {}

    [[nodiscard]] PlacementRect frame() const override;
    void setTopLeft(PlacementPoint topLeft) override;
    std::unique_ptr<Subscription> observeMoves(std::function<void()> changed) override;
    std::unique_ptr<Subscription> observeResizes(std::function<void()> changed) override;

private:
    QPointer<QWidget> m_window;
};

}  // namespace nocturo
