#include "ui/PanelView.h"

#include <QAccessible>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>

#include <QVBoxLayout>
#include <algorithm>

#include "core/PlatformWords.h"
#include "ui/Controls.h"
#include "ui/NoxaGlyph.h"
#include "ui/UiText.h"

namespace nocturo {
namespace {

using ui::css;
using ui::pixelFont;
using ui::qs;

void setTextIfChanged(QLabel* label, const QString& text) {
    if (label->text() != text)
        label->setText(text);
}

Button* smallButton(const Theme& theme, const QString& objectName, QWidget* parent) {
    auto* button = new Button(theme, Button::Look::small, parent);
    button->setObjectName(objectName);
    button->setFont(pixelFont(12));
    return button;
}

// How far a row's first line must come down to sit on the baseline of a small button's label
// beside it: the button centres its label, the row's text starts at its top.
int dropOntoButtonBaseline(const Button& button, const QFont& rowFont) {
    const QFontMetrics label(button.font());
    const QFontMetrics row(rowFont);
    const int buttonBaseline = (button.sizeHint().height() - label.height()) / 2 + label.ascent();
    return std::max(0, buttonBaseline - row.ascent());
}

}  // namespace

// The badge

GlyphBadge::GlyphBadge(const Theme& theme, QWidget* parent) : QWidget(parent), m_theme(theme) {
    setFixedSize(36, 36);
    describeAs(this, QAccessible::Graphic);
    setAccessibleName(QString::fromLatin1(NoxaGlyph::accessibleName));
}

void GlyphBadge::setOn(bool on) {
    if (on == m_on)
        return;
    m_on = on;
    update();
}

void GlyphBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor circle = m_on ? m_theme.noxa() : m_theme.control();
    if (m_on)
        circle.setAlphaF(0.18f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(circle);
    painter.drawEllipse(QRectF(0, 0, 36, 36));
    NoxaGlyph::draw(painter, QRectF(7, 7, 22, 22), m_on ? m_theme.noxa() : m_theme.secondaryText());
}

// A row's icon and text

IconLabel::IconLabel(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    m_picture = new QLabel(this);
    m_picture->setFixedSize(16, 16);
    m_text = new QLabel(this);
    m_text->setWordWrap(true);
    m_text->setFont(pixelFont(12));
    m_text->setTextFormat(Qt::PlainText);
    m_text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(m_picture, 0, Qt::AlignTop);
    layout->addWidget(m_text, 1, Qt::AlignTop);
}

void IconLabel::setFirstLineDrop(int pixels) {
    layout()->setContentsMargins(0, pixels, 0, 0);
}

void IconLabel::set(PanelIcon icon, const QString& text, const QColor& color) {
    if (icon != m_icon || color != m_color || m_picture->pixmap().isNull()) {
        m_icon = icon;
        m_color = color;
        m_picture->setPixmap(panelIcon(icon, color).pixmap(16, 16));
    }
    setTextIfChanged(m_text, ui::withoutLoneLastWord(text));
    m_text->setStyleSheet(QStringLiteral("color: %1;").arg(css(color)));
    m_text->setAccessibleName(text);
}

// The panel

PanelView::PanelView(PanelModel& model, const Theme& theme, QWidget* parent)
    : QWidget(parent), m_model(model), m_theme(theme) {
    setObjectName(QStringLiteral("panel"));
    setFixedWidth(width);
    build();
    applyStyle();
    connect(&m_theme, &Theme::changed, this, [this] {
        applyStyle();
        render();
    });
    render();
}

void PanelView::build() {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(16);

    // Header: the badge, the name, the headline and who started it, the switch.
    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    m_badge = new GlyphBadge(m_theme, this);
    header->addWidget(m_badge, 0, Qt::AlignVCenter);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto* name = new QLabel(QStringLiteral("Nocturo"), this);
    name->setObjectName(QStringLiteral("title"));
    name->setFont(pixelFont(14, QFont::DemiBold));
    titles->addWidget(name);
    m_headline = new QLabel(this);
    m_headline->setObjectName(QStringLiteral("headline"));
    m_headline->setFont(pixelFont(12));
    m_headline->setWordWrap(true);
    m_headline->setTextFormat(Qt::PlainText);
    m_headline->setMaximumHeight(QFontMetrics(m_headline->font()).lineSpacing() * 2 + 2);
    titles->addWidget(m_headline);
    m_attribution = new QLabel(this);
    m_attribution->setObjectName(QStringLiteral("attribution"));
    m_attribution->setFont(pixelFont(11));
    m_attribution->setTextFormat(Qt::PlainText);
    titles->addWidget(m_attribution);
    // Who else keeps the computer awake, read when the panel opens.
    m_otherHolds = new QLabel(this);
    m_otherHolds->setObjectName(QStringLiteral("otherHolds"));
    m_otherHolds->setFont(pixelFont(11));
    m_otherHolds->setWordWrap(true);
    m_otherHolds->setTextFormat(Qt::PlainText);
    m_otherHolds->setVisible(false);
    titles->addWidget(m_otherHolds);
    header->addLayout(titles, 1);
    header->addSpacing(8);
    m_keepAwake = new ToggleSwitch(m_theme, false, this);
    m_keepAwake->setObjectName(QStringLiteral("keepAwake"));
    m_keepAwake->setAccessibleName(QStringLiteral("Keep awake"));
    m_keepAwake->setToolTip(QStringLiteral("Keep awake"));
    header->addWidget(m_keepAwake, 0, Qt::AlignVCenter);
    column->addLayout(header);
    connect(m_keepAwake, &QAbstractButton::clicked, this, [this](bool on) {
        m_model.switchToggled(on);
        render();
    });

    // Mode: two segments and the explanation.
    auto* mode = new QVBoxLayout;
    mode->setSpacing(8);
    m_modes = new ChoiceGroup(QStringLiteral("Mode"), &m_theme, this);
    m_modes->setObjectName(QStringLiteral("segments"));
    auto* segmentRow = new QHBoxLayout(m_modes);
    segmentRow->setContentsMargins(2, 2, 2, 2);
    segmentRow->setSpacing(2);
    auto segment = [&](const char* objectName, std::string_view title, noxa::Mode value) {
        auto* button = new ChoiceButton(m_theme, ChoiceButton::Look::segment, qs(title), m_modes);
        button->setObjectName(QString::fromLatin1(objectName));
        button->setFont(pixelFont(12));
        m_modes->add(button);
        segmentRow->addWidget(button, 1);
        connect(button, &ChoiceButton::clicked, this, [this, value] {
            m_model.modeChosen(value);
            render();
        });
        return button;
    };
    const noxa::PlatformWords& words = noxa::PlatformWords::thisBuild();
    m_macOnly = segment("macOnly", words.systemMode, noxa::Mode::lockScreen);
    m_macAndScreen = segment("macAndScreen", words.screenMode, noxa::Mode::screenOn);
    mode->addWidget(m_modes);
    m_explanation = new QLabel(this);
    m_explanation->setObjectName(QStringLiteral("modeExplanation"));
    m_explanation->setFont(pixelFont(12));
    m_explanation->setWordWrap(true);
    mode->addWidget(m_explanation);
    column->addLayout(mode);

    // Time: the caption, the chips, the field and its one line.
    auto* time = new QVBoxLayout;
    time->setSpacing(8);
    auto* caption = new QLabel(QStringLiteral("Start now for"), this);
    caption->setObjectName(QStringLiteral("caption"));
    caption->setFont(pixelFont(11, QFont::Medium));
    time->addWidget(caption);
    // The caption names the group of chips for screen readers.
    m_chipGroup = new ChoiceGroup(caption->text(), nullptr, this);
    m_chipGroup->setObjectName(QStringLiteral("chips"));
    auto* chipRows = new QVBoxLayout(m_chipGroup);
    chipRows->setContentsMargins(0, 0, 0, 0);
    chipRows->setSpacing(6);
    auto* chipRow = new QHBoxLayout;
    chipRow->setSpacing(6);
    for (std::size_t i = 0; i < SessionKeeper::choices.size(); ++i) {
        const SessionKeeper::Choice& choice = SessionKeeper::choices[i];
        auto* chip =
            new ChoiceButton(m_theme, ChoiceButton::Look::chip, qs(choice.label), m_chipGroup);
        chip->setObjectName(QStringLiteral("chip-%1").arg(qs(choice.text)));
        chip->setFont(pixelFont(13));
        m_chipGroup->add(chip);
        const std::string text(choice.text);
        connect(chip, &ChoiceButton::clicked, this, [this, text] {
            m_model.chipClicked(text);
            render();
        });
        m_chips[i] = chip;
        if (i + 1 < SessionKeeper::choices.size())
            chipRow->addWidget(chip, 1);
    }
    chipRows->addLayout(chipRow);
    chipRows->addWidget(m_chips.back());
    time->addWidget(m_chipGroup);

    m_fieldCapsule = new FieldCapsule(m_theme, this);
    m_fieldCapsule->setObjectName(QStringLiteral("fieldCapsule"));
    m_fieldCapsule->setFixedHeight(32);
    auto* fieldRow = new QHBoxLayout(m_fieldCapsule);
    fieldRow->setContentsMargins(12, 0, 12, 0);
    fieldRow->setSpacing(8);
    m_fieldIcon = new QLabel(m_fieldCapsule);
    m_fieldIcon->setFixedSize(14, 14);
    fieldRow->addWidget(m_fieldIcon);
    m_field = new QLineEdit(m_fieldCapsule);
    m_field->setObjectName(QStringLiteral("timeField"));
    m_field->setAccessibleName(QStringLiteral("Time to keep awake"));
    m_field->setPlaceholderText(qs(PanelModel::placeholder));
    m_field->setFont(pixelFont(13));
    m_field->setFrame(false);
    fieldRow->addWidget(m_field, 1);
    m_fieldCapsule->watch(m_field);
    time->addWidget(m_fieldCapsule);
    connect(m_field, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_model.setCustomText(text.toStdString());
        render();
    });
    connect(m_field, &QLineEdit::returnPressed, this, [this] {
        m_model.submitCustom();
        render();
    });
    m_fieldMessage = new QLabel(this);
    m_fieldMessage->setObjectName(QStringLiteral("fieldMessage"));
    m_fieldMessage->setFont(pixelFont(11));
    m_fieldMessage->setWordWrap(true);
    m_fieldMessage->setTextFormat(Qt::PlainText);
    time->addWidget(m_fieldMessage);
    column->addLayout(time);

    // The conditional rows.
    auto iconRow = [&](const char* objectName, IconLabel*& label) {
        auto* row = new QWidget(this);
        row->setObjectName(QString::fromLatin1(objectName));
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(8);
        label = new IconLabel(row);
        layout->addWidget(label, 1);
        column->addWidget(row);
        return row;
    };
    m_lidRow = iconRow("lidRow", m_lid);
    m_problemRow = iconRow("problemRow", m_problem);
    m_agentsRow = iconRow("agentsRow", m_agents);
    m_agentsButton = smallButton(m_theme, QStringLiteral("agentsButton"), m_agentsRow);
    m_agentsButton->setAccessibleName(QStringLiteral("Connect agents"));
    static_cast<QBoxLayout*>(m_agentsRow->layout())->addWidget(m_agentsButton, 0, Qt::AlignTop);
    m_agents->setFirstLineDrop(dropOntoButtonBaseline(*m_agentsButton, m_agents->label()->font()));
    connect(m_agentsButton, &QPushButton::clicked, this, [this] { m_model.agentsClicked(); });

    m_updateRow = new QWidget(this);
    m_updateRow->setObjectName(QStringLiteral("updateRow"));
    auto* update = new QHBoxLayout(m_updateRow);
    update->setContentsMargins(0, 0, 0, 0);
    update->setSpacing(8);
    m_updateIcon = new IconLabel(m_updateRow);
    m_updateIcon->label()->hide();
    update->addWidget(m_updateIcon, 0, Qt::AlignTop);
    auto* updateTexts = new QVBoxLayout;
    updateTexts->setSpacing(2);
    m_updateTitle = new QLabel(m_updateRow);
    m_updateTitle->setObjectName(QStringLiteral("updateTitle"));
    m_updateTitle->setFont(pixelFont(12));
    m_updateDetail = new QLabel(m_updateRow);
    m_updateDetail->setObjectName(QStringLiteral("updateDetail"));
    m_updateDetail->setFont(pixelFont(11));
    m_updateDetail->setWordWrap(true);
    updateTexts->addWidget(m_updateTitle);
    updateTexts->addWidget(m_updateDetail);
    update->addLayout(updateTexts, 1);
    update->addSpacing(8);
    m_updateButton = smallButton(m_theme, QStringLiteral("updateButton"), m_updateRow);
    m_updateButton->setAccessibleName(QStringLiteral("Update Nocturo"));
    update->addWidget(m_updateButton, 0, Qt::AlignTop);
    // The title on the button's baseline, and the picture beside the title.
    const int drop = dropOntoButtonBaseline(*m_updateButton, m_updateTitle->font());
    updateTexts->setContentsMargins(0, drop, 0, 0);
    m_updateIcon->setFirstLineDrop(drop);
    connect(m_updateButton, &QPushButton::clicked, this, [this] { m_model.updateClicked(); });
    column->addWidget(m_updateRow);

    m_divider = new QFrame(this);
    describeAs(m_divider, QAccessible::Separator);
    m_divider->setObjectName(QStringLiteral("divider"));
    m_divider->setFixedHeight(1);
    column->addWidget(m_divider);

    // Footer: opening at login, the version, Quit.
    auto* footer = new QVBoxLayout;
    footer->setSpacing(6);
    auto* footerRow = new QHBoxLayout;
    footerRow->setSpacing(8);
    m_loginSwitch = new ToggleSwitch(m_theme, true, this);
    m_loginSwitch->setObjectName(QStringLiteral("loginItem"));
    m_loginSwitch->setAccessibleName(QStringLiteral("Open Nocturo at login"));
    footerRow->addWidget(m_loginSwitch);
    m_loginLabel = new QLabel(QStringLiteral("Open Nocturo at login"), this);
    m_loginLabel->setFont(pixelFont(12));
    m_loginLabel->setBuddy(m_loginSwitch);
    footerRow->addWidget(m_loginLabel);
    footerRow->addStretch(1);
    m_version = new QLabel(this);
    m_version->setObjectName(QStringLiteral("version"));
    m_version->setFont(pixelFont(11));
    footerRow->addWidget(m_version);
    m_quit = smallButton(m_theme, QStringLiteral("quit"), this);
    m_quit->setText(QStringLiteral("Quit"));
    m_quit->setAccessibleName(QStringLiteral("Quit Nocturo"));
    footerRow->addWidget(m_quit);
    footer->addLayout(footerRow);
    m_loginMessage = new QLabel(this);
    m_loginMessage->setObjectName(QStringLiteral("loginMessage"));
    m_loginMessage->setFont(pixelFont(11));
    m_loginMessage->setWordWrap(true);
    footer->addWidget(m_loginMessage);
    column->addLayout(footer);
    connect(m_loginSwitch, &QAbstractButton::clicked, this, [this](bool on) {
        m_model.loginItemToggled(on);
        render();
    });
    connect(m_quit, &QPushButton::clicked, this, &PanelView::quitRequested);

    // Top to bottom, as a person reads it.
    setTabOrder(m_keepAwake, m_macOnly);
    setTabOrder(m_macOnly, m_macAndScreen);
    QWidget* previous = m_macAndScreen;
    for (ChoiceButton* chip : m_chips) {
        setTabOrder(previous, chip);
        previous = chip;
    }
    setTabOrder(previous, m_field);
    setTabOrder(m_field, m_agentsButton);
    setTabOrder(m_agentsButton, m_updateButton);
    setTabOrder(m_updateButton, m_loginSwitch);
    setTabOrder(m_loginSwitch, m_quit);
}

void PanelView::applyStyle() {
    const Theme& t = m_theme;
    setStyleSheet(
        QStringLiteral(R"(
        QLabel { color: %1; background: transparent; }
        QLabel#headline, QLabel#caption { color: %2; }
        QLabel#attribution, QLabel#version { color: %3; }
        QLineEdit#timeField { background: transparent; border: none; }
        QFrame#divider { background: %4; }
    )")
            .arg(css(t.text()), css(t.secondaryText()), css(t.tertiaryText()), css(t.separator())));
    // The field's colours by its palette: a style sheet's colour would also set the
    // placeholder's, at half strength, whenever the sheet is applied anew.
    QPalette palette = m_field->palette();
    palette.setColor(QPalette::Text, t.text());
    palette.setColor(QPalette::PlaceholderText, t.secondaryText());
    palette.setColor(QPalette::Highlight, t.grave());
    palette.setColor(QPalette::HighlightedText, t.onGrave());
    m_field->setPalette(palette);
    update();
    m_fieldIcon->setPixmap(
        drawnPanelIcon(PanelIcon::timer, t.secondaryText(), 14, devicePixelRatioF()));
}

void PanelView::opened() {
    m_model.opened();
    render();
}

void PanelView::render() {
    if (m_rendering)
        return;
    m_rendering = true;
    const PanelState s = m_model.state();
    const Theme& t = m_theme;

    m_badge->setOn(s.on);
    setTextIfChanged(m_headline, qs(s.headline));
    m_headline->setAccessibleName(qs(s.headline));
    // What runs is the panel's description: a screen reader says it with the window's name.
    window()->setAccessibleDescription(qs(s.headline));
    if (window() != this)
        setAccessibleDescription(QString());  // said once, by the window
    m_attribution->setVisible(s.attribution.has_value());
    setTextIfChanged(m_attribution, qs(s.attribution.value_or("")));
    m_otherHolds->setVisible(s.otherHolds.has_value());
    setTextIfChanged(m_otherHolds, qs(s.otherHolds.value_or("")));
    m_otherHolds->setAccessibleName(m_otherHolds->text());
    m_otherHolds->setStyleSheet(QStringLiteral("color: %1;").arg(css(t.secondaryText())));
    m_keepAwake->setChecked(s.on);

    m_macOnly->setSelected(s.mode == noxa::Mode::lockScreen);
    m_macAndScreen->setSelected(s.mode == noxa::Mode::screenOn);
    setTextIfChanged(m_explanation, ui::withoutLoneLastWord(qs(s.modeExplanation)));
    m_explanation->setAccessibleName(qs(s.modeExplanation));
    m_explanation->setStyleSheet(
        QStringLiteral("color: %1;").arg(css(s.screenWarning ? t.warning() : t.secondaryText())));

    for (std::size_t i = 0; i < m_chips.size(); ++i) {
        const bool selected = s.selectedChoice == std::string(SessionKeeper::choices[i].text);
        m_chips[i]->setSelected(selected);
    }

    if (m_field->text() != qs(s.customText))
        m_field->setText(qs(s.customText));
    if (s.customError) {
        setTextIfChanged(m_fieldMessage, qs(*s.customError));
        m_fieldMessage->setStyleSheet(QStringLiteral("color: %1;").arg(css(t.error())));
    } else if (s.preview) {
        setTextIfChanged(m_fieldMessage, qs(*s.preview));
        m_fieldMessage->setStyleSheet(QStringLiteral("color: %1;").arg(css(t.secondaryText())));
    }
    m_fieldMessage->setVisible(s.customError || s.preview);
    m_fieldMessage->setAccessibleName(m_fieldMessage->text());

    m_lidRow->setVisible(s.lid.has_value());
    if (s.lid)
        m_lid->set(s.lid->icon, qs(s.lid->text), t.secondaryText());
    m_problemRow->setVisible(s.problem.has_value());
    if (s.problem)
        m_problem->set(s.problem->icon, qs(s.problem->text), t.error());
    m_agentsRow->setVisible(s.agents.has_value());
    if (s.agents) {
        m_agents->set(PanelIcon::agents, qs(s.agents->text), t.secondaryText());
        m_agentsButton->setText(qs(s.agents->button));
        m_agentsButton->setAccessibleName(qs(s.agents->button) + QStringLiteral(" agents"));
    }
    m_updateRow->setVisible(s.update.has_value());
    if (s.update) {
        m_updateIcon->set(PanelIcon::update, QString(), t.secondaryText());
        setTextIfChanged(m_updateTitle, qs(s.update->title));
        m_updateTitle->setStyleSheet(QStringLiteral("color: %1;").arg(css(t.secondaryText())));
        const std::optional<std::string>& detail =
            s.update->failure ? s.update->failure : s.update->note;
        m_updateDetail->setVisible(detail.has_value());
        setTextIfChanged(m_updateDetail, ui::withoutLoneLastWord(qs(detail.value_or(""))));
        m_updateDetail->setStyleSheet(
            QStringLiteral("color: %1;")
                .arg(css(s.update->failure ? t.error() : t.tertiaryText())));
        m_updateButton->setText(qs(s.update->button));
        m_updateButton->setEnabled(s.update->buttonEnabled);
    }

    m_loginSwitch->setChecked(s.loginItemOn);
    setTextIfChanged(m_version, qs(s.version));
    m_loginMessage->setVisible(s.loginItemMessage.has_value());
    setTextIfChanged(m_loginMessage, ui::withoutLoneLastWord(qs(s.loginItemMessage.value_or(""))));
    m_loginMessage->setStyleSheet(QStringLiteral("color: %1;").arg(css(t.secondaryText())));
    m_loginLabel->setStyleSheet(QStringLiteral("color: %1;").arg(css(t.text())));
    m_rendering = false;
}

}  // namespace nocturo
