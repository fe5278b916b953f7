/*
 * Checks the state the panel shows, on two levels. The fixture's tests act on a PanelModel as a
 * user would, by typing, clicking a chip, flipping the switch or choosing a mode, and then read
 * the panel's state and the session keeper behind it. The others fill in PanelFacts or a session
 * by hand and call the static functions, so a rule can be checked without a running app. In the
 * fixture's tests, expected end times count from 3:00 PM, where the constructor leaves the clock.
 */
#include "engine/PanelModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "tests/engine/AppFixture.h"

namespace nocturo {
namespace {

using noxa::Mode;
using noxa::Seconds;
using test::kStart;

// The no-break space that ties words a line wrap must not part, such as a time and its PM. In the
// expected texts it looks like an ordinary space but does not compare equal to one.
constexpr const char* nbsp = "\u00A0";

// The parts serving at 3:00 PM, and the panel's model over it.
struct PanelModelTest : test::AppFixture {
    // Initialised before the constructor's body runs, so the model already exists when the clock
    // moves and serving starts.
    PanelModel model{app->panelParts(), platform.loop, platform.defaults};

    PanelModelTest() {
        platform.loop.advance(Seconds(5 * 3600));  // 10:00 AM → 3:00 PM
        app->startServing();
    }
    // Returns a copy, so a state taken before a change can be compared with one taken after it.
    PanelState state() const { return model.state(); }
};

TEST(PanelRowsTest, OtherHoldsShowUnderTheHeadlineOnlyWhenThereAreAny) {
    const noxa::Calendar calendar = test::newYork();
    PanelFacts off;
    off.now = off.clockNow = kStart;
    EXPECT_EQ(PanelModel::render(off, calendar).otherHolds, std::nullopt);
    // A hold with a reason is listed with the reason in brackets, one without by its name alone.
    off.otherHolds = {{.who = "Firefox", .why = "Playing video", .what = "sleep"},
                      {.who = "GNOME Software", .why = std::nullopt, .what = "sleep"}};
    EXPECT_EQ(PanelModel::render(off, calendar).otherHolds,
              "Keeping it awake anyway: Firefox (Playing video), GNOME Software.");
    // Copies the holds too, so the session is the one difference, and it alone turns "Keeping it
    // awake anyway" into "Also keeping it awake".
    PanelFacts on = off;
    on.session = noxa::Session{kStart, kStart + Seconds(3600), std::nullopt};
    EXPECT_EQ(PanelModel::render(on, calendar).otherHolds,
              "Also keeping it awake: Firefox (Playing video), GNOME Software.");
}

TEST_F(PanelModelTest, OpeningThePanelReadsTheOtherHolds) {
    // Changing the holds does not reach the panel by itself; they are read when it opens, so the
    // state tells nothing of them until then.
    platform.otherHolds.holds = {{.who = "Firefox", .why = "Playing video", .what = "sleep"}};
    EXPECT_EQ(state().otherHolds, std::nullopt);
    model.opened();
    EXPECT_EQ(state().otherHolds, "Keeping it awake anyway: Firefox (Playing video).");
}

TEST_F(PanelModelTest, PreviewTellsWhatReturnWouldStart) {
    struct Case {
        const char* text;
        Mode mode;
        std::optional<std::string> preview;
    };
    // From 3:00 PM, 2h ends at 5:00 PM and 8h at 11:00 PM. Blanks around the text are ignored.
    // Text that does not parse, or that the rules refuse, gives no preview; the error waits for
    // Return.
    const Case cases[] = {
        {"2h", Mode::lockScreen, "Press Return to start · ends 5:00 PM"},
        {"  2h\t", Mode::lockScreen, "Press Return to start · ends 5:00 PM"},
        {"forever", Mode::lockScreen, "Press Return to start · runs until you turn it off"},
        {"until 6pm", Mode::lockScreen, "Press Return to start · ends 6:00 PM"},
        {"10", Mode::lockScreen, std::nullopt},  // a bare number does not parse
        {"soon", Mode::lockScreen, std::nullopt},
        {"", Mode::lockScreen, std::nullopt},
        {"   ", Mode::lockScreen, std::nullopt},
        {"2h", Mode::screenOn, "Press Return to start · ends 5:00 PM"},
        {"8h", Mode::screenOn, "Press Return to start · ends 11:00 PM"},  // no 4h limit here
        {"5s", Mode::screenOn, std::nullopt},      // the rules refuse it: too short
        {"200h", Mode::lockScreen, std::nullopt},  // too long
    };
    // The cases share one model, so each overwrites the mode and the text of the one before. As
    // none starts a session, no other state carries over.
    for (const Case& cs : cases) {
        SCOPED_TRACE(testing::Message() << '"' << cs.text << "\" " << static_cast<int>(cs.mode));
        keeper().select(cs.mode);
        model.setCustomText(cs.text);
        EXPECT_EQ(state().preview, cs.preview);
        EXPECT_FALSE(keeper().isOn());  // a preview starts nothing
    }
}

TEST_F(PanelModelTest, ReturnStartsOrShowsTheRefusalUntilTheTextChanges) {
    // Blank text counts as none: Return neither starts a session nor shows an error.
    model.setCustomText(" \t ");
    model.submitCustom();
    EXPECT_FALSE(keeper().isOn());
    EXPECT_EQ(state().customError, std::nullopt);

    model.setCustomText("10");
    model.submitCustom();
    EXPECT_FALSE(keeper().isOn());
    ASSERT_TRUE(state().customError.has_value());
    EXPECT_EQ(state().customText, "10");
    EXPECT_EQ(state().preview, std::nullopt);  // the red line stands alone

    // New text clears the error and lets the preview return. 3:00 PM plus 10h passes midnight, so
    // the end is told as 1:00 AM tomorrow.
    model.setCustomText("10h");
    EXPECT_EQ(state().customError, std::nullopt);
    EXPECT_EQ(state().preview, "Press Return to start · ends 1:00 AM tomorrow");

    // A start empties the field, while the typed text lives on as the keeper's active choice.
    model.submitCustom();
    EXPECT_TRUE(keeper().isOn());
    EXPECT_EQ(state().customText, "");
    EXPECT_EQ(state().customError, std::nullopt);
    EXPECT_EQ(keeper().activeChoice().get(), "10h");
}

TEST_F(PanelModelTest, ChipStartsItsTextAndIsHighlightedOnlyWhileItRuns) {
    // Leaves an error behind on purpose, so that the chip's start has one to clear.
    model.setCustomText("10");
    model.submitCustom();
    ASSERT_TRUE(state().customError.has_value());

    model.chipClicked("forever");  // a successful start clears the old error
    EXPECT_EQ(state().customError, std::nullopt);
    EXPECT_EQ(state().selectedChoice, "forever");
    // A session without an end is still a session: it is present and its awakeUntil is empty.
    EXPECT_EQ(keeper().session().get()->awakeUntil, std::nullopt);

    // Clicked while the first session still runs: the new choice takes over without switching off
    // in between.
    model.chipClicked("30m");
    EXPECT_EQ(state().selectedChoice, "30m");

    model.switchToggled(false);
    EXPECT_FALSE(keeper().isOn());
    EXPECT_EQ(state().selectedChoice, std::nullopt);
}

TEST_F(PanelModelTest, SwitchStartsTheLastTimedChoiceOrFallsBackToTwoHours) {
    struct Case {
        std::optional<std::string> remembered;
        Mode mode;
        Seconds expected;
    };
    // The remembered text is used if it parses and the rules accept it, as 8h does. Nothing
    // stored, gibberish and the too short 5s all fall back to 7200 seconds.
    const Case cases[] = {
        {std::nullopt, Mode::lockScreen, Seconds(2 * 3600)},
        {"8h", Mode::lockScreen, Seconds(8 * 3600)},
        {"gibberish", Mode::lockScreen, Seconds(2 * 3600)},
        {"5s", Mode::lockScreen, Seconds(2 * 3600)},  // refused: 2h instead
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.remembered.value_or("(none)"));
        // Removed first, so a case with nothing remembered cannot pick up a choice left by
        // another, whatever order they stand in.
        platform.defaults.remove(SessionKeeper::lastTimedChoiceKey);
        if (cs.remembered)
            platform.defaults.setText(SessionKeeper::lastTimedChoiceKey, *cs.remembered);
        keeper().select(cs.mode);
        model.switchToggled(true);
        ASSERT_TRUE(keeper().isOn());
        // The clock stands still between the start and this check, so the time remaining is the
        // full length chosen.
        EXPECT_EQ(keeper().session().get()->remaining(now()), cs.expected);
        EXPECT_EQ(state().customError, std::nullopt);  // the switch never shows an error
        model.switchToggled(false);
        EXPECT_FALSE(keeper().isOn());
    }
}

TEST_F(PanelModelTest, HeadlineKeepsTimesWithTheirAmPmAndNeverStartsALineWithTheDot) {
    EXPECT_EQ(state().headline, "Pick a time, or ask your agent");
    model.chipClicked("2h");
    // The dot is tied to the PM before it and followed by an ordinary space, so a line can break
    // after the dot but not before it. The two searches below look for ordinary spaces where the
    // ties belong.
    EXPECT_EQ(state().headline,
              std::string("Awake until 5:00") + nbsp + "PM" + nbsp + "· 2h" + nbsp + "left");
    EXPECT_EQ(state().headline.find(" PM"), std::string::npos);
    EXPECT_EQ(state().headline.find(" · "), std::string::npos);
}

TEST(PanelHeadlineTest, ADurationKeepsTheWordAfterIt) {
    const noxa::Calendar calendar = test::newYork();
    const TimePoint now = test::kStart;
    struct Case {
        noxa::Seconds left;
        std::string ending;  // after "Awake until {time}" and the dot
    };
    // Hours and minutes appear together when both count: 88 minutes are 1h 28m. A whole number of
    // hours drops the minutes, and less than a minute is told in seconds.
    const Case cases[] = {
        {noxa::Seconds(90 * 60), std::string("1h") + nbsp + "30m" + nbsp + "left"},
        {noxa::Seconds(88 * 60), std::string("1h") + nbsp + "28m" + nbsp + "left"},
        {noxa::Seconds(2 * 3600), std::string("2h") + nbsp + "left"},
        {noxa::Seconds(45), std::string("45s") + nbsp + "left"},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.ending);
        noxa::Session session;
        session.awakeUntil = now + cs.left;
        const std::string headline = PanelModel::headline(session, now, calendar);
        EXPECT_TRUE(headline.ends_with(std::string(nbsp) + "· " + cs.ending)) << headline;
        // The only ordinary spaces left are those of "Awake until {time}" and after the dot.
        EXPECT_EQ(std::count(headline.begin(), headline.end(), ' '), 3) << headline;
    }
}

TEST(PanelRowsTest, AFailedStartIsShownOnceUnderTheField) {
    const noxa::Calendar calendar = test::newYork();
    PanelFacts facts;
    facts.now = facts.clockNow = test::kStart;
    facts.currentVersion = "1.1.0";
    facts.problem = "Couldn't keep your computer awake. Try again.";
    // The same text in both facts is what makes it one failure. It is then told at the field and
    // left out of the problem row, so the user does not read it twice.
    facts.customError = facts.problem;
    PanelState state = PanelModel::render(facts, calendar);
    EXPECT_EQ(state.customError, facts.problem);
    EXPECT_EQ(state.problem, std::nullopt);

    // Once the field's line is gone (the text changed), the problem row says it.
    facts.customError.reset();
    state = PanelModel::render(facts, calendar);
    EXPECT_EQ(state.problem, (PanelRow{PanelIcon::problem, *facts.problem}));

    // A refusal of another kind leaves the problem row as it is.
    facts.customError = "That's not a time I know.";
    EXPECT_EQ(PanelModel::render(facts, calendar).problem,
              (PanelRow{PanelIcon::problem, *facts.problem}));
}

TEST_F(PanelModelTest, ModeExplanationAndTheScreenWarning) {
    EXPECT_EQ(state().modeExplanation,
              "Your agents keep working, even in the browser. Your screen turns off and locks "
              "as usual.");
    // Choosing the mode is enough to change the explanation. With no session running there is no
    // end to name, so the text says just that the screen stays on and unlocked.
    keeper().select(Mode::screenOn);
    EXPECT_EQ(state().modeExplanation,
              "For agents that record or control your screen. Your screen stays on and "
              "unlocked, so anyone can use your computer.");
    EXPECT_FALSE(state().screenWarning);  // nothing runs yet

    // One hour from 3:00 PM gives the 4:00 PM in the text, and the running session turns the
    // warning on.
    model.chipClicked("1h");
    EXPECT_EQ(state().modeExplanation,
              "For agents that record or control your screen. Your screen stays unlocked until "
              "4:00 PM, so anyone can use your computer.");
    EXPECT_TRUE(state().screenWarning);

    model.chipClicked("forever");
    EXPECT_EQ(state().modeExplanation,
              "For agents that record or control your screen. Your screen stays unlocked until "
              "you turn it off, so anyone can use your computer.");
}

// The macOS words give the original sentence.
TEST(PanelModelRulesTest, ModeExplanationInMacOSWords) {
    const noxa::Calendar calendar = *noxa::Calendar::make("America/New_York", "en_US");
    const noxa::TimePoint now =
        noxa::fromUnixSeconds(1781294400);  // 2026-06-12 4:00 PM in New York
    const noxa::Session session{.startedAt = now,
                                .awakeUntil = now + noxa::Seconds(9000),
                                .screenUntil = now + noxa::Seconds(9000),
                                .screenUntilOff = false};
    // The platform's words are passed in, so both wordings can be checked on one machine. The
    // sentences differ in their last word alone, Mac or computer.
    EXPECT_EQ(PanelModel::modeExplanation(Mode::screenOn, session, now, calendar,
                                          noxa::PlatformWords::macOS()),
              "For agents that record or control your screen. Your screen stays unlocked until "
              "6:30 PM, so anyone can use your Mac.");
    EXPECT_EQ(PanelModel::modeExplanation(Mode::screenOn, session, now, calendar,
                                          noxa::PlatformWords::linuxDesktop()),
              "For agents that record or control your screen. Your screen stays unlocked until "
              "6:30 PM, so anyone can use your computer.");
}

// While the display hold is lost (its service, or the bus to it, went), the panel says the screen
// is not kept on and tells the session without its screen part; it all comes back with the hold.
TEST_F(PanelModelTest, ALostScreenHoldIsToldAsLostUntilItIsBack) {
    keeper().select(Mode::screenOn);
    model.chipClicked("1h");
    ASSERT_EQ(displayHolds().size(), 1u);
    // Kept whole, so the comparison at the end covers the full state and not just the fields
    // checked while the hold is lost.
    const PanelState held = state();
    int redraws = 0;
    const auto redraw = model.observe([&] { ++redraws; });

    platform.power.lose(displayHolds()[0].id);
    // The loss changes the problem, the mode, the warning and the headline, yet observers are told
    // once.
    EXPECT_EQ(redraws, 1);
    const PanelState lost = state();
    ASSERT_TRUE(lost.problem);
    EXPECT_EQ(lost.problem->text, PanelModel::screenNotHeld);
    // The state tells what is held now, not what was chosen. The session goes on, so the headline
    // still counts 1h, but as time awake instead of time with the screen on.
    EXPECT_EQ(lost.mode, Mode::lockScreen);
    EXPECT_FALSE(lost.screenWarning);
    EXPECT_EQ(held.headline,
              std::string("Screen on until 4:00") + nbsp + "PM" + nbsp + "· 1h" + nbsp + "left");
    EXPECT_EQ(lost.headline,
              std::string("Awake until 4:00") + nbsp + "PM" + nbsp + "· 1h" + nbsp + "left");

    // The lost hold is still listed, so its id can be looked up again and regained without a new
    // start.
    platform.power.regain(displayHolds()[0].id);
    EXPECT_EQ(state(), held);
}

// The rows' rules, on facts made by hand.
TEST(PanelRowsTest, RowsShowUnderTheirConditionsWithTheirTexts) {
    const noxa::Calendar calendar = test::newYork();
    const noxa::Session running{kStart, kStart + Seconds(3600), std::nullopt};
    PanelFacts off;
    off.now = off.clockNow = kStart;
    off.currentVersion = "1.1.0";
    PanelFacts on = off;
    on.session = running;

    struct Case {
        const char* name;
        PanelFacts facts;
        std::optional<PanelRow> lid;
        std::optional<AgentsRow> agents;
    };
    // Takes the facts by value, so a case changes its own copy and leaves off and on as they are
    // for the cases after it.
    auto with = [](PanelFacts facts, auto change) {
        change(facts);
        return facts;
    };
    // A lid hint gives a row while a session runs: keepOpen shows one when on and none when off.
    // The agents row needs no session, and its button changes from Connect to Manage once an agent
    // is connected.
    const Case cases[] = {
        {"off, keep open", with(off, [](auto& f) { f.lid = noxa::LidHint::keepOpen; }),
         std::nullopt, std::nullopt},
        {"on, not a laptop", on, std::nullopt, std::nullopt},
        {"on, keep open", with(on, [](auto& f) { f.lid = noxa::LidHint::keepOpen; }),
         PanelRow{PanelIcon::lidKeepOpen,
                  "Keep the lid open. Closing it makes your computer sleep."},
         std::nullopt},
        {"on, safe", with(on, [](auto& f) { f.lid = noxa::LidHint::safe; }),
         PanelRow{PanelIcon::lidSafe,
                  "You can close the lid while power and a display are connected."},
         std::nullopt},
        {"installed, none connected",
         with(off, [](auto& f) { f.installedAgents = {noxa::Agent::codex}; }), std::nullopt,
         AgentsRow{"Connect your agents to start this from chat", "Connect"}},
        {"two connected",
         with(off,
              [](auto& f) {
                  // Codex is installed but not connected here, so the row leaves it out and names
                  // the other two.
                  f.installedAgents = {noxa::Agent::claudeCode, noxa::Agent::codex,
                                       noxa::Agent::cursor};
                  f.connectedAgents = {noxa::Agent::claudeCode, noxa::Agent::cursor};
              }),
         std::nullopt, AgentsRow{"Agents: Claude Code, Cursor", "Manage"}},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.name);
        const PanelState state = PanelModel::render(cs.facts, calendar);
        EXPECT_EQ(state.lid, cs.lid);
        EXPECT_EQ(state.agents, cs.agents);
        // No case has an update or a problem in its facts, so neither row may appear, whatever the
        // lid and the agents say.
        EXPECT_EQ(state.update, std::nullopt);
        EXPECT_EQ(state.problem, std::nullopt);
        EXPECT_EQ(state.version, "v1.1.0");
    }

    PanelFacts problem = off;
    // With no error at the field, the problem gets its own row, even though no session runs.
    problem.problem = "Couldn't keep your computer awake. Try again.";
    EXPECT_EQ(PanelModel::render(problem, calendar).problem,
              (PanelRow{PanelIcon::problem, "Couldn't keep your computer awake. Try again."}));

    PanelFacts attributed = off;
    // Who started a session is told while one runs; the same fact with nothing running gives no
    // line.
    attributed.attribution = "Started by Codex";
    EXPECT_EQ(PanelModel::render(attributed, calendar).attribution, std::nullopt);
    attributed.session = running;
    EXPECT_EQ(PanelModel::render(attributed, calendar).attribution, "Started by Codex");
}

TEST(PanelRowsTest, UpdateRowFollowsThePhase) {
    const noxa::Calendar calendar = test::newYork();
    PanelFacts facts;
    facts.now = facts.clockNow = kStart;
    facts.updateAvailable = "1.2.0";
    struct Case {
        const char* name;
        UpdatePhase phase;
        bool on;
        UpdateRow row;
    };
    // The note about staying awake needs a running session, and a failure takes its place: the
    // last case is on, yet it shows the error and no note. The button is disabled just while
    // installing, and after a failure it offers Update again.
    const Case cases[] = {
        {"idle, off",
         {},
         false,
         {"Nocturo 1.2.0 is ready", std::nullopt, std::nullopt, "Update", true}},
        {"idle, on",
         {},
         true,
         {"Nocturo 1.2.0 is ready", std::nullopt,
          "Restarts in a second. Your computer stays awake.", "Update", true}},
        {"installing",
         {UpdatePhase::Kind::installing, ""},
         true,
         {"Nocturo 1.2.0 is ready", std::nullopt,
          "Restarts in a second. Your computer stays awake.", "Updating\u2026", false}},
        {"failed",
         UpdatePhase::failed("The download didn't contain Nocturo."),
         true,
         {"Nocturo 1.2.0 is ready", "The download didn't contain Nocturo.", std::nullopt, "Update",
          true}},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.name);
        // The cases share these facts, so both the phase and the session are written every time. A
        // case that is off has to empty the session, or it would keep the one from an earlier
        // case.
        facts.updatePhase = cs.phase;
        facts.session =
            cs.on ? std::optional(noxa::Session{kStart, std::nullopt, std::nullopt}) : std::nullopt;
        EXPECT_EQ(PanelModel::render(facts, calendar).update, cs.row);
    }
}

}  // namespace
}  // namespace nocturo
