/*
 * Works out where a window goes beside the bar that holds the tray, and brings a watched window
 * back when it leaves the screens. attach() subscribes to moves and resizes, and each report ends
 * in check(), which compares the frame with two remembered places: m_placed, set by
 * placeNextToTray(), and m_lastTopLeft, set by check() itself. The geometry runs one way:
 * nextToTray() picks a point and a screen, trayEdge() turns them into an edge, and nextTo() turns
 * the edge into a top-left corner.
 */
#include "engine/PanelPlacement.h"

#include <algorithm>
#include <iterator>

namespace nocturo {

bool PlacementRect::contains(const PlacementRect& other) const {
    // All four sides are inclusive, so a frame flush with the screen's edge is inside, while one
    // that spans two screens is inside neither.
    return other.x >= x && other.y >= y && other.maxX() <= maxX() && other.maxY() <= maxY();
}

bool PlacementRect::covers(const PlacementPoint& point) const {
    // The open side is the bottom one: where two stacked screens meet at y = 900, the point y =
    // 900 belongs to the lower screen only.
    return point.x >= x && point.x < maxX() && point.y > y && point.y <= maxY();
}

PanelPlacement::PanelPlacement(const PlacementScreens& screens)
    : m_screens(screens), m_self(std::make_shared<PanelPlacement*>(this)) {}

void PanelPlacement::attach(const std::shared_ptr<PlacedWindow>& window) {
    if (!window || window == m_window.lock())
        return;
    // The old subscriptions go before the window is replaced, so the old window's reports stop
    // here. m_placed stays, so a window placed before it was attached is still recognised by the
    // check() below.
    m_observers.clear();
    m_window = window;
    std::weak_ptr<PanelPlacement*> self = m_self;
    auto onChange = [self] {
        if (auto alive = self.lock())
            (*alive)->check();
    };
    m_observers.push_back(window->observeMoves(onChange));
    m_observers.push_back(window->observeResizes(onChange));
    check();
}

void PanelPlacement::check() {
    const std::shared_ptr<PlacedWindow> window = m_window.lock();
    if (!window)
        return;
    PlacementRect frame = window->frame();
    // A resize that kept the top-left corner is placed again for the new size. With a bottom bar
    // up to y = 40, a height of 300 puts the top at 346; grown to 400, the top becomes 446 and the
    // bottom edge is at 46 again.
    if (m_placed) {
        const bool stayed = frame.x == m_placed->x && frame.maxY() == m_placed->maxY();
        const bool resized = frame.width != m_placed->width || frame.height != m_placed->height;
        if (stayed && resized) {
            placeNextToTray(*window);
            frame = window->frame();
        } else if (!stayed) {
            // Forgotten once moved, so later changes of size do not pull the window back to the
            // tray.
            m_placed.reset();
        }
    }
    const auto screens = m_screens.screens();
    // Tested against the full frame, not the available area: a window that overlaps a bar still
    // counts as on screen.
    const bool onScreen = std::any_of(screens.begin(), screens.end(), [&](const auto& screen) {
        return screen.frame.contains(frame);
    });
    if (onScreen) {
        m_lastTopLeft = PlacementPoint{frame.x, frame.maxY()};
        return;
    }
    if (m_lastTopLeft) {
        window->setTopLeft(*m_lastTopLeft);
        return;
    }
    // Only the corner is used here and m_placed stays empty, so this move does not tie later
    // resizes to the tray.
    if (auto corner = nextToTray({frame.width, frame.height}))
        window->setTopLeft(*corner);
}

void PanelPlacement::placeNextToTray(PlacedWindow& window) {
    const PlacementRect frame = window.frame();
    const auto corner = nextToTray({frame.width, frame.height});
    if (!corner)
        return;
    // Remembered first: the move reports back to check() at once on some toolkits.
    m_placed = PlacementRect{corner->x, corner->y - frame.height, frame.width, frame.height};
    if (corner->x != frame.x || corner->y != frame.maxY())
        window.setTopLeft(*corner);
}

std::optional<PlacementScreens::Screen> PanelPlacement::screenAt(PlacementPoint point) const {
    for (const auto& candidate : m_screens.screens()) {
        if (candidate.frame.covers(point))
            return candidate;
    }
    return std::nullopt;
}

std::optional<PlacementPoint> PanelPlacement::nextToTray(PlacementSize size) const {
    std::optional<PlacementPoint> at = m_screens.click();
    std::optional<PlacementScreens::Screen> screen;
    if (at)
        screen = screenAt(*at);
    // The pointer replaces the point as well as the screen, so `at` has a value on each path
    // below, even when no screen covers it.
    if (!screen) {
        at = m_screens.pointer();
        screen = screenAt(*at);
    }
    if (screen)
        return nextTo(*screen, trayEdge(*screen, *at), *at, size);
    // Off every screen: below the main screen's top, as a top bar's panel opens.
    screen = m_screens.mainScreen();
    if (!screen)
        return std::nullopt;
    return nextTo(*screen, TrayEdge::top, *at, size);
}

std::optional<PlacementPoint> PanelPlacement::centredOnPointer(PlacementSize size) const {
    std::optional<PlacementScreens::Screen> screen = screenAt(m_screens.pointer());
    if (!screen)
        screen = m_screens.mainScreen();
    if (!screen)
        return std::nullopt;
    const PlacementRect& v = screen->visibleFrame;
    // The spare height is split evenly: in an area from 0 to 1000, a window 400 high gets its top
    // at 700 and its bottom at 300.
    return PlacementPoint{v.x + (v.width - size.width) / 2,
                          v.maxY() - (v.height - size.height) / 2};
}

TrayEdge PanelPlacement::trayEdge(const PlacementScreens::Screen& screen, PlacementPoint point) {
    const PlacementRect& f = screen.frame;
    const PlacementRect& v = screen.visibleFrame;
    struct Side {
        TrayEdge edge;
        bool inStrip;     // the point lies in the strip the available area leaves out here
        double distance;  // from the screen's edge
    };
    // The order settles ties, since only a strictly smaller distance replaces the side found so
    // far: top, bottom, left, right.
    const Side sides[] = {
        {TrayEdge::top, point.y > v.maxY(), f.maxY() - point.y},
        {TrayEdge::bottom, point.y <= v.y, point.y - f.y},
        {TrayEdge::left, point.x < v.x, point.x - f.x},
        {TrayEdge::right, point.x >= v.maxX(), f.maxX() - point.x},
    };
    const bool inAnyStrip =
        std::any_of(std::begin(sides), std::end(sides), [](const Side& s) { return s.inStrip; });
    const Side* nearest = nullptr;
    for (const Side& side : sides) {
        // Sides without the point in their strip drop out if another side has it. With a 30 px top
        // bar and a 60 px left bar on a 1920 × 1080 screen, (50, 1070) is in both strips, and top
        // wins with 10 against 50.
        if (inAnyStrip && !side.inStrip)
            continue;
        if (nearest == nullptr || side.distance < nearest->distance)
            nearest = &side;
    }
    // Never null: with no strip hit no side is skipped, and otherwise at least one side remains.
    return nearest->edge;
}

PlacementPoint PanelPlacement::nextTo(const PlacementScreens::Screen& screen, TrayEdge edge,
                                      PlacementPoint point, PlacementSize size) {
    const PlacementRect& v = screen.visibleFrame;
    // Along a bar on the top or bottom: centred on the point, the right end applied last so that
    // it wins on a narrow screen.
    const auto alongX = [&] {
        // For x = 1900, a width of 360 and an area from 0 to 1920, this gives 1720, which the last
        // step pulls back to 1552.
        double x = point.x - centring * size.width;
        x = std::max(x, v.x + edgeMargin);
        return std::min(x, v.maxX() - size.width - edgeMargin);
    };
    // Along a bar on the left or right (the top edge's y): the top applied last.
    const auto alongY = [&] {
        double top = point.y + centring * size.height;
        // The height is added because this is the top edge: the margin is meant for the window's
        // bottom.
        top = std::max(top, v.y + edgeMargin + size.height);
        return std::min(top, v.maxY() - edgeMargin);
    };
    switch (edge) {
        case TrayEdge::top:
            return {alongX(), v.maxY() - barOffset};
        case TrayEdge::bottom:
            // A window taller than the area keeps its top on screen.
            return {alongX(), std::min(v.y + barOffset + size.height, v.maxY() - barOffset)};
        case TrayEdge::left:
            return {v.x + barOffset, alongY()};
        case TrayEdge::right:
            return {v.maxX() - barOffset - size.width, alongY()};
    }
    return {alongX(), v.maxY() - barOffset};
}

}  // namespace nocturo
