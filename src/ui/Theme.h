// The interface's colours, for the light or the dark appearance, in one object that every view
// draws from: the two product colours `noxa` and `grave`, the warning orange, the error red, the
// grey levels of text and surfaces, and what controls are outlined and focused with. Views never
// hard-code a colour of their own.
//
// Every colour is opaque, so that what a person sees is what the contrast table below measures,
// with or without a compositor behind the panel. `contrastPairs()` lists each pair of colours
// that the views put one on the other, with the least ratio it must reach (4.5:1 for text, 3:1
// for outlines and other parts of controls); the theme's test holds every pair to it.
//
//   Theme theme;                                   // light until told otherwise
//   QObject::connect(&theme, &Theme::changed, view, [view] { view->update(); });
//   theme.setDark(true);                           // changed() fires once
//   painter.setPen(theme.noxa());
#pragma once

#include <QColor>
#include <QObject>

#include <vector>

namespace nocturo {

class Theme final : public QObject {
    Q_OBJECT

public:
    explicit Theme(bool dark = false, QObject* parent = nullptr);

    [[nodiscard]] bool isDark() const { return m_dark; }
    // Switches appearance; emits `changed` only when it really changes.
    void setDark(bool dark);

    // The product's green: the glyph while keeping awake, the switch, the tinted circle.
    [[nodiscard]] QColor noxa() const;
    // The green for text ("Connected"): `noxa` where that is legible as text, else darker.
    [[nodiscard]] QColor noxaText() const;
    // The product's violet: the selected chip and the prominent buttons.
    [[nodiscard]] QColor grave() const;
    // A prominent button under the pointer.
    [[nodiscard]] QColor graveHover() const;
    // Text and marks drawn on `grave`.
    [[nodiscard]] QColor onGrave() const;
    // A warning (the screen stays unlocked; an agent needs reconnecting).
    [[nodiscard]] QColor warning() const;
    // A refusal or a failure.
    [[nodiscard]] QColor error() const;
    // Text levels: primary, secondary (explanations, the field's placeholder), tertiary
    // (attribution, version, notes). All three are legible on the surface and on a control.
    [[nodiscard]] QColor text() const;
    [[nodiscard]] QColor secondaryText() const;
    [[nodiscard]] QColor tertiaryText() const;
    // The panel's background, a control's fill, its hover fill and the hairlines between.
    [[nodiscard]] QColor surface() const;
    [[nodiscard]] QColor control() const;
    [[nodiscard]] QColor controlHover() const;
    [[nodiscard]] QColor separator() const;
    // Behind the panel in a preview's window, where a desktop would be.
    [[nodiscard]] QColor backdrop() const;
    // The selected mode segment: lighter than the track it sits in, in both appearances.
    [[nodiscard]] QColor raised() const;
    // The edge of a control (chips, buttons, the field, boxes, the selected segment).
    [[nodiscard]] QColor outline() const;
    // The switch: its track while off, and its knob.
    [[nodiscard]] QColor switchOff() const;
    [[nodiscard]] QColor knob() const;
    // The keyboard focus ring: a band of `focusRing` with a band of `focusGap` inside it, so
    // that one of the two stands out on any fill, the violet of a selected chip included.
    [[nodiscard]] QColor focusRing() const;
    [[nodiscard]] QColor focusGap() const;

    // One pair of colours that the views draw one on the other.
    struct ContrastPair {
        const char* what;
        QColor foreground;
        QColor background;
        double minimum;  // 4.5 for text, 3 for outlines and parts of controls
    };
    // Every pair this appearance draws, with the ratio each must reach.
    [[nodiscard]] std::vector<ContrastPair> contrastPairs() const;

    // The contrast ratio of two opaque colours as WCAG 2 defines it, from 1 to 21.
    static double contrast(const QColor& a, const QColor& b);
    // The relative luminance of an opaque sRGB colour, from 0 to 1.
    static double luminance(const QColor& color);

    // The sRGB colour of components in 0…1, alpha 1.
    static QColor rgb(double red, double green, double blue);

    // Whether a palette whose window colour is `window` is a dark one.
    static bool isDarkWindow(const QColor& window);

Q_SIGNALS:
    void changed();

private:
    bool m_dark;
};

}  // namespace nocturo
