// The tray item's menu, a second way to use Nocturo beside the panel: a line that says what is
// going on, the presets, the screen switch, "Turn off" while a session runs, the panel and
// "Quit". Its rows are drawn from the panel's state, and each row does what the panel's control
// of the same meaning does, through the panel model.
//
//   TrayMenuModel menu(panel);
//   std::vector<TrayMenuItem> items = menu.items();   // the state line first, "Quit" last
//   menu.activate(TrayMenuModel::startId(2));       // what the "2h" chip starts
//   if (menu.activate(TrayMenuModel::quitId) == TrayMenuModel::Outcome::quit) app.quit();
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/PanelModel.h"

namespace nocturo {

// One row of a tray menu, as any menu toolkit shows it.
struct TrayMenuItem {
    enum class Kind { action, toggle, radio, separator };

    int id = 0;  // stable for the row's meaning, never 0 (the root)
    Kind kind = Kind::action;
    std::string label;
    bool enabled = true;
    bool checked = false;  // toggles and radio rows
    std::vector<TrayMenuItem> children;
    bool operator==(const TrayMenuItem&) const = default;
};

class TrayMenuModel final {
public:
    // What the caller does after a row was chosen: nothing more, open the panel, or quit.
    enum class Outcome { done, openPanel, quit, unknown };

    static constexpr std::string_view startForLabel = "Start for";
    static constexpr std::string_view screenLabel = "Keep the screen on";
    static constexpr std::string_view turnOffLabel = "Turn off";
    static constexpr std::string_view openLabel = "Open Nocturo";
    static constexpr std::string_view quitLabel = "Quit";

    static constexpr int stateId = 1;
    static constexpr int startForId = 2;
    static constexpr int screenId = 3;
    static constexpr int turnOffId = 4;
    static constexpr int openId = 5;
    static constexpr int quitId = 6;
    static constexpr int firstSeparatorId = 7;
    static constexpr int secondSeparatorId = 8;
    // The row of the panel's preset at `index` (0 = "30m"), inside "Start for".
    static constexpr int startId(std::size_t index) { return 10 + static_cast<int>(index); }

    // `panel` must outlive the model.
    explicit TrayMenuModel(PanelModel& panel) : m_panel(panel) {}

    // The menu for the panel's state of now.
    [[nodiscard]] std::vector<TrayMenuItem> items() const { return itemsFor(m_panel.state()); }
    // The rule: the menu for `state`.
    static std::vector<TrayMenuItem> itemsFor(const PanelState& state);

    // Does what the row `id` stands for; rows that do nothing (the state line, separators, an
    // id no row has) give `unknown`.
    Outcome activate(int id);

private:
    PanelModel& m_panel;
};

}  // namespace nocturo
