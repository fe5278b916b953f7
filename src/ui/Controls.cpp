/*
 * Paints the controls straight from the theme they hold by reference, so the theme must outlive
 * them and its colours are read again at each paint. A focus event first stores its reason in the
 * control's FocusMemory, and the paint code asks that memory last, so the ring lies over
 * everything else. Return is turned into click() here, while arrow keys pass from a focused choice
 * up to its group, which moves the focus. For screen readers, constructors register one shared
 * factory, which later picks a description by the object's class or by a role stored on it as a
 * property.
 */
#include "ui/Controls.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <mutex>

namespace nocturo {
namespace {

// What a screen reader is told about a choice (a radio button) or the switch (a check box): its
// role, its checked state, its name, and that it can be pressed or toggled.
class AccessibleButton final : public QAccessibleWidget {
public:
    // Taking a QAbstractButton here is what makes the downcast in button() valid; the base class
    // keeps only a plain widget pointer.
    AccessibleButton(QAbstractButton* button, QAccessible::Role role, QString action)
        : QAccessibleWidget(button, role), m_action(std::move(action)) {}

    [[nodiscard]] QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        // Set even while the button is off, so a reader can announce "not checked" instead of
        // leaving the state out.
        state.checkable = true;
        state.checked = button()->isChecked();
        return state;
    }
    [[nodiscard]] QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name) {
            // An explicit accessible name wins over the visible label. A chip labelled "2h" with
            // no such name is read as "2h"; the switch gets no text in its constructor, so it
            // depends on the name being set.
            const QString name = widget()->accessibleName();
            return name.isEmpty() ? button()->text() : name;
        }
        return QAccessibleWidget::text(kind);
    }
    // The press or toggle comes first in the list, ahead of the actions the widget class offers by
    // itself.
    [[nodiscard]] QStringList actionNames() const override {
        return QStringList{m_action} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& name) override {
        if (name == m_action) {
            // Goes through click(), so `clicked` is emitted as for the mouse and a disabled button
            // does nothing. A choice still does not become checked by this, because its
            // nextCheckState() is empty.
            button()->click();
            return;
        }
        QAccessibleWidget::doAction(name);
    }

private:
    [[nodiscard]] QAbstractButton* button() const {
        return static_cast<QAbstractButton*>(widget());
    }
    QString m_action;
};

// Where a plain widget keeps the role `describeAs` gave it.
constexpr const char* roleProperty = "nocturoAccessibleRole";

// Called by Qt with an object to describe; Qt owns the interface returned. The two button classes
// are tested before QWidget, since they are widgets too and the general branch would otherwise see
// them first. Null means "not ours" and lets Qt go on to its other factories.
QAccessibleInterface* accessibleControl(const QString&, QObject* object) {
    if (auto* choice = qobject_cast<ChoiceButton*>(object)) {
        return new AccessibleButton(choice, QAccessible::RadioButton,
                                    QAccessibleActionInterface::pressAction());
    }
    if (auto* toggle = qobject_cast<ToggleSwitch*>(object)) {
        return new AccessibleButton(toggle, QAccessible::CheckBox,
                                    QAccessibleActionInterface::toggleAction());
    }
    if (auto* widget = qobject_cast<QWidget*>(object)) {
        // A widget that never went through describeAs() has no such property, which reads as an
        // invalid QVariant, and so falls through to null.
        const QVariant role = widget->property(roleProperty);
        if (role.isValid())
            return new QAccessibleWidget(widget, static_cast<QAccessible::Role>(role.toInt()));
    }
    return nullptr;
}

// Qt asks its factories for each object it describes; ours is added once, by the first control.
void describeControlsToScreenReaders() {
    // The flag is shared by all calls, so any number of controls may be built and the factory is
    // still installed a single time.
    static std::once_flag added;
    std::call_once(added, [] { QAccessible::installFactory(accessibleControl); });
}

// Key_Return is the main key and Key_Enter the one on the number pad; Qt reports them separately.
bool pressesButton(const QKeyEvent* event) {
    return event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
}

// Mixes each channel as color * alpha + background * (1 - alpha): a red of 1.0 over 0.0 at alpha
// 0.4 gives 0.4. The alpha that `color` itself may carry is not used.
QColor over(QColor color, const QColor& background, qreal alpha) {
    // A faded colour as drawn on `background`, kept opaque.
    return QColor::fromRgbF(
        static_cast<float>(color.redF() * alpha + background.redF() * (1 - alpha)),
        static_cast<float>(color.greenF() * alpha + background.greenF() * (1 - alpha)),
        static_cast<float>(color.blueF() * alpha + background.blueF() * (1 - alpha)));
}

}  // namespace

// Registers the factory as well, because a plain widget may be described before any switch or
// choice exists. The role is stored as an int, the form accessibleControl() reads back.
void describeAs(QWidget* widget, QAccessible::Role role) {
    describeControlsToScreenReaders();
    widget->setProperty(roleProperty, static_cast<int>(role));
}

// The focus ring

bool focusWantsRing(Qt::FocusReason reason) {
    // OtherFocusReason counts as keyboard because ChoiceGroup passes it when an arrow key moves
    // the focus. It is also the default of setFocus(), so focus given by code shows the ring too.
    // Mouse, popup and the remaining reasons do not.
    switch (reason) {
        case Qt::TabFocusReason:
        case Qt::BacktabFocusReason:
        case Qt::ShortcutFocusReason:
        case Qt::OtherFocusReason:
            return true;
        default:
            return false;
    }
}

void paintFocusRing(QPainter& painter, const QRectF& bounds, qreal radius, const Theme& theme) {
    // Saved and restored so that the caller's pen, brush and hints survive the call.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    // Outer band 2 px in the ring colour, inner band 1.5 px in the gap colour, both inside.
    painter.setPen(QPen(theme.focusRing(), 2));
    // A pen is centred on its path, so a 2 px pen inset by 1 covers 0 to 2 px from the edge, and
    // the 1.5 px pen inset by 2.75 covers 2 to 3.5. The radius shrinks by the same inset to keep
    // the corners parallel, and stops at 0 for small radii.
    painter.drawRoundedRect(bounds.adjusted(1, 1, -1, -1), std::max<qreal>(radius - 1, 0),
                            std::max<qreal>(radius - 1, 0));
    painter.setPen(QPen(theme.focusGap(), 1.5));
    painter.drawRoundedRect(bounds.adjusted(2.75, 2.75, -2.75, -2.75),
                            std::max<qreal>(radius - 2.75, 0), std::max<qreal>(radius - 2.75, 0));
    painter.restore();
}

// The switch

ToggleSwitch::ToggleSwitch(const Theme& theme, bool mini, QWidget* parent)
    : QAbstractButton(parent), m_theme(theme), m_mini(mini) {
    describeControlsToScreenReaders();
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // Needs m_mini, which the initialiser list has already set: 50 by 32 for the full switch, 38
    // by 26 for the mini one.
    setFixedSize(sizeHint());
}

QSizeF ToggleSwitch::trackSize() const {
    return m_mini ? QSizeF(30, 18) : QSizeF(42, 24);
}

QSize ToggleSwitch::sizeHint() const {
    // Room around the track for the focus ring, which stays inside the control.
    return (trackSize() + QSizeF(8, 8)).toSize();
}

void ToggleSwitch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QSizeF track = trackSize();
    // Centres the track; in the full switch of 50 by 32 it starts at (4, 4) and ends at (46, 28).
    const QRectF box((width() - track.width()) / 2, (height() - track.height()) / 2, track.width(),
                     track.height());
    const qreal radius = box.height() / 2;
    QColor fill = isChecked() ? m_theme.noxa() : m_theme.switchOff();
    if (!isEnabled())
        fill = over(fill, m_theme.surface(), 0.5);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(box, radius, radius);

    const qreal inset = 2;
    const qreal knob = box.height() - 2 * inset;
    // With a 24 px track the knob is 20 px wide; its left edge is at 6 when off (4 + 2) and at 24
    // when on (46 - 2 - 20).
    const qreal x = isChecked() ? box.right() - inset - knob : box.left() + inset;
    painter.setBrush(m_theme.knob());
    painter.drawEllipse(QRectF(x, box.top() + inset, knob, knob));

    // Growing the track by 4 on each side gives back exactly the control's own bounds, so the ring
    // is not clipped. The radius grows by 4 too, which keeps it a capsule.
    if (m_focus.ring(*this))
        paintFocusRing(painter, box.adjusted(-4, -4, 4, 4), radius + 4, m_theme);
}

void ToggleSwitch::focusInEvent(QFocusEvent* event) {
    // Returning to the window is not a new way of getting the focus, so the earlier answer is
    // kept: a ring from Tab comes back and a clicked switch stays without one.
    if (event->reason() != Qt::ActiveWindowFocusReason)
        m_focus.focusIn(event->reason());
    QAbstractButton::focusInEvent(event);
}

void ToggleSwitch::keyPressEvent(QKeyEvent* event) {
    // Repeats are left out, or holding Return would flip the switch back and forth.
    if (pressesButton(event) && !event->isAutoRepeat()) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

// A choice

ChoiceButton::ChoiceButton(const Theme& theme, Look look, const QString& text, QWidget* parent)
    : QAbstractButton(parent), m_theme(theme), m_look(look) {
    describeControlsToScreenReaders();
    setText(text);
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setAttribute(Qt::WA_Hover);  // drawn anew as the pointer comes and goes
}

// setChecked() does not emit `clicked`, so the view can bring the choice up to date without
// setting off its own click handling.
void ChoiceButton::setSelected(bool selected) {
    setChecked(selected);
}

QSize ChoiceButton::sizeHint() const {
    // Measured in the weight used when selected, so a choice keeps its size as the selection
    // moves. A label 20 px wide gives a 28 px chip or a 36 px segment.
    QFont bold = font();
    bold.setWeight(QFont::DemiBold);
    const QFontMetrics metrics(bold);
    const int across = m_look == Look::chip ? 8 : 16;
    const int down = m_look == Look::chip ? 14 : 10;
    return {metrics.horizontalAdvance(text()) + across, metrics.height() + down};
}

QSize ChoiceButton::minimumSizeHint() const {
    // The whole label, bold, always fits: a longer mode name takes the room it needs.
    return sizeHint();
}

void ChoiceButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool selected = isChecked();
    const QRectF box = QRectF(rect());
    const qreal radius = m_look == Look::chip ? 8 : 6;
    // Stays invalid for a segment that is neither selected nor under the pointer; nothing is then
    // filled, and the group's track shows through.
    QColor fill;
    QColor label = m_theme.text();
    bool outlined = false;
    if (m_look == Look::chip) {
        fill = selected ? m_theme.grave()
                        : (underMouse() ? m_theme.controlHover() : m_theme.control());
        label = selected ? m_theme.onGrave() : m_theme.text();
        outlined = !selected;
    } else {
        fill = selected ? m_theme.raised() : (underMouse() ? m_theme.controlHover() : QColor());
        outlined = selected;
    }
    if (fill.isValid()) {
        painter.setPen(outlined ? QPen(m_theme.outline(), 1) : Qt::NoPen);
        painter.setBrush(fill);
        // The half-pixel inset puts a 1 px outline, centred on its path, on whole pixels inside
        // the bounds; without an outline the fill uses the full box.
        painter.drawRoundedRect(outlined ? box.adjusted(0.5, 0.5, -0.5, -0.5) : box, radius,
                                radius);
    }
    QFont font = this->font();
    if (selected)
        font.setWeight(QFont::DemiBold);
    painter.setFont(font);
    painter.setPen(label);
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
    if (m_focus.ring(*this))
        paintFocusRing(painter, box, radius, m_theme);
}

void ChoiceButton::focusInEvent(QFocusEvent* event) {
    if (event->reason() != Qt::ActiveWindowFocusReason)
        m_focus.focusIn(event->reason());
    // Not QAbstractButton's: it takes the others of a group out of the Tab order.
    QWidget::focusInEvent(event);  // NOLINT(bugprone-parent-virtual-call)
    update();
}

void ChoiceButton::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // A repeated Return is swallowed rather than passed on, so one long press chooses
            // once.
            if (!event->isAutoRepeat())
                click();
            return;
        // An ignored key event travels to the parent widget, where ChoiceGroup handles it. Passing
        // it to QAbstractButton instead would bring in that class's own arrow-key handling.
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_Up:
        case Qt::Key_Down:
            // The group moves the focus; nothing is chosen until Space or Return.
            event->ignore();
            return;
        default:
            QAbstractButton::keyPressEvent(event);
    }
}

// A group of choices

ChoiceGroup::ChoiceGroup(const QString& name, const Theme* track, QWidget* parent)
    : QWidget(parent), m_track(track) {
    describeAs(this, QAccessible::Grouping);
    setAccessibleName(name);
}

void ChoiceGroup::paintEvent(QPaintEvent*) {
    // The theme pointer doubles as the switch for drawing: null leaves the group unpainted, with
    // only its choices visible.
    if (!m_track)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(m_track->outline(), 1));
    painter.setBrush(m_track->control());
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

// Only records the choice; it is neither reparented nor owned. The order of the calls is the order
// the arrow keys follow. The button must also be a child within this widget, or focusWidget() will
// not find it, and must stay alive while the group handles keys, since nothing takes it off the
// list.
void ChoiceGroup::add(ChoiceButton* choice) {
    m_choices.push_back(choice);
}

void ChoiceGroup::keyPressEvent(QKeyEvent* event) {
    int step = 0;
    if (event->key() == Qt::Key_Left || event->key() == Qt::Key_Up)
        step = -1;
    if (event->key() == Qt::Key_Right || event->key() == Qt::Key_Down)
        step = 1;
    const auto focused = std::find(m_choices.begin(), m_choices.end(), focusWidget());
    // Other keys, and arrows pressed while the focus is outside the listed choices, get the
    // default handling.
    if (step == 0 || focused == m_choices.end()) {
        QWidget::keyPressEvent(event);
        return;
    }
    // Round the group, past any choice that cannot take the focus now.
    const auto count = static_cast<std::ptrdiff_t>(m_choices.size());
    std::ptrdiff_t at = focused - m_choices.begin();
    // Tries each other choice at most once, so a group of one or one with the rest disabled ends
    // with the focus unmoved.
    for (std::ptrdiff_t tries = 1; tries < count; ++tries) {
        // Adding `count` keeps the left side from going negative, where % would give a negative
        // index: with four choices, left from 0 is (0 - 1 + 4) % 4 = 3.
        at = (at + step + count) % count;
        ChoiceButton* next = m_choices[static_cast<std::size_t>(at)];
        if (next->isVisible() && next->isEnabled()) {
            // This reason makes the newly focused choice draw its ring.
            next->setFocus(Qt::OtherFocusReason);
            break;
        }
    }
    // Accepted even when no choice could take the focus, so the arrow key does not go on to the
    // group's parent.
    event->accept();
}

// A push button

Button::Button(const Theme& theme, Look look, QWidget* parent)
    : QPushButton(parent), m_theme(theme), m_look(look) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_Hover);
}

QMargins Button::padding() const {
    return m_look == Look::small ? QMargins(10, 4, 10, 4) : QMargins(16, 7, 16, 7);
}

QSize Button::sizeHint() const {
    const QFontMetrics metrics(font());
    const QMargins p = padding();
    // Text 40 px wide makes a small button 60 px wide. In the other looks it comes to 72, which
    // the minimum raises to 96, so short labels do not make tiny buttons.
    int width = metrics.horizontalAdvance(text()) + p.left() + p.right();
    if (m_look != Look::small)
        width = std::max(width, 96);
    return {width, metrics.height() + p.top() + p.bottom()};
}

void Button::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect());
    const qreal radius = m_look == Look::small ? 6 : 7;
    // isDown() keeps the highlight while Space is held with the pointer elsewhere; a disabled
    // button never gets it.
    const bool hot = isEnabled() && (underMouse() || isDown());
    QColor fill;
    QColor label;
    if (m_look == Look::primary) {
        fill = hot ? m_theme.graveHover() : m_theme.grave();
        label = m_theme.onGrave();
        if (!isEnabled()) {
            // The order matters: the label is faded against the already faded fill, the colour it
            // will actually stand on.
            fill = over(m_theme.grave(), m_theme.surface(), 0.4);
            label = over(m_theme.onGrave(), fill, 0.7);
        }
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(box, radius, radius);
    } else {
        fill = hot ? m_theme.controlHover() : m_theme.control();
        label = isEnabled() ? m_theme.text() : m_theme.tertiaryText();
        painter.setPen(QPen(isEnabled() ? m_theme.outline() : m_theme.separator(), 1));
        painter.setBrush(fill);
        painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    }
    painter.setFont(font());
    painter.setPen(label);
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
    if (m_focus.ring(*this))
        paintFocusRing(painter, box, radius, m_theme);
}

void Button::focusInEvent(QFocusEvent* event) {
    if (event->reason() != Qt::ActiveWindowFocusReason)
        m_focus.focusIn(event->reason());
    QPushButton::focusInEvent(event);
}

void Button::keyPressEvent(QKeyEvent* event) {
    if (pressesButton(event)) {
        // Return ends here in every case, so QPushButton's own handling of a default button cannot
        // add a second click.
        if (!event->isAutoRepeat() && isEnabled())
            click();
        return;
    }
    QPushButton::keyPressEvent(event);
}

// A check box

CheckBox::CheckBox(const Theme& theme, const QString& text, QWidget* parent)
    : QCheckBox(text, parent), m_theme(theme) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
}

QSize CheckBox::sizeHint() const {
    const QFontMetrics metrics(font());
    const int textWidth = text().isEmpty() ? 0 : 8 + metrics.horizontalAdvance(text());
    // From left to right: 3 px for the ring, the 16 px box, an 8 px gap with the text if there is
    // any, and 3 px more. Text 50 px wide gives 80, no text gives 22. The height is at least 24,
    // enough for the ringed box of 22.
    return {3 + 16 + textWidth + 3, std::max(24, metrics.height() + 6)};
}

void CheckBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box(3, (height() - 16) / 2.0, 16, 16);
    const bool on = isChecked();
    QColor fill = on ? m_theme.grave() : m_theme.raised();
    QColor edge = on ? m_theme.grave() : m_theme.outline();
    if (!isEnabled()) {
        fill = over(fill, m_theme.surface(), 0.5);
        edge = over(edge, m_theme.surface(), 0.5);
    }
    painter.setPen(QPen(edge, 1.5));
    painter.setBrush(fill);
    // Half the 1.5 px pen width is taken off each side, so the outline ends exactly at the 16 px
    // box.
    painter.drawRoundedRect(box.adjusted(0.75, 0.75, -0.75, -0.75), 4, 4);
    if (on) {
        painter.setPen(QPen(m_theme.onGrave(), 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        // The tick's points are offsets from this corner, so it follows the box when the height
        // changes.
        const QPointF o = box.topLeft();
        painter.drawPolyline(
            QPolygonF({o + QPointF(4.2, 8.4), o + QPointF(7, 11.2), o + QPointF(11.8, 5.2)}));
    }
    if (!text().isEmpty()) {
        painter.setFont(font());
        painter.setPen(isEnabled() ? m_theme.text() : m_theme.tertiaryText());
        painter.drawText(QRectF(box.right() + 8, 0, width() - box.right() - 8, height()),
                         Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, text());
    }
    // The ring's box is 22 px square and starts at x = 0, using up the 3 px margin from
    // sizeHint(); its radius is the box's 4 plus 3.
    if (m_focus.ring(*this))
        paintFocusRing(painter, box.adjusted(-3, -3, 3, 3), 7, m_theme);
}

void CheckBox::focusInEvent(QFocusEvent* event) {
    if (event->reason() != Qt::ActiveWindowFocusReason)
        m_focus.focusIn(event->reason());
    QCheckBox::focusInEvent(event);
}

// The field's capsule

FieldCapsule::FieldCapsule(const Theme& theme, QWidget* parent) : QWidget(parent), m_theme(theme) {}

// The field is not owned and must not be null. One field is followed at a time, and a later call
// replaces it for both the ring and the filter's test.
void FieldCapsule::watch(QLineEdit* field) {
    m_field = field;
    field->installEventFilter(this);
}

bool FieldCapsule::eventFilter(QObject* watched, QEvent* event) {
    // The field's focus changes do not repaint the capsule by themselves, so they are observed
    // here. The event is not consumed; the field still receives it.
    if (watched == m_field &&
        (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        update();
    return QWidget::eventFilter(watched, event);
}

void FieldCapsule::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect());
    const qreal radius = box.height() / 2;
    painter.setPen(QPen(m_theme.outline(), 1));
    painter.setBrush(m_theme.control());
    painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    // A text field shows where typing goes however it got the focus.
    if (m_field && m_field->hasFocus())
        paintFocusRing(painter, box, radius, m_theme);
}

QString panelIconName(PanelIcon icon) {
    switch (icon) {
        case PanelIcon::timer:
            return QStringLiteral("chronometer-symbolic");
        // Both lid states share one theme name, so they look the same when the icon theme has it;
        // only the drawn pictures tell them apart.
        case PanelIcon::lidSafe:
        case PanelIcon::lidKeepOpen:
            return QStringLiteral("computer-laptop-symbolic");
        case PanelIcon::problem:
            return QStringLiteral("dialog-warning-symbolic");
        case PanelIcon::agents:
            return QStringLiteral("user-available-symbolic");
        case PanelIcon::update:
            return QStringLiteral("software-update-available-symbolic");
    }
    return {};
}

QPixmap drawnPanelIcon(PanelIcon icon, const QColor& color, int size, qreal devicePixelRatio) {
    // The pixmap is sized in device pixels, 16 points at ratio 2 being 32. Setting the ratio
    // before the painter starts lets everything below work in points.
    QPixmap pixmap(qRound(size * devicePixelRatio), qRound(size * devicePixelRatio));
    pixmap.setDevicePixelRatio(devicePixelRatio);
    // A new QPixmap has undefined contents, so it must be cleared before drawing.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // At size 16 one unit is one point, at 32 it is two; pen widths are scaled by it as well, so
    // the proportions hold.
    const qreal u = size / 16.0;  // drawn on a 16-unit grid
    QPen pen(color, 1.4 * u, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    auto pt = [u](qreal x, qreal y) { return QPointF(x * u, y * u); };

    switch (icon) {
        case PanelIcon::timer:
            // The circle's centre is (8, 9), since 2.5 + 5.5 = 8 and 3.5 + 5.5 = 9; the hand
            // starts there.
            p.drawEllipse(QRectF(pt(2.5, 3.5), QSizeF(11 * u, 11 * u)));
            p.drawLine(pt(8, 9), pt(8, 6));
            p.drawLine(pt(6.5, 1.5), pt(9.5, 1.5));
            break;
        case PanelIcon::lidSafe:
        case PanelIcon::lidKeepOpen:
            p.drawRoundedRect(QRectF(pt(3, 3), QSizeF(10 * u, 7 * u)), 1 * u, 1 * u);
            p.drawLine(pt(1, 12.5), pt(15, 12.5));
            // The downward arrow inside the screen is the whole difference between the two lid
            // pictures.
            if (icon == PanelIcon::lidSafe) {
                p.drawLine(pt(8, 4.5), pt(8, 8.5));
                p.drawLine(pt(6.3, 7), pt(8, 8.6));
                p.drawLine(pt(9.7, 7), pt(8, 8.6));
            }
            break;
        case PanelIcon::problem: {
            QPainterPath triangle;
            triangle.moveTo(pt(8, 1.5));
            triangle.lineTo(pt(15, 14));
            triangle.lineTo(pt(1, 14));
            triangle.closeSubpath();
            p.setPen(QPen(color, 1.2 * u, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.setBrush(color);
            p.drawPath(triangle);
            // The exclamation mark sits on a triangle filled with `color`, so it is black on a
            // light colour and white on a dark one; a lightness of exactly 0.5 gives white.
            QColor mark = color.lightnessF() > 0.5f ? QColor(0, 0, 0) : QColor(255, 255, 255);
            p.setPen(QPen(mark, 1.5 * u, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(pt(8, 6), pt(8, 9.5));
            // With the round cap, a single point becomes a dot as wide as the pen.
            p.drawPoint(pt(8, 12));
            break;
        }
        case PanelIcon::agents:
            p.drawRoundedRect(QRectF(pt(1, 2), QSizeF(9 * u, 6.5 * u)), 2 * u, 2 * u);
            p.drawRoundedRect(QRectF(pt(6, 7.5), QSizeF(9 * u, 6.5 * u)), 2 * u, 2 * u);
            p.drawLine(pt(8.5, 10), pt(12.5, 10));
            p.drawLine(pt(8.5, 12), pt(11, 12));
            break;
        case PanelIcon::update:
            p.drawEllipse(QRectF(pt(1.5, 1.5), QSizeF(13 * u, 13 * u)));
            p.drawLine(pt(8, 4.5), pt(8, 11));
            p.drawLine(pt(5.2, 8.4), pt(8, 11.2));
            p.drawLine(pt(10.8, 8.4), pt(8, 11.2));
            break;
    }
    // Painting has to end before the pixmap is handed on, as `p` still refers to it.
    p.end();
    return pixmap;
}

QIcon panelIcon(PanelIcon icon, const QColor& color) {
    QIcon drawn;
    // Gives the fallback 16 and 32 pixel versions, so it stays sharp on screens of ratio 1 and 2.
    for (const qreal ratio : {1.0, 2.0}) drawn.addPixmap(drawnPanelIcon(icon, color, 16, ratio));
    // The drawn icon is used only when the theme has none by that name; `color` therefore has no
    // effect on a theme's own icon here.
    return QIcon::fromTheme(panelIconName(icon), drawn);
}

}  // namespace nocturo
