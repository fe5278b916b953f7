// The panel: what runs, the on/off switch, the mode, the preset chips and the typed time, the
// lid, problem, agents and update rows, and the footer. It renders `PanelModel::state()` and turns
// each user action into one call on the model; it never reads the clock or the file system.
//
//   PanelView view(model, theme);
//   auto redraw = model.observe([&] { view.render(); });
//   QObject::connect(&view, &PanelView::quitRequested, qApp, &QCoreApplication::quit);
#pragma once

#include <QWidget>

#include <array>

#include "engine/PanelModel.h"
#include "ui/Theme.h"

class QLabel;
class QLineEdit;
class QFrame;

namespace nocturo {

class Button;
class ChoiceButton;
class ChoiceGroup;
class FieldCapsule;
class ToggleSwitch;
class GlyphBadge;
class IconLabel;

class PanelView final : public QWidget {
    Q_OBJECT

public:
    static constexpr int width = 340;

    PanelView(PanelModel& model, const Theme& theme, QWidget* parent = nullptr);

    // Draws the model's state of now.
    void render();
    // The panel was shown: refreshes the facts it draws.
    void opened();

    // The time field, for whoever shows the panel and wants the keyboard there.
    [[nodiscard]] QLineEdit* timeField() const { return m_field; }

Q_SIGNALS:
    void quitRequested();

private:
    void build();
    void applyStyle();

    PanelModel& m_model;
    const Theme& m_theme;

    GlyphBadge* m_badge = nullptr;
    QLabel* m_headline = nullptr;
    QLabel* m_attribution = nullptr;
    QLabel* m_otherHolds = nullptr;
    ToggleSwitch* m_keepAwake = nullptr;
    ChoiceGroup* m_modes = nullptr;
    ChoiceButton* m_macOnly = nullptr;
    ChoiceButton* m_macAndScreen = nullptr;
    QLabel* m_explanation = nullptr;
    ChoiceGroup* m_chipGroup = nullptr;
    std::array<ChoiceButton*, 6> m_chips{};
    FieldCapsule* m_fieldCapsule = nullptr;
    QLabel* m_fieldIcon = nullptr;
    QLineEdit* m_field = nullptr;
    QLabel* m_fieldMessage = nullptr;
    QWidget* m_lidRow = nullptr;
    IconLabel* m_lid = nullptr;
    QWidget* m_problemRow = nullptr;
    IconLabel* m_problem = nullptr;
    QWidget* m_agentsRow = nullptr;
    IconLabel* m_agents = nullptr;
    Button* m_agentsButton = nullptr;
    QWidget* m_updateRow = nullptr;
    IconLabel* m_updateIcon = nullptr;
    QLabel* m_updateTitle = nullptr;
    QLabel* m_updateDetail = nullptr;
    Button* m_updateButton = nullptr;
    QFrame* m_divider = nullptr;
    ToggleSwitch* m_loginSwitch = nullptr;
    QLabel* m_loginLabel = nullptr;
    QLabel* m_version = nullptr;
    Button* m_quit = nullptr;
    QLabel* m_loginMessage = nullptr;
    bool m_rendering = false;
};

// The glyph in its 36-point circle: tinted `noxa` while on, grey otherwise.
class GlyphBadge final : public QWidget {
    Q_OBJECT

public:
    GlyphBadge(const Theme& theme, QWidget* parent = nullptr);
    void setOn(bool on);
    [[nodiscard]] bool isOn() const { return m_on; }
    [[nodiscard]] QSize sizeHint() const override { return {36, 36}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const Theme& m_theme;
    bool m_on = false;
};

// A row's picture followed by its wrapping sentence, aligned on the first line.
class IconLabel final : public QWidget {
    Q_OBJECT

public:
    IconLabel(QWidget* parent = nullptr);
    // Moves the first line down by `pixels`, onto the baseline of a button beside the row.
    void setFirstLineDrop(int pixels);
    void set(PanelIcon icon, const QString& text, const QColor& color);
    [[nodiscard]] QLabel* label() const { return m_text; }
    [[nodiscard]] PanelIcon icon() const { return m_icon; }

private:
    QLabel* m_picture;
    QLabel* m_text;
    PanelIcon m_icon = PanelIcon::timer;
    QColor m_color;
};

}  // namespace nocturo
