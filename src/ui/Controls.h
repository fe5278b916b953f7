// The views' custom-painted controls: a toggle switch, the chips and mode segments (choices in a
// named group), push buttons, check boxes, the time field's capsule, and the pictures of the
// panel's rows. Each takes its colours from the theme and draws, when it has the keyboard, a focus
// ring inside its own bounds; none keeps state beyond what it shows.
//
// Keyboard: Space and Return press a button, a choice or the switch; in a group of choices the
// arrow keys only move the focus, and Space or Return then chooses.
//
// Screen readers see a choice as a radio button (checked when selected) in a grouping named after
// its caption, and the switch as a check box, checked while on. Qt's AT-SPI bridge has no toggle
// button role and never says that a push button is checkable, so a switch drawn as a push button
// would be heard as a plain button when off; a check box, which a switch is a kind of, is heard
// as on or off.
#pragma once

#include <QAbstractButton>
#include <QAccessible>
#include <QCheckBox>
#include <QIcon>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <vector>

#include "engine/PanelModel.h"
#include "ui/Theme.h"

class QLineEdit;

namespace nocturo {

// Gives a plain widget its role for screen readers (a window, a grouping); before the widget is
// first described, that is in its constructor.
void describeAs(QWidget* widget, QAccessible::Role role);

// Whether the focus came in a way that asks for the ring (the keyboard, not a click).
bool focusWantsRing(Qt::FocusReason reason);

// Draws the two-band focus ring just inside `bounds`, whose corners have `radius`.
void paintFocusRing(QPainter& painter, const QRectF& bounds, qreal radius, const Theme& theme);

// Remembers how a control got the focus, for the ring.
class FocusMemory final {
public:
    void focusIn(Qt::FocusReason reason) { m_ring = focusWantsRing(reason); }
    [[nodiscard]] bool ring(const QWidget& control) const { return m_ring && control.hasFocus(); }

private:
    bool m_ring = false;
};

// An on/off switch: a capsule track with a round knob, tinted `noxa` while on.
class ToggleSwitch final : public QAbstractButton {
    Q_OBJECT

public:
    // `mini` makes the footer's smaller switch.
    ToggleSwitch(const Theme& theme, bool mini, QWidget* parent = nullptr);
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    [[nodiscard]] QSizeF trackSize() const;

    const Theme& m_theme;
    bool m_mini;
    FocusMemory m_focus;
};

// One choice of a group: a chip ("2h") or a mode segment. Only the view sets it selected; a
// press only emits `clicked`.
class ChoiceButton final : public QAbstractButton {
    Q_OBJECT

public:
    enum class Look { chip, segment };

    ChoiceButton(const Theme& theme, Look look, const QString& text, QWidget* parent = nullptr);
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

    // Selected or not, as the view says.
    void setSelected(bool selected);
    [[nodiscard]] bool isSelected() const { return isChecked(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void nextCheckState() override {}

private:
    const Theme& m_theme;
    Look m_look;
    FocusMemory m_focus;
};

// A named group of choices in reading order; the arrow keys move the focus between them.
class ChoiceGroup final : public QWidget {
    Q_OBJECT

public:
    // With `track`, the group draws itself as the track that mode segments sit in.
    ChoiceGroup(const QString& name, const Theme* track, QWidget* parent = nullptr);
    void add(ChoiceButton* choice);
    [[nodiscard]] const std::vector<ChoiceButton*>& choices() const { return m_choices; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    const Theme* m_track;
    std::vector<ChoiceButton*> m_choices;
};

// A push button in one of three looks: small (the rows' and the footer's), secondary ("Not now",
// "Cancel") and primary (violet: "Connect", "Save", "Done"). Return presses it as Space does.
class Button final : public QPushButton {
    Q_OBJECT

public:
    enum class Look { small, secondary, primary };

    Button(const Theme& theme, Look look, QWidget* parent = nullptr);
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    [[nodiscard]] QMargins padding() const;

    const Theme& m_theme;
    Look m_look;
    FocusMemory m_focus;
};

// A check box drawn from the theme: an outlined box, violet with a tick when checked.
class CheckBox final : public QCheckBox {
    Q_OBJECT

public:
    CheckBox(const Theme& theme, const QString& text, QWidget* parent = nullptr);
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    [[nodiscard]] bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

private:
    const Theme& m_theme;
    FocusMemory m_focus;
};

// The rounded capsule around the time field: filled, outlined, and ringed while the field has
// the keyboard.
class FieldCapsule final : public QWidget {
    Q_OBJECT

public:
    FieldCapsule(const Theme& theme, QWidget* parent = nullptr);
    // The field inside, whose focus the ring shows.
    void watch(QLineEdit* field);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    const Theme& m_theme;
    QLineEdit* m_field = nullptr;
};

// A row's picture: the icon theme's own when it has one, else one drawn here, so a row never
// lacks its icon (there is no icon theme offscreen, for one).
QIcon panelIcon(PanelIcon icon, const QColor& color);
// The icon-theme name tried first for each picture.
QString panelIconName(PanelIcon icon);
// The drawn picture alone, `size` points square.
QPixmap drawnPanelIcon(PanelIcon icon, const QColor& color, int size, qreal devicePixelRatio);

}  // namespace nocturo
