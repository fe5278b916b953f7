/*
 * Drives the tray menu over a live panel model and session keeper, so a row's text, check mark and
 * effect are compared with what the panel shows or does. The fixture starts serving at a fixed
 * afternoon time; tests then change the keeper, read menu.items() afresh and feed row ids back
 * through menu.activate(). Row trees are flattened into indented text lines, so one vector
 * comparison covers order, nesting, enabled state and checks.
 */
#include "engine/TrayMenuModel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/engine/AppFixture.h"

namespace nocturo {
namespace {

using Kind = TrayMenuItem::Kind;
using noxa::Mode;
using noxa::Seconds;
using Outcome = TrayMenuModel::Outcome;

// A no-break space prints like an ordinary one, so an expected text typed with plain spaces would
// fail the comparison while looking identical.
constexpr const char* nbsp = "\u00A0";

// The parts serving at 3:00 PM, the panel's model over it and the tray menu over that.
struct TrayMenuModelTest : test::AppFixture {
    // The menu is built from the panel, so the panel has to be declared first: members are
    // constructed in declaration order and destroyed in reverse.
    PanelModel panel{app->panelParts(), platform.loop, platform.defaults};
    TrayMenuModel menu{panel};

    TrayMenuModelTest() {
        platform.loop.advance(Seconds(5 * 3600));  // 10:00 AM → 3:00 PM
        app->startServing();
    }
};

// A row as "kind label [disabled] [checked]", children indented below it.
void describe(const std::vector<TrayMenuItem>& items, std::vector<std::string>& lines,
              const std::string& indent = "") {
    for (const TrayMenuItem& item : items) {
        // Whatever isn't an action, toggle or radio prints as a separator. Expected separators
        // carry no suffix, so they must come back enabled, unchecked and without a label.
        const char* kind = item.kind == Kind::action   ? "action"
                           : item.kind == Kind::toggle ? "toggle"
                           : item.kind == Kind::radio  ? "radio"
                                                       : "separator";
        std::string line = indent + kind;
        if (!item.label.empty())
            line += " " + item.label;
        if (!item.enabled)
            line += " [disabled]";
        if (item.checked)
            line += " [checked]";
        lines.push_back(line);
        // Children go in right after their parent, two spaces deeper, so the flat list keeps the
        // tree's order.
        describe(item.children, lines, indent + "  ");
    }
}

std::vector<std::string> described(const std::vector<TrayMenuItem>& items) {
    std::vector<std::string> lines;
    describe(items, lines);
    return lines;
}

TEST_F(TrayMenuModelTest, RowsAndTextsFollowThePanel) {
    struct Case {
        const char* what;
        Mode mode;
        const char* start;  // nullptr: nothing runs
        std::vector<std::string> rows;
    };
    // A 2h session started at 3:00 PM ends at 5:00 PM, and no time passes before the rows are
    // read, so the full 2h are left.
    const std::string awakeUntil5 =
        std::string("Awake until 5:00") + nbsp + "PM" + nbsp + "· 2h" + nbsp + "left";
    const Case cases[] = {
        {"off",
         Mode::lockScreen,
         nullptr,
         {"action Pick a time, or ask your agent [disabled]", "separator", "action Start for",
          "  radio 30m", "  radio 1h", "  radio 2h", "  radio 4h", "  radio 8h",
          "  radio Until I turn it off", "toggle Keep the screen on", "separator",
          "action Open Nocturo", "action Quit"}},
        {"two hours",
         Mode::lockScreen,
         "2h",
         {"action " + awakeUntil5 + " [disabled]", "separator", "action Start for", "  radio 30m",
          "  radio 1h", "  radio 2h [checked]", "  radio 4h", "  radio 8h",
          "  radio Until I turn it off", "toggle Keep the screen on", "action Turn off",
          "separator", "action Open Nocturo", "action Quit"}},
        {"screen on until turned off",
         Mode::screenOn,
         "forever",
         {"action Screen on until you turn it off [disabled]", "separator", "action Start for",
          "  radio 30m", "  radio 1h", "  radio 2h", "  radio 4h", "  radio 8h",
          "  radio Until I turn it off [checked]", "toggle Keep the screen on [checked]",
          "action Turn off", "separator", "action Open Nocturo", "action Quit"}},
        {"screen mode chosen, nothing runs",
         Mode::screenOn,
         nullptr,
         {"action Pick a time, or ask your agent [disabled]", "separator", "action Start for",
          "  radio 30m", "  radio 1h", "  radio 2h", "  radio 4h", "  radio 8h",
          "  radio Until I turn it off", "toggle Keep the screen on [checked]", "separator",
          "action Open Nocturo", "action Quit"}},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.what);
        // The cases share one keeper. Turning it off first drops the previous case's session, and
        // the mode is chosen before startFor so that the new session begins in it.
        keeper().turnOff("menu bar", false);
        keeper().select(cs.mode);
        if (cs.start) {
            startFor(cs.start);
        }
        EXPECT_EQ(described(menu.items()), cs.rows);
        // The state line is the panel's headline, word for word.
        EXPECT_EQ(menu.items().front().label, panel.state().headline);
    }
}

TEST_F(TrayMenuModelTest, IdsStayWithTheirRows) {
    // A session has to run for the "Turn off" row to be present; without one the list would be a
    // row shorter and that id couldn't be compared.
    startFor("2h");
    const std::vector<TrayMenuItem> items = menu.items();
    std::vector<int> ids;
    ids.reserve(items.size());
    for (const TrayMenuItem& item : items) ids.push_back(item.id);
    EXPECT_EQ(ids, (std::vector<int>{TrayMenuModel::stateId, TrayMenuModel::firstSeparatorId,
                                     TrayMenuModel::startForId, TrayMenuModel::screenId,
                                     TrayMenuModel::turnOffId, TrayMenuModel::secondSeparatorId,
                                     TrayMenuModel::openId, TrayMenuModel::quitId}));
    // Index 2 is the "Start for" row, and a preset's id is derived from its position among the
    // children.
    for (std::size_t i = 0; i < items[2].children.size(); ++i)
        EXPECT_EQ(items[2].children[i].id, TrayMenuModel::startId(i));
}

TEST_F(TrayMenuModelTest, EachPresetStartsWhatThePanelsChipStarts) {
    for (std::size_t i = 0; i < SessionKeeper::choices.size(); ++i) {
        const auto& choice = SessionKeeper::choices[i];
        SCOPED_TRACE(std::string(choice.text));
        keeper().turnOff("menu bar", false);
        // The clock stands still between the chip's start and the menu's, so the two sessions can
        // be equal down to their start and end times.
        panel.chipClicked(choice.text);
        const auto byChip = keeper().session().get();
        const auto chipState = panel.state();
        keeper().turnOff("menu bar", false);

        EXPECT_EQ(menu.activate(TrayMenuModel::startId(i)), Outcome::done);
        EXPECT_EQ(keeper().session().get(), byChip);
        EXPECT_EQ(keeper().activeChoice().get(), std::optional<std::string>(choice.text));
        EXPECT_EQ(panel.state(), chipState);
    }
}

TEST_F(TrayMenuModelTest, TheOtherRowsDoWhatThePanelsControlsDo) {
    // With nothing running, the toggle flips the displayed mode, and a second click brings it
    // back.
    EXPECT_EQ(menu.activate(TrayMenuModel::screenId), Outcome::done);
    EXPECT_EQ(keeper().displayedMode(), Mode::screenOn);
    EXPECT_EQ(menu.activate(TrayMenuModel::screenId), Outcome::done);
    EXPECT_EQ(keeper().displayedMode(), Mode::lockScreen);

    startFor("1h");
    EXPECT_EQ(menu.activate(TrayMenuModel::screenId), Outcome::done);
    EXPECT_EQ(keeper().session().get()->mode(now()),
              Mode::screenOn);  // the running session switches too

    EXPECT_EQ(menu.activate(TrayMenuModel::turnOffId), Outcome::done);
    EXPECT_FALSE(keeper().isOn());
    // A late click on "Turn off" after the session ended changes nothing.
    EXPECT_EQ(menu.activate(TrayMenuModel::turnOffId), Outcome::done);
    EXPECT_FALSE(keeper().isOn());

    // Opening and quitting are reported as outcomes of their own, so the caller can tell them from
    // rows that end with done.
    EXPECT_EQ(menu.activate(TrayMenuModel::openId), Outcome::openPanel);
    EXPECT_EQ(menu.activate(TrayMenuModel::quitId), Outcome::quit);
    for (const int id : {0, TrayMenuModel::stateId, TrayMenuModel::startForId,
                         TrayMenuModel::firstSeparatorId, 99, -1}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(menu.activate(id), Outcome::unknown);
    }
    // None of the refused ids may have started a session on the way.
    EXPECT_FALSE(keeper().isOn());
}

}  // namespace
}  // namespace nocturo
