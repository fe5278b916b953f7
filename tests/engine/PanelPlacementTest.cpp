#include "engine/PanelPlacement.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

namespace nocturo {
namespace {

class FakeScreens final : public PlacementScreens {
public:
    std::vector<Screen> all;
    std::optional<Screen> main;
    PlacementPoint mouse;
    std::optional<PlacementPoint> clickedAt;

    [[nodiscard]] std::vector<Screen> screens() const override { return all; }
    [[nodiscard]] std::optional<Screen> mainScreen() const override { return main; }
    [[nodiscard]] PlacementPoint pointer() const override { return mouse; }
    [[nodiscard]] std::optional<PlacementPoint> click() const override { return clickedAt; }
};

class FakeWindow final : public PlacedWindow {
public:
    explicit FakeWindow(PlacementRect frame) : m_frame(frame) {}

    [[nodiscard]] PlacementRect frame() const override { return m_frame; }
    void setTopLeft(PlacementPoint topLeft) override {
        m_frame.x = topLeft.x;
        m_frame.y = topLeft.y - m_frame.height;
        ++moves;
    }
    std::unique_ptr<Subscription> observeMoves(std::function<void()> changed) override {
        return add(std::move(changed));
    }
    std::unique_ptr<Subscription> observeResizes(std::function<void()> changed) override {
        return add(std::move(changed));
    }

    // What the user does: drags the window, as the toolkit would report it.
    void dragTo(double x, double y) {
        m_frame.x = x;
        m_frame.y = y;
        notify();
    }
    void notify() {
        const auto observers = m_observers;
        for (const auto& observer : observers)
            if (*observer)
                (*observer)();
    }
    // What a toolkit does when the content grows: the top-left corner stays.
    void growTo(double height) {
        const double top = m_frame.maxY();
        m_frame.height = height;
        m_frame.y = top - height;
        notify();
    }
    [[nodiscard]] PlacementPoint topLeft() const { return {m_frame.x, m_frame.maxY()}; }
    [[nodiscard]] std::size_t observerCount() const {
        std::size_t live = 0;
        for (const auto& observer : m_observers) live += *observer ? 1 : 0;
        return live;
    }
    int moves = 0;

private:
    class Registration final : public Subscription {
    public:
        explicit Registration(std::shared_ptr<std::function<void()>> slot)
            : m_slot(std::move(slot)) {}
        ~Registration() override { *m_slot = nullptr; }

    private:
        std::shared_ptr<std::function<void()>> m_slot;
    };
    std::unique_ptr<Subscription> add(std::function<void()> changed) {
        m_observers.push_back(std::make_shared<std::function<void()>>(std::move(changed)));
        return std::make_unique<Registration>(m_observers.back());
    }

    PlacementRect m_frame;
    std::vector<std::shared_ptr<std::function<void()>>> m_observers;
};

// A 1440 × 900 screen whose visible area ends at y 875 (a 25-point bar on top), and a second one
// to its right.
struct PanelPlacementTest : testing::Test {
    FakeScreens screens;
    PanelPlacement placement{screens};
    const PlacementScreens::Screen left{{0, 0, 1440, 900}, {0, 0, 1440, 875}};
    const PlacementScreens::Screen right{{1440, 0, 1920, 1080}, {1440, 0, 1920, 1055}};

    PanelPlacementTest() {
        screens.all = {left, right};
        screens.main = left;
    }
};

TEST_F(PanelPlacementTest, WindowWhollyOnTheSecondScreenStaysAndIsRemembered) {
    auto window = std::make_shared<FakeWindow>(PlacementRect{2000, 300, 360, 500});
    placement.attach(window);
    EXPECT_EQ(window->moves, 0);
    EXPECT_EQ(placement.lastTopLeft(), (PlacementPoint{2000, 800}));
}

TEST_F(PanelPlacementTest, DraggedHalfOffItGoesBackToWhereItLastWasWhollyOnAScreen) {
    auto window = std::make_shared<FakeWindow>(PlacementRect{100, 300, 360, 500});
    placement.attach(window);
    window->dragTo(200, 250);
    EXPECT_EQ(placement.lastTopLeft(), (PlacementPoint{200, 750}));
    window->dragTo(-180, 250);  // half off the left edge
    EXPECT_EQ(window->topLeft(), (PlacementPoint{200, 750}));
}

TEST_F(PanelPlacementTest, FirstTimeOffScreenItGoesUnderThePointerClearOfTheEdges) {
    struct Case {
        double pointerX;
        double expectedX;
    };
    const Case cases[] = {{500, 320}, {20, 8}, {1420, 1072}};
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.pointerX);
        PanelPlacement fresh{screens};
        screens.mouse = {cs.pointerX, 880};
        auto window = std::make_shared<FakeWindow>(PlacementRect{-1000, -1000, 360, 500});
        fresh.attach(window);
        EXPECT_EQ(window->topLeft(), (PlacementPoint{cs.expectedX, 869}));
    }
}

TEST_F(PanelPlacementTest, PointerOffEveryScreenUsesTheMainOneAndNoScreenLeavesTheWindow) {
    screens.mouse = {-5000, -5000};
    auto window = std::make_shared<FakeWindow>(PlacementRect{-1000, -1000, 360, 500});
    placement.attach(window);
    EXPECT_EQ(window->topLeft(), (PlacementPoint{8, 869}));

    screens.all.clear();
    screens.main.reset();
    PanelPlacement lonely{screens};
    auto stray = std::make_shared<FakeWindow>(PlacementRect{-1000, -1000, 360, 500});
    lonely.attach(stray);
    EXPECT_EQ(stray->moves, 0);
}

TEST_F(PanelPlacementTest, NarrowScreenLetsTheRightEdgeWin) {
    screens.all = {{{0, 0, 300, 600}, {0, 0, 300, 580}}};
    screens.mouse = {150, 500};
    EXPECT_EQ(placement.nextToTray({360, 400}), (PlacementPoint{300 - 360 - 8, 574}));
}

TEST_F(PanelPlacementTest, AttachingTheSameWindowTwiceAddsNoSecondPairOfObservers) {
    auto window = std::make_shared<FakeWindow>(PlacementRect{100, 300, 360, 500});
    placement.attach(window);
    placement.attach(window);
    EXPECT_EQ(window->observerCount(), 2u);

    auto other = std::make_shared<FakeWindow>(PlacementRect{100, 300, 360, 500});
    placement.attach(other);
    EXPECT_EQ(window->observerCount(), 0u);  // the old window is no longer watched
    EXPECT_EQ(other->observerCount(), 2u);
}

TEST_F(PanelPlacementTest, AWindowThatIsGoneIsIgnored) {
    auto window = std::make_shared<FakeWindow>(PlacementRect{100, 300, 360, 500});
    placement.attach(window);
    window.reset();
    auto next = std::make_shared<FakeWindow>(PlacementRect{100, 300, 360, 500});
    placement.attach(next);  // must not touch the destroyed one
    EXPECT_EQ(next->moves, 0);
}

const char* edgeName(TrayEdge edge) {
    switch (edge) {
        case TrayEdge::top:
            return "top";
        case TrayEdge::bottom:
            return "bottom";
        case TrayEdge::left:
            return "left";
        case TrayEdge::right:
            return "right";
    }
    return "?";
}

// One 1920 × 1080 screen, with a 40 px bar on the edge named.
PlacementScreens::Screen screenWithBar(TrayEdge edge, double x = 0) {
    const PlacementRect frame{x, 0, 1920, 1080};
    switch (edge) {
        case TrayEdge::top:
            return {frame, {x, 0, 1920, 1040}};
        case TrayEdge::bottom:
            return {frame, {x, 40, 1920, 1040}};
        case TrayEdge::left:
            return {frame, {x + 40, 0, 1880, 1080}};
        case TrayEdge::right:
            return {frame, {x, 0, 1880, 1080}};
    }
    return {frame, frame};
}

// The panel opened from a click in a bar: its edge found from the click and the available
// area, and the panel 6 px inside the area next to it, centred on the click along the bar.
TEST(PanelPlacementEdges, ThePanelOpensNextToTheBarThatWasClicked) {
    struct Case {
        const char* what;
        TrayEdge bar;
        PlacementPoint click;
        TrayEdge edge;
        PlacementPoint topLeft;  // of a 360 × 500 panel
    };
    const Case cases[] = {
        {"top bar, middle", TrayEdge::top, {1000, 1060}, TrayEdge::top, {820, 1034}},
        {"top bar, right end", TrayEdge::top, {1900, 1075}, TrayEdge::top, {1552, 1034}},
        {"bottom bar, tray at the right",
         TrayEdge::bottom,
         {1800, 20},
         TrayEdge::bottom,
         {1552, 546}},
        {"bottom bar, left end", TrayEdge::bottom, {10, 1}, TrayEdge::bottom, {8, 546}},
        {"bottom bar, its top row", TrayEdge::bottom, {900, 40}, TrayEdge::bottom, {720, 546}},
        {"left bar", TrayEdge::left, {20, 600}, TrayEdge::left, {46, 850}},
        {"left bar, near the top", TrayEdge::left, {20, 1070}, TrayEdge::left, {46, 1072}},
        {"right bar, near the bottom", TrayEdge::right, {1900, 30}, TrayEdge::right, {1514, 508}},
        // A bar the available area does not leave out (one that hides itself): the nearest edge.
        {"no strip, near the bottom", TrayEdge::top, {700, 15}, TrayEdge::bottom, {520, 506}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeScreens screens;
        screens.all = {screenWithBar(c.bar)};
        screens.main = screens.all.front();
        screens.clickedAt = c.click;
        PanelPlacement placement{screens};
        EXPECT_STREQ(edgeName(PanelPlacement::trayEdge(screens.all.front(), c.click)),
                     edgeName(c.edge));
        EXPECT_EQ(placement.nextToTray({360, 500}), c.topLeft);
    }
}

// Two screens side by side, each with a bottom bar: a point belongs to the screen that covers its
// pixel, so the first column of the right screen is the right screen's.
TEST(PanelPlacementEdges, AClickBelongsToTheScreenThatCoversItsPixel) {
    struct Case {
        PlacementPoint click;
        double screenX;          // of the screen it belongs to
        PlacementPoint topLeft;  // of a 360 × 500 panel
    };
    const Case cases[] = {
        {{1919, 20}, 0, {1552, 546}},        // the left screen's last column
        {{1920, 20}, 1920, {1928, 546}},     // the right screen's first column
        {{3839, 20}, 1920, {3472, 546}},     // the right screen's last column
        {{1920, 1080}, 1920, {1928, 1074}},  // its top row is this screen's, nearest the top
    };
    FakeScreens screens;
    screens.all = {screenWithBar(TrayEdge::bottom), screenWithBar(TrayEdge::bottom, 1920)};
    screens.main = screens.all.front();
    PanelPlacement placement{screens};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.click.x << ", " << c.click.y);
        screens.clickedAt = c.click;
        const auto screen = placement.screenAt(c.click);
        ASSERT_TRUE(screen);
        EXPECT_EQ(screen->frame.x, c.screenX);
        EXPECT_EQ(placement.nextToTray({360, 500}), c.topLeft);
    }
    EXPECT_FALSE(placement.screenAt({3840, 20}));  // past the right screen
    EXPECT_FALSE(placement.screenAt({100, 0}));    // the row below the screens
}

// A panel longer than the room the bar leaves keeps the part with its controls on screen.
TEST(PanelPlacementEdges, APanelTallerThanTheRoomStaysOnScreenTopFirst) {
    struct Case {
        const char* what;
        TrayEdge bar;
        PlacementPoint click;
        PlacementSize size;
        PlacementPoint topLeft;
    };
    const Case cases[] = {
        // Taller than the space below the click: a left bar moves it up, wholly on screen.
        {"left bar, click near the bottom", TrayEdge::left, {20, 100}, {360, 700}, {46, 708}},
        {"right bar, click near the top", TrayEdge::right, {1900, 1000}, {360, 700}, {1514, 1072}},
        // Taller than the whole area: its top stays clear of the bar and the screen's top.
        {"top bar", TrayEdge::top, {1000, 1060}, {360, 1200}, {820, 1034}},
        {"bottom bar", TrayEdge::bottom, {1000, 20}, {360, 1200}, {820, 1074}},
        {"left bar", TrayEdge::left, {20, 500}, {360, 1200}, {46, 1072}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeScreens screens;
        screens.all = {screenWithBar(c.bar)};
        screens.main = screens.all.front();
        screens.clickedAt = c.click;
        PanelPlacement placement{screens};
        EXPECT_EQ(placement.nextToTray(c.size), c.topLeft);
    }
}

// Without a click the host told, or with one on no screen, the pointer stands for it.
TEST(PanelPlacementEdges, WithoutAUsableClickThePointerStandsForIt) {
    FakeScreens screens;
    screens.all = {screenWithBar(TrayEdge::top), screenWithBar(TrayEdge::bottom, 1920)};
    screens.main = screens.all.front();
    screens.mouse = {3000, 10};  // in the right screen's bottom bar
    PanelPlacement placement{screens};
    EXPECT_EQ(placement.nextToTray({360, 500}), (PlacementPoint{2820, 546}));
    screens.clickedAt = PlacementPoint{-10, 5000};
    EXPECT_EQ(placement.nextToTray({360, 500}), (PlacementPoint{2820, 546}));
    screens.clickedAt = PlacementPoint{1000, 1060};  // a click on the left screen's top bar wins
    EXPECT_EQ(placement.nextToTray({360, 500}), (PlacementPoint{820, 1034}));
}

// The first time the window is off every screen, it goes next to the tray, with its own size.
TEST(PanelPlacementEdges, AWindowOffScreenTheFirstTimeGoesNextToTheTray) {
    FakeScreens screens;
    screens.all = {screenWithBar(TrayEdge::bottom)};
    screens.main = screens.all.front();
    screens.clickedAt = PlacementPoint{1800, 20};
    PanelPlacement placement{screens};
    auto window = std::make_shared<FakeWindow>(PlacementRect{-1000, -1000, 360, 500});
    placement.attach(window);
    EXPECT_EQ(window->topLeft(), (PlacementPoint{1552, 546}));
    EXPECT_EQ(window->frame().y, 46);  // its bottom edge 6 px above the bar
}

// Where the compositor places windows, the panel asks for the middle of the pointer's screen.
TEST(PanelPlacementEdges, CentredOnTheScreenThePointerIsOn) {
    struct Case {
        PlacementPoint pointer;
        std::optional<PlacementPoint> topLeft;  // of a 360 × 500 panel
    };
    const Case cases[] = {
        {{100, 500}, PlacementPoint{780, 770}},    // the left screen, top bar
        {{1920, 500}, PlacementPoint{2700, 810}},  // the right screen's first column
        {{-50, -50}, PlacementPoint{780, 770}},    // off every screen: the main one
    };
    FakeScreens screens;
    screens.all = {screenWithBar(TrayEdge::top), screenWithBar(TrayEdge::bottom, 1920)};
    screens.main = screens.all.front();
    screens.clickedAt = PlacementPoint{3000, 20};  // a click does not matter here
    PanelPlacement placement{screens};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pointer.x << ", " << c.pointer.y);
        screens.mouse = c.pointer;
        EXPECT_EQ(placement.centredOnPointer({360, 500}), c.topLeft);
    }
    screens.all.clear();
    screens.main.reset();
    EXPECT_EQ(placement.centredOnPointer({360, 500}), std::nullopt);
}

// Content that grows once the panel is shown must not push it into a bottom bar.
TEST(PanelPlacementEdges, APanelThatGrowsKeepsItsPlaceNextToTheTrayUntilMoved) {
    FakeScreens screens;
    screens.all = {screenWithBar(TrayEdge::bottom)};
    screens.main = screens.all.front();
    screens.clickedAt = PlacementPoint{1800, 20};
    PanelPlacement placement{screens};
    auto window = std::make_shared<FakeWindow>(PlacementRect{0, 0, 360, 500});
    placement.placeNextToTray(*window);
    placement.attach(window);
    EXPECT_EQ(window->frame().y, 46);
    window->growTo(540);
    EXPECT_EQ(window->frame().y, 46);  // the bottom edge stays 6 px above the bar
    EXPECT_EQ(window->topLeft(), (PlacementPoint{1552, 586}));

    window->dragTo(300, 200);  // moved by the person: its size is its own business now
    window->growTo(560);
    EXPECT_EQ(window->topLeft(), (PlacementPoint{300, 740}));
}

}  // namespace
}  // namespace nocturo
