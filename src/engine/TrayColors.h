// The colours of the tray glyph, chosen for the bar it sits on: a light glyph on a dark bar and
// a dark one on a light bar while nothing runs, and one green while a session runs that keeps
// at least 3:1 against either kind of bar, so that a wrong guess about the bar still leaves the
// glyph readable. Pure functions of the desktop's appearance facts.
//
//   const TrayColors colors = TrayColors::forBar(appearance.facts());
//   draw(colors.on ? ... );      // colors.darkBar: GNOME's top bar is dark in both schemes
#pragma once

#include <cstdint>

#include "engine/platform/DesktopAppearance.h"

namespace nocturo {

// An sRGB colour, 8 bits a channel, opaque.
struct Rgb {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    bool operator==(const Rgb&) const = default;
};

struct TrayColors {
    bool darkBar = false;
    Rgb off;  // the glyph while nothing runs
    Rgb on;   // the glyph while a session runs
    bool operator==(const TrayColors&) const = default;

    static constexpr Rgb lightGlyph{0xF6, 0xF5, 0xF4};
    static constexpr Rgb darkGlyph{0x23, 0x26, 0x29};
    static constexpr Rgb onGreen{0x4D, 0x94, 0x1F};

    // Whether the bar is dark: GNOME Shell's top bar is dark in every scheme; KDE's panel
    // follows its colour scheme; elsewhere the portal's wish, the desktop's scheme, then the
    // palette.
    static bool barIsDark(const AppearanceFacts& facts);
    static TrayColors forBar(const AppearanceFacts& facts);
    // Whether the app's own windows take the dark appearance: the portal, the desktop's
    // scheme, then the palette.
    static bool windowsAreDark(const AppearanceFacts& facts);

    // The WCAG contrast ratio of two colours, from 1 to 21.
    static double contrast(Rgb a, Rgb b);
};

}  // namespace nocturo
