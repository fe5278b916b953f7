/*
 * Holds one flag, dark or light, and works out each colour from it when asked, so nothing is
 * cached and a view that repaints after `changed` gets the new appearance. The static functions
 * measure colours by luminance and contrast ratio, and `contrastPairs()` gathers the combinations
 * to measure with their least ratios. Changing a colour therefore affects every pair that names
 * it, directly or through a colour derived from it.
 */
#include "ui/Theme.h"

#include <algorithm>
#include <cmath>

namespace nocturo {

Theme::Theme(bool dark, QObject* parent) : QObject(parent), m_dark(dark) {}

void Theme::setDark(bool dark) {
    if (dark == m_dark)
        return;
    m_dark = dark;
    // Emitted after the flag is set, so that slots already read the new colours.
    Q_EMIT changed();
}

QColor Theme::rgb(double red, double green, double blue) {
    return QColor::fromRgbF(static_cast<float>(red), static_cast<float>(green),
                            static_cast<float>(blue), 1.0f);
}

// HSL lightness is the mean of the largest and smallest channel: (36, 36, 40) gives 38 / 255,
// about 0.15, which is dark. Exactly 0.5 counts as light.
bool Theme::isDarkWindow(const QColor& window) {
    return window.lightnessF() < 0.5;
}

// Undoes the sRGB transfer curve for each channel, then weights them by the eye's sensitivity. The
// weights add up to 1, so white gives 1 and black 0. Alpha is ignored, which is why the colours
// must be opaque.
double Theme::luminance(const QColor& color) {
    auto linear = [](double c) {
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    const QColor c = color.toRgb();
    return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}

// The order of the arguments does not matter. The 0.05 keeps the divisor above zero: white on
// black gives 1.05 / 0.05 = 21, and two equal colours give 1.
double Theme::contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor Theme::noxa() const {
    return m_dark ? rgb(0.62, 0.87, 0.30) : rgb(0.30, 0.55, 0.12);
}

QColor Theme::noxaText() const {
    // The light green is 3.3:1 on a control: enough for the glyph, not for a label.
    return m_dark ? noxa() : QColor(56, 102, 22);
}

QColor Theme::grave() const {
    return m_dark ? rgb(0.66, 0.53, 0.95) : rgb(0.42, 0.28, 0.70);
}

// Each appearance moves away from `onGrave()`, lighter under the deep violet text and darker under
// the white, so hovering does not cost legibility.
QColor Theme::graveHover() const {
    return m_dark ? grave().lighter(108) : grave().darker(112);
}

QColor Theme::onGrave() const {
    // White on the dark appearance's light violet is under 3:1; a deep violet reads there.
    return m_dark ? QColor(24, 18, 40) : QColor(255, 255, 255);
}

// Also read as text on the control fill, the tighter case in the light appearance: about 4.9:1
// against the 4.5 required.
QColor Theme::warning() const {
    return m_dark ? QColor(255, 159, 10) : QColor(156, 78, 0);
}

QColor Theme::error() const {
    return m_dark ? QColor(255, 115, 105) : QColor(190, 30, 30);
}

QColor Theme::text() const {
    return m_dark ? QColor(236, 236, 238) : QColor(28, 28, 30);
}

QColor Theme::secondaryText() const {
    return m_dark ? QColor(178, 178, 184) : QColor(82, 82, 88);
}

// The light grey has almost no room: on the light control fill it reaches about 4.53:1, so a
// lighter text or a darker fill soon falls below 4.5.
QColor Theme::tertiaryText() const {
    return m_dark ? QColor(166, 166, 172) : QColor(104, 104, 110);
}

QColor Theme::surface() const {
    return m_dark ? QColor(36, 36, 40) : QColor(246, 246, 248);
}

QColor Theme::control() const {
    return m_dark ? QColor(58, 58, 63) : QColor(232, 232, 236);
}

QColor Theme::controlHover() const {
    return m_dark ? QColor(70, 70, 76) : QColor(222, 222, 227);
}

// Not part of `contrastPairs()`, so no least ratio applies to it.
QColor Theme::separator() const {
    return m_dark ? QColor(74, 74, 80) : QColor(214, 214, 219);
}

QColor Theme::backdrop() const {
    return m_dark ? QColor(16, 16, 18) : QColor(222, 222, 228);
}

// Bounded from above in the dark appearance: primary text on it is at about 4.7:1, and a lighter
// grey would bring that down.
QColor Theme::raised() const {
    return m_dark ? QColor(104, 104, 112) : QColor(255, 255, 255);
}

QColor Theme::outline() const {
    return m_dark ? QColor(142, 142, 150) : QColor(124, 124, 131);
}

// Must reach 3:1 on two sides, against the surface around the track and the knob on it, hence a
// middle grey in both appearances.
QColor Theme::switchOff() const {
    return m_dark ? QColor(128, 128, 136) : QColor(124, 124, 131);
}

QColor Theme::knob() const {
    // The dark appearance's green is light: a white knob would vanish on it.
    return m_dark ? QColor(30, 30, 33) : QColor(255, 255, 255);
}

QColor Theme::focusRing() const {
    return text();
}

// Equal to the surface, as the ring is to the text, so the two bands contrast as much as text on
// the surface does.
QColor Theme::focusGap() const {
    return surface();
}

// Covers the current appearance only: checking both takes a call after each `setDark()`. The
// colours are copies and do not follow a later switch. A view that starts drawing a new
// combination needs a row here, or its contrast goes unmeasured.
std::vector<Theme::ContrastPair> Theme::contrastPairs() const {
    constexpr double textRatio = 4.5;
    constexpr double partRatio = 3.0;
    return {
        {"text on the surface", text(), surface(), textRatio},
        {"secondary text on the surface", secondaryText(), surface(), textRatio},
        {"tertiary text on the surface", tertiaryText(), surface(), textRatio},
        {"warning text on the surface", warning(), surface(), textRatio},
        {"error text on the surface", error(), surface(), textRatio},
        {"green text on the surface", noxaText(), surface(), textRatio},
        {"text on a control", text(), control(), textRatio},
        {"text on a control under the pointer", text(), controlHover(), textRatio},
        {"placeholder on the field", secondaryText(), control(), textRatio},
        {"tertiary text on a control", tertiaryText(), control(), textRatio},
        {"warning text on the agents box", warning(), control(), textRatio},
        {"green text on the agents box", noxaText(), control(), textRatio},
        {"text on the selected segment", text(), raised(), textRatio},
        {"text on violet (selected chip, Connect, Save, Done)", onGrave(), grave(), textRatio},
        {"text on violet under the pointer", onGrave(), graveHover(), textRatio},
        {"control outline on the surface", outline(), surface(), partRatio},
        {"selected segment's outline in its track", outline(), control(), partRatio},
        {"violet fill on the surface", grave(), surface(), partRatio},
        {"glyph while off on its circle", secondaryText(), control(), partRatio},
        {"glyph while on on the surface", noxa(), surface(), partRatio},
        {"switch on: track on the surface", noxa(), surface(), partRatio},
        {"switch off: track on the surface", switchOff(), surface(), partRatio},
        {"switch on: knob on the track", knob(), noxa(), partRatio},
        {"switch off: knob on the track", knob(), switchOff(), partRatio},
        {"focus ring on the surface", focusRing(), surface(), partRatio},
        {"focus ring on a control", focusRing(), control(), partRatio},
        {"focus ring's inner band on violet", focusGap(), grave(), partRatio},
        {"focus ring on its inner band", focusRing(), focusGap(), partRatio},
    };
}

}  // namespace nocturo
