// The content of the connect window: the header with the glyph, the chooser of installed agents
// (or the results of applying it, or the note that no agent was found) and the buttons. It draws
// a `ConnectModel` and turns each user action into one call on it; Return presses the primary
// button and Escape the cancel one.
//
//   ConnectModel model(agents, loginItem, false, [&] { window.close(); });
//   ConnectView view(model, theme);   // redraws itself when the model changes
//   model.shown();
//
// Controls are named for tests and accessibility: "agent-codex" (its checkbox), "status-codex",
// "openAtLogin" (and its sentence "openAtLoginText"), "note", "result-codex", "nothingChanged",
// "noAgents", "cancel", "primary".
#pragma once

#include <QWidget>

#include <array>
#include <memory>

#include "core/Agent.h"
#include "engine/ConnectModel.h"
#include "engine/platform/Subscription.h"
#include "ui/Theme.h"

class QLabel;
class QFrame;

namespace nocturo {

class Button;
class CheckBox;

class ConnectView final : public QWidget {
    Q_OBJECT

public:
    static constexpr int width = 400;

    ConnectView(ConnectModel& model, const Theme& theme, QWidget* parent = nullptr);
    ~ConnectView() override;

    // Draws the model's state of now.
    void render();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    enum class Step { none, choosing, applying, finished };
    struct AgentRow {
        QWidget* row = nullptr;
        CheckBox* box = nullptr;
        QLabel* status = nullptr;
    };
    struct ResultRow {
        QWidget* row = nullptr;
        QLabel* icon = nullptr;
        QLabel* text = nullptr;
    };

    void build();
    void applyStyle();
    // Gives the keyboard to the default button (to the view while that waits).
    void focusDefault();

    ConnectModel& m_model;
    const Theme& m_theme;
    std::unique_ptr<Subscription> m_listening;

    QLabel* m_title = nullptr;
    QLabel* m_subtitle = nullptr;
    QWidget* m_chooser = nullptr;
    QFrame* m_agentBox = nullptr;
    std::array<AgentRow, noxa::allAgents.size()> m_agentRows{};
    QWidget* m_openAtLoginRow = nullptr;
    CheckBox* m_openAtLogin = nullptr;
    QLabel* m_openAtLoginText = nullptr;
    QLabel* m_note = nullptr;
    QWidget* m_results = nullptr;
    std::array<ResultRow, noxa::allAgents.size()> m_resultRows{};
    QLabel* m_nothingChanged = nullptr;
    QLabel* m_noAgents = nullptr;
    Button* m_cancel = nullptr;
    Button* m_primary = nullptr;
    Step m_step = Step::none;
    bool m_rendering = false;
};

// The glyph in a 44-point circle tinted `noxa`.
class ConnectBadge final : public QWidget {
    Q_OBJECT

public:
    explicit ConnectBadge(const Theme& theme, QWidget* parent = nullptr);
    [[nodiscard]] QSize sizeHint() const override { return {44, 44}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const Theme& m_theme;
};

// The picture before a result line: a filled check, a minus in a ring, or a warning triangle.
QPixmap connectResultIcon(ConnectModel::ResultLine::Kind kind, const QColor& color, int size,
                          qreal devicePixelRatio);

}  // namespace nocturo
