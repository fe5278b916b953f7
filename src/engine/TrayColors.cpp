/*
 * Picks the tray glyph's colours from the desktop's appearance facts and measures the contrast of
 * two colours. Each darkness answer takes the first fact that is known and ends at the palette,
 * which always has a value.
 */
#include "engine/TrayColors.h"

#include <algorithm>
#include <cmath>

namespace nocturo {
namespace {

double linear(std::uint8_t channel) {
    const double c = channel / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double luminance(Rgb color) {
    return 0.2126 * linear(color.red) + 0.7152 * linear(color.green) + 0.0722 * linear(color.blue);
}

}  // namespace

bool TrayColors::barIsDark(const AppearanceFacts& facts) {
    switch (facts.desktop) {
        case DesktopKind::gnome:
            return true;
        case DesktopKind::kde:
            // KDE's own scheme goes before the portal here, the reverse of the order below.
            return facts.desktopDark.value_or(facts.portalDark.value_or(facts.paletteDark));
        case DesktopKind::xfce:
        case DesktopKind::other:
            break;
    }
    return facts.portalDark.value_or(facts.desktopDark.value_or(facts.paletteDark));
}

TrayColors TrayColors::forBar(const AppearanceFacts& facts) {
    const bool dark = barIsDark(facts);
    return {dark, dark ? lightGlyph : darkGlyph, onGreen};
}

bool TrayColors::windowsAreDark(const AppearanceFacts& facts) {
    return facts.portalDark.value_or(facts.desktopDark.value_or(facts.paletteDark));
}

double TrayColors::contrast(Rgb a, Rgb b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    // The 0.05 keeps black from dividing by zero: white on black gives 1.05 / 0.05 = 21. Swapping
    // the colours changes nothing.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace nocturo
