/*
 * Checks how the tray's colours are chosen from facts about the desktop. forBar() decides whether
 * the bar is dark and picks the glyph colours, while windowsAreDark() judges the windows from the
 * same facts and may answer differently. The second test measures the chosen glyphs against real
 * bar colours with contrast(), so it depends on the formula that the last test pins down.
 */
#include "engine/TrayColors.h"

#include <gtest/gtest.h>

#include <optional>

namespace nocturo {
namespace {

using Kind = DesktopKind;
// Unknown is a third answer beside true and false: it passes the decision to the next source,
// where false would settle it.
constexpr std::optional<bool> none = std::nullopt;

TEST(TrayColorsTest, TheBarIsJudgedFromWhatTheDesktopTells) {
    struct Case {
        const char* what;
        // The rows fill this by position: desktop kind, the portal's scheme, Plasma's colour
        // scheme, then whether the palette is dark.
        AppearanceFacts facts;
        bool darkBar;
        bool darkWindows;
    };
    // The bar and the windows are expected separately. Where Plasma's scheme says dark and the
    // portal says light, the bar follows the scheme and the windows follow the portal, giving true
    // and false.
    const Case cases[] = {
        // GNOME's top bar is dark whatever the scheme asks for.
        {"gnome, light scheme", {Kind::gnome, false, none, false}, true, false},
        {"gnome, dark scheme", {Kind::gnome, true, none, true}, true, true},
        {"gnome, nothing known", {Kind::gnome, none, none, false}, true, false},
        // Plasma's panel follows its colour scheme, even against the portal.
        {"kde, Breeze", {Kind::kde, none, false, false}, false, false},
        {"kde, Breeze Dark", {Kind::kde, none, true, false}, true, true},
        {"kde, scheme and portal disagree", {Kind::kde, false, true, false}, true, false},
        {"kde, only the portal", {Kind::kde, true, none, false}, true, true},
        {"kde, only the palette", {Kind::kde, none, none, true}, true, true},
        // Elsewhere the portal, then the palette.
        {"xfce, portal dark", {Kind::xfce, true, none, false}, true, true},
        {"xfce, portal light over a dark palette", {Kind::xfce, false, none, true}, false, false},
        {"xfce, palette only", {Kind::xfce, none, none, true}, true, true},
        {"other, nothing known", {Kind::other, none, none, false}, false, false},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.what);
        const TrayColors colors = TrayColors::forBar(cs.facts);
        EXPECT_EQ(colors.darkBar, cs.darkBar);
        // The idle glyph is the opposite of the bar, light on dark and dark on light, whereas the
        // "on" colour ignores the bar.
        EXPECT_EQ(colors.off, cs.darkBar ? TrayColors::lightGlyph : TrayColors::darkGlyph);
        EXPECT_EQ(colors.on, TrayColors::onGreen);
        EXPECT_EQ(TrayColors::windowsAreDark(cs.facts), cs.darkWindows);
    }
}

TEST(TrayColorsTest, EveryGlyphStandsOutOnTheBarsItIsDrawnFor) {
    struct Bar {
        const char* name;
        Rgb color;
        bool dark;
    };
    const Bar bars[] = {
        {"GNOME top bar", {0x00, 0x00, 0x00}, true},
        {"Breeze Dark panel", {0x31, 0x36, 0x3B}, true},
        {"Adwaita dark", {0x30, 0x30, 0x30}, true},
        {"Tango dark", {0x2E, 0x34, 0x36}, true},
        {"white", {0xFF, 0xFF, 0xFF}, false},
        {"Breeze panel", {0xEF, 0xF0, 0xF1}, false},
        {"Adwaita light", {0xF6, 0xF5, 0xF4}, false},
    };
    for (const Bar& bar : bars) {
        SCOPED_TRACE(bar.name);
        // A known Plasma scheme decides the bar outright, so kde is used for each row, GNOME's
        // included, to force the wanted darkness.
        const AppearanceFacts facts{Kind::kde, std::nullopt, bar.dark, false};
        const TrayColors colors = TrayColors::forBar(facts);
        // 4.5 is the WCAG AA minimum for normal text, and the 3.0 below is its minimum for
        // graphics.
        EXPECT_GE(TrayColors::contrast(colors.off, bar.color), 4.5);
        // One green for every bar: a wrong guess about the bar still leaves it readable.
        EXPECT_GE(TrayColors::contrast(colors.on, bar.color), 3.0);
    }
}

TEST(TrayColorsTest, ContrastFollowsTheWcagFormula) {
    // Black on white gives (1 + 0.05) / (0 + 0.05) = 21, the largest ratio possible. Swapping the
    // colours must not change it, and a colour against itself gives 1.
    EXPECT_DOUBLE_EQ(TrayColors::contrast({0, 0, 0}, {255, 255, 255}), 21.0);
    EXPECT_DOUBLE_EQ(TrayColors::contrast({255, 255, 255}, {0, 0, 0}), 21.0);
    EXPECT_DOUBLE_EQ(TrayColors::contrast({0x4D, 0x94, 0x1F}, {0x4D, 0x94, 0x1F}), 1.0);
    // The old "on" green of the dark appearance on a white bar: unreadable.
    EXPECT_NEAR(TrayColors::contrast({0x9E, 0xDE, 0x4D}, {255, 255, 255}), 1.6, 0.05);
}

}  // namespace
}  // namespace nocturo
