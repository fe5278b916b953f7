/*
 * Builds the tray menu as plain rows from a panel state, and turns a chosen row's id back into a
 * call on the panel model. The ids are the only link between the two halves, so both must use the
 * same constants and `startId`. Opening the panel and quitting are left to the caller, through the
 * outcome.
 */
#include "engine/TrayMenuModel.h"

#include "engine/SessionKeeper.h"

namespace nocturo {

namespace {

TrayMenuItem row(int id, TrayMenuItem::Kind kind, std::string_view label, bool checked = false) {
    TrayMenuItem item;
    item.id = id;
    item.kind = kind;
    item.label = std::string(label);
    item.checked = checked;
    return item;
}

}  // namespace

std::vector<TrayMenuItem> TrayMenuModel::itemsFor(const PanelState& state) {
    using Kind = TrayMenuItem::Kind;
    std::vector<TrayMenuItem> items;
    TrayMenuItem headline = row(stateId, Kind::action, state.headline);
    headline.enabled = false;
    items.push_back(std::move(headline));
    items.push_back(row(firstSeparatorId, Kind::separator, {}));

    TrayMenuItem startFor = row(startForId, Kind::action, startForLabel);
    for (std::size_t i = 0; i < SessionKeeper::choices.size(); ++i) {
        const SessionKeeper::Choice& choice = SessionKeeper::choices[i];
        // Marked as the panel highlights its chip: the choice of the running session.
        startFor.children.push_back(
            row(startId(i), Kind::radio, choice.label, state.selectedChoice == choice.text));
    }
    items.push_back(std::move(startFor));
    items.push_back(row(screenId, Kind::toggle, screenLabel, state.mode == noxa::Mode::screenOn));
    if (state.on)
        items.push_back(row(turnOffId, Kind::action, turnOffLabel));

    items.push_back(row(secondSeparatorId, Kind::separator, {}));
    items.push_back(row(openId, Kind::action, openLabel));
    items.push_back(row(quitId, Kind::action, quitLabel));
    return items;
}

TrayMenuModel::Outcome TrayMenuModel::activate(int id) {
    // Preset ids are computed, so they are matched by a loop before the fixed ones: id 12 is index
    // 2, "2h".
    for (std::size_t i = 0; i < SessionKeeper::choices.size(); ++i) {
        if (id == startId(i)) {
            m_panel.chipClicked(SessionKeeper::choices[i].text);
            return Outcome::done;
        }
    }
    switch (id) {
        case screenId:
            // Flips the panel's mode of this moment, not the check mark the menu was drawn with.
            m_panel.modeChosen(m_panel.state().mode == noxa::Mode::screenOn ? noxa::Mode::lockScreen
                                                                            : noxa::Mode::screenOn);
            return Outcome::done;
        case turnOffId:
            // Offered only while a session runs; a click that arrives after it ended does nothing.
            if (m_panel.state().on)
                m_panel.switchToggled(false);
            return Outcome::done;
        case openId:
            return Outcome::openPanel;
        case quitId:
            return Outcome::quit;
        // The headline, "Start for" itself and the separators end here too.
        default:
            return Outcome::unknown;
    }
}

}  // namespace nocturo
