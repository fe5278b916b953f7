/*
 * Creates the widgets of the connect window once and afterwards only shows, hides and refills them
 * from the model. The constructor builds the tree, applies the style sheet, subscribes to the
 * model and draws; later a model notification, a theme change or a click in the chooser leads back
 * to the same render pass. User actions go to the model first, and its answers are what gets
 * drawn. A flag keeps render from entering itself, and the last step drawn decides when the
 * keyboard focus moves.
 */
#include "ui/ConnectView.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <algorithm>

#include "ui/Controls.h"
#include "ui/NoxaGlyph.h"
#include "ui/UiText.h"

namespace nocturo {
namespace {

using ui::css;
using ui::pixelFont;
using ui::qs;

using Kind = ConnectModel::ResultLine::Kind;

QString agentObjectName(const char* prefix, noxa::Agent agent) {
    return QString::fromLatin1(prefix) + qs(noxa::rawValue(agent));
}

QColor toneColor(const Theme& theme, ConnectModel::Tone tone) {
    switch (tone) {
        case ConnectModel::Tone::noxa:
            return theme.noxa();
        case ConnectModel::Tone::warning:
            return theme.warning();
        case ConnectModel::Tone::secondary:
            return theme.secondaryText();
    }
    // With no default case above, a compiler can point out a tone that is not handled; this return
    // covers values outside the enumeration.
    return theme.secondaryText();
}

QColor resultColor(const Theme& theme, Kind kind) {
    switch (kind) {
        case Kind::connected:
            return theme.noxa();
        case Kind::disconnected:
            return theme.secondaryText();
        case Kind::failed:
            return theme.warning();
    }
    return theme.secondaryText();
}

QLabel* wrappingLabel(const QString& name, int pixels, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setFont(pixelFont(pixels));
    label->setWordWrap(true);
    // Characters such as < and & show as they are instead of being read as markup.
    label->setTextFormat(Qt::PlainText);
    return label;
}

// A settings path in a failure is one long word: a zero-width space after each slash lets it
// wrap there instead of running past the window's edge. (The label is not selectable, so the
// spaces never reach a copied path; its accessible name is the plain sentence.)
QString breakablePaths(QString text) {
    return text.replace(QLatin1Char('/'), QStringLiteral("/\u200B"));
}

// A number and the word after it stay on one line ("4 hours").
QString keepingNumbersWithUnits(QString text) {
    // Compiled once and shared by later calls. One digit is enough to match: in "12 hours" the
    // group captures the 2, and the space after it becomes a no-break space.
    static const QRegularExpression numberThenSpace(QStringLiteral("(\\d) "));
    return text.replace(numberThenSpace, QStringLiteral("\\1\u00A0"));
}

void setTextIfChanged(QLabel* label, const QString& text) {
    // A render pass with nothing new leaves the label, and so the layout around it, untouched.
    if (label->text() != text)
        label->setText(text);
}

}  // namespace

// The badge

ConnectBadge::ConnectBadge(const Theme& theme, QWidget* parent) : QWidget(parent), m_theme(theme) {
    // The same 44 units are used in the painting below, so the circle fills the widget exactly.
    setFixedSize(44, 44);
    describeAs(this, QAccessible::Graphic);
    setAccessibleName(QString::fromLatin1(NoxaGlyph::accessibleName));
}

void ConnectBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor circle = m_theme.noxa();
    // Only this copy is made translucent; the glyph on top keeps the theme's full colour.
    circle.setAlphaF(0.18f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(circle);
    painter.drawEllipse(QRectF(0, 0, 44, 44));
    // The glyph is centred: 9 on each side and 26 between make 44.
    NoxaGlyph::draw(painter, QRectF(9, 9, 26, 26), m_theme.noxa());
}

// The result pictures, drawn on a 16-unit grid

QPixmap connectResultIcon(Kind kind, const QColor& color, int size, qreal devicePixelRatio) {
    // The pixmap is sized in device pixels while the drawing below stays in logical ones: a size
    // of 16 at a ratio of 1.5 gives 24 by 24 pixels, still addressed as 16 by 16.
    QPixmap pixmap(qRound(size * devicePixelRatio), qRound(size * devicePixelRatio));
    pixmap.setDevicePixelRatio(devicePixelRatio);
    // A new pixmap's content is undefined until it is filled.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // One grid unit in logical pixels: 1 for a size of 16, 2 for a size of 32. Positions, extents
    // and pen widths are all multiplied by it, so the picture keeps its proportions.
    const qreal u = size / 16.0;
    auto pt = [u](qreal x, qreal y) { return QPointF(x * u, y * u); };
    // The check must stand out from the disc it lies on. A light blue of 102, 217, 255 has a
    // lightness of 0.7 and gets a black check; a darker colour gets a white one.
    const QColor mark = color.lightnessF() > 0.6f ? QColor(0, 0, 0) : QColor(255, 255, 255);
    switch (kind) {
        case Kind::connected:
            p.setPen(Qt::NoPen);
            p.setBrush(color);
            p.drawEllipse(QRectF(pt(1, 1), QSizeF(14 * u, 14 * u)));
            p.setPen(QPen(mark, 1.6 * u, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.setBrush(Qt::NoBrush);
            p.drawPolyline(QPolygonF({pt(4.8, 8.3), pt(7, 10.5), pt(11.2, 5.8)}));
            break;
        case Kind::disconnected:
            p.setPen(QPen(color, 1.3 * u));
            p.setBrush(Qt::NoBrush);
            // A pen is centred on the outline, so half of its 1.3 units lies outside: the ring
            // reaches from 0.95 to 15.05, practically the size of the filled disc, which spans 1
            // to 15.
            p.drawEllipse(QRectF(pt(1.6, 1.6), QSizeF(12.8 * u, 12.8 * u)));
            p.setPen(QPen(color, 1.5 * u, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(pt(5, 8), pt(11, 8));
            break;
        case Kind::failed:
            p.drawPixmap(0, 0, drawnPanelIcon(PanelIcon::problem, color, size, devicePixelRatio));
            break;
    }
    // Painting ends before the pixmap is handed out; otherwise the painter would still be active
    // on it at the return.
    p.end();
    return pixmap;
}

// The view

ConnectView::ConnectView(ConnectModel& model, const Theme& theme, QWidget* parent)
    : QWidget(parent), m_model(model), m_theme(theme) {
    setObjectName(QStringLiteral("connectView"));
    setFixedWidth(width);
    // This comes first: styling relies on the object names given here, and render dereferences the
    // widgets without checking them.
    build();
    applyStyle();
    // The style sheet alone is not enough on a theme change: the status colours and the result
    // icons are set for each widget in render.
    connect(&m_theme, &Theme::changed, this, [this] {
        applyStyle();
        render();
    });
    // Subscribed only after the widgets exist, because a notification renders at once.
    m_listening = m_model.addListener([this] { render(); });
    render();
}

ConnectView::~ConnectView() = default;

// Creates the widgets for all three bodies up front; render chooses which body shows. Parents own
// their children in Qt, so the raw pointers in the members are never deleted here.
void ConnectView::build() {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(22, 22, 22, 22);
    column->setSpacing(18);

    // Header: the badge beside the title and the subtitle.
    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    // Aligned to the top so that the badge stays beside the title when the subtitle wraps onto
    // more lines.
    header->addWidget(new ConnectBadge(m_theme, this), 0, Qt::AlignTop);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(3);
    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("title"));
    m_title->setFont(pixelFont(17, QFont::DemiBold));
    m_title->setTextFormat(Qt::PlainText);
    titles->addWidget(m_title);
    m_subtitle = wrappingLabel(QStringLiteral("subtitle"), 13, this);
    titles->addWidget(m_subtitle);
    header->addLayout(titles, 1);
    column->addLayout(header);

    // The chooser: a box of agents, the login box and the note.
    m_chooser = new QWidget(this);
    m_chooser->setObjectName(QStringLiteral("chooser"));
    auto* chooser = new QVBoxLayout(m_chooser);
    chooser->setContentsMargins(0, 0, 0, 0);
    chooser->setSpacing(12);
    m_agentBox = new QFrame(m_chooser);
    describeAs(m_agentBox, QAccessible::Grouping);
    m_agentBox->setAccessibleName(QStringLiteral("Agents"));
    m_agentBox->setObjectName(QStringLiteral("agentBox"));
    auto* rows = new QVBoxLayout(m_agentBox);
    rows->setContentsMargins(14, 14, 14, 14);
    rows->setSpacing(8);
    // There is a row for every known agent, installed or not, at the agent's index in `allAgents`.
    // Render walks the same indices, so both loops must keep this order.
    for (std::size_t i = 0; i < noxa::allAgents.size(); ++i) {
        const noxa::Agent agent = noxa::allAgents[i];
        AgentRow& r = m_agentRows[i];
        r.row = new QWidget(m_agentBox);
        auto* line = new QHBoxLayout(r.row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(8);
        r.box = new CheckBox(m_theme, qs(noxa::displayName(agent)), r.row);
        r.box->setObjectName(agentObjectName("agent-", agent));
        r.box->setFont(pixelFont(13));
        line->addWidget(r.box);
        line->addStretch(1);
        r.status = new QLabel(r.row);
        r.status->setObjectName(agentObjectName("status-", agent));
        r.status->setFont(pixelFont(12));
        r.status->setTextFormat(Qt::PlainText);
        line->addWidget(r.status);
        rows->addWidget(r.row);
        // `clicked` comes from a user's action and not from `setChecked`, so render can set the
        // box without calling back into the model.
        connect(r.box, &QCheckBox::clicked, this, [this, agent](bool ticked) {
            m_model.setSelected(agent, ticked);
            // The box has already flipped by itself; drawing again puts it back to what the model
            // says, even if the model did not accept the change.
            render();
        });
    }
    chooser->addWidget(m_agentBox);
    // A checkbox's own text cannot wrap, and this sentence is longer than the window is wide.
    m_openAtLoginRow = new QWidget(m_chooser);
    auto* loginLine = new QHBoxLayout(m_openAtLoginRow);
    loginLine->setContentsMargins(0, 0, 0, 0);
    loginLine->setSpacing(0);  // the box brings the same gap as the agents' boxes
    m_openAtLogin = new CheckBox(m_theme, QString(), m_openAtLoginRow);
    m_openAtLogin->setObjectName(QStringLiteral("openAtLogin"));
    // The box has no text of its own, so a screen reader needs the sentence as its name.
    m_openAtLogin->setAccessibleName(qs(ConnectModel::openAtLoginText));
    loginLine->addWidget(m_openAtLogin, 0, Qt::AlignTop);
    loginLine->addSpacing(8);
    m_openAtLoginText = wrappingLabel(QStringLiteral("openAtLoginText"), 13, m_openAtLoginRow);
    m_openAtLoginText->setText(ui::withoutLoneLastWord(qs(ConnectModel::openAtLoginText)));
    // The sentence's first line beside the box, as a check box's own text would sit.
    m_openAtLoginText->setContentsMargins(0,
                                          std::max(0, (m_openAtLogin->sizeHint().height() -
                                                       m_openAtLoginText->fontMetrics().height()) /
                                                          2),
                                          0, 0);
    m_openAtLoginText->setCursor(Qt::PointingHandCursor);
    // A label has no click signal; its mouse events go through `eventFilter` instead.
    m_openAtLoginText->installEventFilter(this);
    loginLine->addWidget(m_openAtLoginText, 1, Qt::AlignTop);
    chooser->addWidget(m_openAtLoginRow);
    connect(m_openAtLogin, &QCheckBox::clicked, this, [this](bool ticked) {
        m_model.setOpenAtLogin(ticked);
        render();
    });
    m_note = wrappingLabel(QStringLiteral("note"), 11, m_chooser);
    m_note->setText(ui::withoutLoneLastWord(qs(ConnectModel::noteText())));
    chooser->addWidget(m_note);
    column->addWidget(m_chooser);

    // The results: a line per changed agent, or that nothing changed.
    m_results = new QWidget(this);
    m_results->setObjectName(QStringLiteral("results"));
    auto* results = new QVBoxLayout(m_results);
    results->setContentsMargins(0, 0, 0, 0);
    results->setSpacing(10);
    for (std::size_t i = 0; i < noxa::allAgents.size(); ++i) {
        const noxa::Agent agent = noxa::allAgents[i];
        ResultRow& r = m_resultRows[i];
        r.row = new QWidget(m_results);
        auto* line = new QHBoxLayout(r.row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(8);
        r.icon = new QLabel(r.row);
        // The size matches the 16 that render asks of `connectResultIcon`.
        r.icon->setFixedSize(16, 16);
        line->addWidget(r.icon, 0, Qt::AlignTop);
        r.text = new QLabel(r.row);
        r.text->setObjectName(agentObjectName("result-", agent));
        r.text->setFont(pixelFont(13));
        r.text->setWordWrap(true);
        // Rich text is needed for the bold name, so whatever render puts in here must be escaped
        // first.
        r.text->setTextFormat(Qt::RichText);
        // No alignment here: a wrapping label in an aligned layout item is not given the
        // height its lines need.
        line->addWidget(r.text, 1);
        results->addWidget(r.row);
    }
    m_nothingChanged = wrappingLabel(QStringLiteral("nothingChanged"), 13, m_results);
    m_nothingChanged->setText(qs(ConnectModel::nothingChangedText));
    results->addWidget(m_nothingChanged);
    column->addWidget(m_results);

    m_noAgents = wrappingLabel(QStringLiteral("noAgents"), 13, this);
    m_noAgents->setText(qs(ConnectModel::noAgentsText));
    column->addWidget(m_noAgents);

    // The buttons, on the right.
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    m_cancel = new Button(m_theme, Button::Look::secondary, this);
    m_cancel->setObjectName(QStringLiteral("cancel"));
    m_cancel->setFont(pixelFont(13));
    buttons->addWidget(m_cancel);
    m_primary = new Button(m_theme, Button::Look::primary, this);
    m_primary->setObjectName(QStringLiteral("primary"));
    m_primary->setFont(pixelFont(13, QFont::Medium));
    // Return anywhere in the window presses it, unless the focus is on another button.
    m_primary->setDefault(true);
    buttons->addWidget(m_primary);
    column->addLayout(buttons);
    connect(m_cancel, &QPushButton::clicked, this, [this] { m_model.cancel(); });
    connect(m_primary, &QPushButton::clicked, this, [this] { m_model.pressPrimary(); });
}

void ConnectView::applyStyle() {
    const Theme& t = m_theme;
    // The selectors match the object names given in `build`, so renaming a widget there drops its
    // rule. A rule with a name wins over the plain QLabel rule, and `%3` is filled in at both of
    // its places.
    setStyleSheet(QStringLiteral(R"(
        QLabel { color: %1; background: transparent; }
        QLabel#subtitle, QLabel#noAgents, QLabel#nothingChanged { color: %2; }
        QLabel#note { color: %3; }
        QLabel#openAtLoginText:disabled { color: %3; }
        QFrame#agentBox { background: %4; border: 1px solid %5; border-radius: 14px; }
    )")
                      .arg(css(t.text()), css(t.secondaryText()), css(t.tertiaryText()),
                           css(t.control()), css(t.separator())));
    update();
}

void ConnectView::render() {
    // A nested call returns at once, so the widgets are not refilled halfway through a pass.
    if (m_rendering)
        return;
    m_rendering = true;
    const Theme& t = m_theme;

    setTextIfChanged(m_title, qs(m_model.title()));
    setTextIfChanged(m_subtitle, keepingNumbersWithUnits(qs(m_model.subtitle())));
    // The accessible name is the sentence without the no-break spaces.
    m_subtitle->setAccessibleName(qs(m_model.subtitle()));

    const ConnectModel::Body body = m_model.body();
    // At most one of these three is visible. A hidden widget takes no room in the layout, so the
    // view's height follows the body shown.
    m_chooser->setVisible(body == ConnectModel::Body::chooser);
    m_results->setVisible(body == ConnectModel::Body::results);
    m_noAgents->setVisible(body == ConnectModel::Body::noAgents);

    if (body == ConnectModel::Body::chooser) {
        const std::vector<noxa::Agent> shown = m_model.rows();
        for (std::size_t i = 0; i < noxa::allAgents.size(); ++i) {
            const noxa::Agent agent = noxa::allAgents[i];
            AgentRow& r = m_agentRows[i];
            // `rows` decides only whether an agent shows; the order on screen stays that of
            // `allAgents`.
            const bool visible = std::find(shown.begin(), shown.end(), agent) != shown.end();
            r.row->setVisible(visible);
            r.box->setChecked(m_model.isSelected(agent));
            const std::optional<ConnectModel::StatusLabel> label = m_model.statusLabel(agent);
            r.status->setVisible(label.has_value());
            if (label) {
                setTextIfChanged(r.status, qs(label->text));
                r.status->setStyleSheet(
                    QStringLiteral("color: %1;").arg(css(toneColor(t, label->tone))));
            }
            // The status is a separate label, so it is also attached to the checkbox as its
            // description, and cleared when there is no status.
            r.box->setAccessibleDescription(label ? qs(label->text) : QString());
        }
        m_openAtLoginRow->setVisible(m_model.showsOpenAtLogin());
        m_openAtLogin->setChecked(m_model.openAtLogin());
        // Disabling the container disables the boxes and the login sentence together. That also
        // switches on the sentence's `:disabled` colour and stops `eventFilter` from ticking the
        // box.
        m_chooser->setEnabled(m_model.chooserEnabled());
    }

    if (body == ConnectModel::Body::results) {
        const std::vector<ConnectModel::ResultLine> lines = m_model.resultLines();
        for (std::size_t i = 0; i < noxa::allAgents.size(); ++i) {
            ResultRow& r = m_resultRows[i];
            const auto line = std::find_if(lines.begin(), lines.end(), [&](const auto& l) {
                return l.agent == noxa::allAgents[i];
            });
            r.row->setVisible(line != lines.end());
            // The hidden row keeps its old content, which is replaced before it shows again.
            if (line == lines.end())
                continue;
            // Drawn anew in each pass, so the icon follows the theme's colours and the screen's
            // pixel ratio of the moment.
            r.icon->setPixmap(
                connectResultIcon(line->kind, resultColor(t, line->kind), 16, devicePixelRatioF()));
            // The order matters: escaping first makes the model's text harmless as markup, then
            // the breaks go in, and the bold tags come last so that the slash in the closing tag
            // is not split. Both values go into one `arg` call, so a "%2" inside the name is not
            // taken for a placeholder.
            setTextIfChanged(r.text, QStringLiteral("<b>%1</b>: %2")
                                         .arg(qs(line->name).toHtmlEscaped(),
                                              breakablePaths(qs(line->text).toHtmlEscaped())));
            r.text->setAccessibleName(qs(line->sentence()));
        }
        m_nothingChanged->setVisible(lines.empty());
    }

    const std::optional<std::string_view> cancel = m_model.cancelTitle();
    // No title means no cancel button; `keyPressEvent` reads this visibility to decide what Escape
    // does.
    m_cancel->setVisible(cancel.has_value());
    m_cancel->setText(qs(cancel.value_or("")));
    m_primary->setText(qs(m_model.primaryTitle()));
    m_primary->setEnabled(m_model.primaryEnabled());
    m_rendering = false;

    // Each step (choosing, applying, the results) hands the keyboard back to the default button,
    // so that Return takes it and Escape closes, wherever the focus was before.
    const Step step = body == ConnectModel::Body::chooser
                          ? (m_model.applying() ? Step::applying : Step::choosing)
                          : Step::finished;
    // Only a change of step moves the focus. Ticking an agent renders too, but the step remains
    // `choosing`, so the focus stays on the checkbox. The first pass starts from `none` and
    // therefore counts as a change.
    if (step != m_step) {
        m_step = step;
        focusDefault();
    }
}

// Depends on the primary button's enabled state, so render calls it after updating that button. A
// disabled widget cannot take the focus.
void ConnectView::focusDefault() {
    // While the edits run every control waits; the view itself keeps the keys meanwhile.
    QWidget* target = m_primary->isEnabled() ? static_cast<QWidget*>(m_primary) : this;
    target->setFocus(Qt::OtherFocusReason);
}

void ConnectView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The request made by the constructor's first render came while the view was still hidden, so
    // the focus is asked for again at each show.
    focusDefault();
}

bool ConnectView::eventFilter(QObject* watched, QEvent* event) {
    // A click on the login box's sentence ticks the box, as a checkbox's own text would.
    if (watched == m_openAtLoginText && event->type() == QEvent::MouseButtonRelease &&
        m_openAtLogin->isEnabled()) {
        // `click` flips the box and emits `clicked`, so the model is told just as if the box
        // itself had been pressed; `setChecked` would not do that.
        m_openAtLogin->click();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Receives the keys that the focused child left unhandled, and those typed while the view itself
// has the focus.
void ConnectView::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (m_primary->isEnabled())
                m_primary->click();
            // Accepted even when the button is disabled, so the key does not travel on to the
            // parent window.
            event->accept();
            return;
        case Qt::Key_Escape:
            // Without a cancel button Escape closes, as the window's own close button does.
            if (m_cancel->isVisible())
                m_cancel->click();
            else
                m_model.cancel();
            event->accept();
            return;
        default:
            // The base class ignores the key, which lets it pass on to the parent widget.
            QWidget::keyPressEvent(event);
    }
}

}  // namespace nocturo
