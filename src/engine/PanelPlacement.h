// Where the panel opens, and keeping it wholly on a screen.
//
// The panel opens next to the tray it was opened from. The tray sits in a bar on one edge of a
// screen, and the bar is what the screen's available area leaves out, so the click that opened
// the panel tells the edge: the strip left out that holds the click, else the screen edge nearest
// to it. The panel then sits 6 px inside the available area next to that edge, centred on the
// click along it and clear of the area's ends: below a top bar, above a bottom bar, beside a bar
// on the left or right. Without a click the host told (some send none, some send 0, 0), the
// pointer stands for it.
//
// A panel placed next to the tray keeps that place while it changes size (its content may grow
// once it is shown): above a bottom bar its bottom edge stays where it was. Whenever the window
// moves or changes size otherwise and is no longer wholly inside any screen, it goes back to where
// it last was wholly on one or, the first time, next to the tray as above.
//
// Coordinates here have their origin at the bottom left of the main screen and y growing
// upwards, so a window's top-left corner is (minimum x, maximum y) of its frame. A point names
// the pixel whose top-left corner it is, so a screen covers the points of [x, maxX) × (y, maxY]:
// the first column of a screen belongs to it, not to its neighbour on the left. The toolkit's
// adapter converts its own coordinates once, on the way in and out.
//
//   PanelPlacement placement(screens);
//   auto corner = placement.nextToTray({360, 520});   // where a 360 × 520 panel opens
//   placement.placeNextToTray(window);   // puts it there now
//   placement.attach(window);   // watches it and puts it on screen now if it is not
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "engine/platform/Subscription.h"

namespace nocturo {

struct PlacementPoint {
    double x = 0;
    double y = 0;
    bool operator==(const PlacementPoint&) const = default;
};

struct PlacementSize {
    double width = 0;
    double height = 0;
    bool operator==(const PlacementSize&) const = default;
};

struct PlacementRect {
    double x = 0;  // minimum x
    double y = 0;  // minimum y (the bottom edge)
    double width = 0;
    double height = 0;

    [[nodiscard]] double maxX() const { return x + width; }
    [[nodiscard]] double maxY() const { return y + height; }
    [[nodiscard]] bool contains(const PlacementRect& other) const;
    // Whether the pixel at `point` is inside: [x, maxX) × (y, maxY].
    [[nodiscard]] bool covers(const PlacementPoint& point) const;
    bool operator==(const PlacementRect&) const = default;
};

// The screens and the pointer.
class PlacementScreens {
public:
    struct Screen {
        PlacementRect frame;
        PlacementRect visibleFrame;  // without panels and docks
    };
    virtual ~PlacementScreens() = default;
    // Every screen, in the system's order.
    [[nodiscard]] virtual std::vector<Screen> screens() const = 0;
    // The main screen; none when there is no screen at all.
    [[nodiscard]] virtual std::optional<Screen> mainScreen() const = 0;
    // Where the pointer is.
    [[nodiscard]] virtual PlacementPoint pointer() const = 0;
    // Where the host said the tray item was clicked; none when it did not say.
    [[nodiscard]] virtual std::optional<PlacementPoint> click() const = 0;
};

// The edge of a screen that the tray's bar lies along.
enum class TrayEdge { top, bottom, left, right };

// The window being placed.
class PlacedWindow {
public:
    virtual ~PlacedWindow() = default;
    [[nodiscard]] virtual PlacementRect frame() const = 0;
    virtual void setTopLeft(PlacementPoint topLeft) = 0;
    // Calls `changed` after each move, until the subscription goes.
    [[nodiscard]] virtual std::unique_ptr<Subscription> observeMoves(
        std::function<void()> changed) = 0;
    // Calls `changed` after each change of size, until the subscription goes.
    [[nodiscard]] virtual std::unique_ptr<Subscription> observeResizes(
        std::function<void()> changed) = 0;
};

class PanelPlacement final {
public:
    // The least distance from the available area's ends along the bar.
    static constexpr double edgeMargin = 8;
    // The distance from the bar, inside the available area.
    static constexpr double barOffset = 6;
    // The panel's share that lies before the click, along the bar.
    static constexpr double centring = 0.5;

    // `screens` must outlive the placement.
    explicit PanelPlacement(const PlacementScreens& screens);
    PanelPlacement(const PanelPlacement&) = delete;
    PanelPlacement& operator=(const PanelPlacement&) = delete;

    // Watches `window` (held weakly) and places it now; the window already watched is ignored.
    void attach(const std::shared_ptr<PlacedWindow>& window);

    // Puts `window` next to the tray for its current size (see nextToTray) and keeps it there
    // through changes of size until it is moved elsewhere; nothing without a screen. Watching
    // it is `attach`'s part.
    void placeNextToTray(PlacedWindow& window);

    // The top-left corner for a window of `size` next to the tray: at the click the host told
    // when it is on a screen, else at the pointer; none without a screen. Off every screen, the
    // main one is used with its top edge.
    [[nodiscard]] std::optional<PlacementPoint> nextToTray(PlacementSize size) const;

    // The top-left corner for a window of `size` centred in the available area of the screen
    // the pointer is on (else the main one); none without a screen. For platforms where the
    // compositor, not the app, places windows: the middle of the right screen is the best guess.
    [[nodiscard]] std::optional<PlacementPoint> centredOnPointer(PlacementSize size) const;

    // The screen that covers `point`; the first in the system's order when several do.
    [[nodiscard]] std::optional<PlacementScreens::Screen> screenAt(PlacementPoint point) const;
    // The edge whose bar holds `point`: the strip of `screen` outside its available area that
    // holds the point (the nearest of two in a corner), else the nearest edge of the screen.
    static TrayEdge trayEdge(const PlacementScreens::Screen& screen, PlacementPoint point);
    // The top-left corner for a window of `size` opened at `point` from a bar on `edge` of
    // `screen`. Across the bar it keeps `barOffset` from the bar; along it, it is centred on the
    // point and kept `edgeMargin` inside the available area's ends. Where the window is longer
    // than the room along the bar, the right end, and the top, stay clear. A window taller than
    // the area below a top bar keeps its top below the bar.
    static PlacementPoint nextTo(const PlacementScreens::Screen& screen, TrayEdge edge,
                                 PlacementPoint point, PlacementSize size);

    // Where the window last was wholly on a screen.
    [[nodiscard]] const std::optional<PlacementPoint>& lastTopLeft() const { return m_lastTopLeft; }

private:
    void check();

    const PlacementScreens& m_screens;
    std::weak_ptr<PlacedWindow> m_window;
    std::vector<std::unique_ptr<Subscription>> m_observers;
    std::optional<PlacementPoint> m_lastTopLeft;
    // Where placeNextToTray put the window, and its size then; none once it moved elsewhere.
    std::optional<PlacementRect> m_placed;
    // Lets the observers notice that the placement is gone.
    std::shared_ptr<PanelPlacement*> m_self;
};

}  // namespace nocturo
