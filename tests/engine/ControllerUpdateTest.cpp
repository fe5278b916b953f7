// The controller's side of an update: the replies of an update request, the hand-off written
// before the restart, and the session resumed after it.
#include <gtest/gtest.h>

#include "AwakeController.h"
#include "ControllerFixture.h"

namespace nocturo {
namespace {

using noxa::ReplyCode;
using noxa::Request;
using noxa::Seconds;
using test::kStart;

// The tests plant and read the stored bytes directly, so this must be the same key the controller
// uses.
constexpr const char* kKey = "updateHandoff";

struct ControllerUpdateTest : test::ControllerFixture {
    // The order matters: useUpdater replaces the controller and sets its hooks, and the flow
    // itself is started by the hook that runs once the controller serves.
    void SetUp() override {
        useUpdater();
        c().start(true);
    }

    // Drops an update request into the mailbox and lets the controller take it.
    Request requestUpdate() {
        Request update = drop(test::request(Request::Action::update, now(), noxa::Mode::lockScreen,
                                            std::nullopt, "codex"));
        // The drop alone raises no event. This notification makes the controller read the mailbox,
        // so the check is already running when the helper returns.
        platform.watcher.notify(mailbox.requestsDirectory());
        return update;
    }

    std::optional<noxa::Reply> replyTo(const Request& request) const {
        return mailbox.reply(request.id);
    }

    // Gives nothing both for a missing key and for bytes that can't be decoded, so tests that need
    // the key gone ask the defaults instead.
    std::optional<Handoff> storedHandoff() const {
        auto bytes = platform.defaults.bytes(kKey);
        return bytes ? Handoff::decode(*bytes) : std::nullopt;
    }
};

// The reply waits for the check. An empty version means there is nothing newer: the phase returns
// to its default, nothing is installed, and the log line ends in 0, the code for ok.
TEST_F(ControllerUpdateTest, RequestWithNoNewerVersionSaysUpToDate) {
    const Request update = requestUpdate();
    EXPECT_FALSE(replyTo(update).has_value());
    updater.finishCheck(std::optional<std::string>());

    auto reply = replyTo(update);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->code, ReplyCode::ok);
    EXPECT_EQ(reply->message, "You're up to date. Nocturo 1.4 is the latest version.");
    EXPECT_EQ(updater.phase().get(), UpdatePhase{});
    EXPECT_EQ(updater.installsRunning(), 0u);
    EXPECT_TRUE(platform.log.contains("session", LogLevel::info, "codex update → 0"));
}

// Follows one update through check, install, hand-off, restart and quit, with and without a
// session to carry over. The two flags of a relaunch tell whether the computer and the screen must
// be kept awake during the restart.
TEST_F(ControllerUpdateTest, InstalledUpdateAnswersSavesTheSessionAndQuitsAfterTheHold) {
    struct Case {
        const char* what;
        const char* start;  // the panel's text, or none
        std::string message;
        FakeUpdater::Relaunch relaunch;
    };
    const Case cases[] = {
        {"no session",
         nullptr,
         "Updated Nocturo from 1.4 to 1.5. It's restarting now.",
         {false, false}},
        {"a session",
         "2h",
         "Updated Nocturo from 1.4 to 1.5. It's restarting now, and your computer stays awake as "
         "before.",
         {true, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        updater.setPhase(UpdatePhase{});
        // Builds and starts a new controller for each case, so no session is left from the one
        // before.
        SetUp();
        // Planted after the start, because a controller that begins serving removes any stored
        // hand-off. Without a session, the update itself must clear this one.
        platform.defaults.setBytes(kKey, "an old one");
        if (c.start) {
            // The loop variable hides the fixture's accessor of the same name, hence the explicit
            // this.
            ASSERT_EQ(this->c().start(c.start), std::nullopt);
        }
        // The fake's count runs on across the cases, so the quit is measured against its value
        // here.
        const int quitsBefore = platform.workspace.terminateCalls();

        const Request update = requestUpdate();
        updater.finishCheck(std::optional<std::string>("1.5"));
        ASSERT_EQ(updater.installsRunning(), 1u);
        EXPECT_FALSE(replyTo(update).has_value());
        updater.finishInstall(std::string("1.5"));

        // Stored and started first; the answer only once the restart can go on.
        EXPECT_EQ(platform.defaults.contains(kKey), c.start != nullptr);
        EXPECT_GE(platform.defaults.flushes(), 1);
        ASSERT_FALSE(updater.relaunches().empty());
        EXPECT_EQ(updater.relaunches().back(), c.relaunch);
        EXPECT_FALSE(replyTo(update).has_value());
        EXPECT_EQ(platform.workspace.terminateCalls(), quitsBefore);
        // Until this call the client has no answer and the app keeps running, since the restart
        // could still fail. Now the reply is written and the app quits.
        updater.letQuit();
        auto reply = replyTo(update);
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(reply->code, ReplyCode::ok);
        EXPECT_EQ(reply->message, c.message);
        EXPECT_EQ(platform.workspace.terminateCalls(), quitsBefore + 1);
    }
}

// The restart can fail at three points: before it is attempted, when it is attempted, and after it
// has begun. Each must end alike, with a failure reply, no hand-off left behind, the session
// untouched and no quit.
TEST_F(ControllerUpdateTest, ARestartThatCannotGoOnIsAnsweredAndThisCopyKeepsRunning) {
    struct Case {
        const char* what;
        std::function<void(ControllerUpdateTest&)> arrange;
        bool started;                        // whether the restart's process is started
        std::optional<UpdateProblem> ready;  // what the restart then says
        UpdateProblem problem;
    };
    const Case cases[] = {
        {"the hand-off can't be stored",
         [](ControllerUpdateTest& t) { t.platform.defaults.setFlushFails(true); }, false,
         std::nullopt, UpdateProblem::sessionNotSaved()},
        {"the restart can't be started",
         [](ControllerUpdateTest& t) {
             t.updater.refuseRelaunches(UpdateProblem::restartNotStarted());
         },
         true, std::nullopt, UpdateProblem::restartNotStarted()},
        {"no hold outside the service", [](ControllerUpdateTest&) {}, true,
         UpdateProblem::holdUnavailable(), UpdateProblem::holdUnavailable()},
    };
    ASSERT_EQ(c().start("2h"), std::nullopt);
    const noxa::Session running = *c().session().get();
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.what);
        // All cases share one controller and one session, so the faults and the phase of the last
        // case are cleared before the next is arranged.
        platform.defaults.setFlushFails(false);
        updater.refuseRelaunches(std::nullopt);
        updater.setPhase(UpdatePhase{});
        cs.arrange(*this);
        const std::size_t relaunches = updater.relaunches().size();
        const Request update = requestUpdate();
        updater.finishCheck(std::optional<std::string>("1.5"));
        updater.finishInstall(std::string("1.5"));
        // The fake records a relaunch even when it refuses it, so only the failed flush, which
        // comes before the attempt, adds none.
        EXPECT_EQ(updater.relaunches().size(), relaunches + (cs.started ? 1 : 0));
        if (cs.ready)
            updater.letQuit(*cs.ready);

        auto reply = replyTo(update);
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(reply->code, ReplyCode::updateFailed);
        EXPECT_EQ(reply->message, "Couldn't update Nocturo. " + cs.problem.message());
        // The phase holds the bare problem text; only the reply puts "Couldn't update Nocturo." in
        // front.
        EXPECT_EQ(updater.phase().get(), UpdatePhase::failed(cs.problem.message()));
        // A hand-off left here could bring the session back at a later start, although this copy
        // never stopped running it.
        EXPECT_FALSE(platform.defaults.contains(kKey));
        EXPECT_EQ(c().session().get(), running);
        EXPECT_EQ(platform.workspace.terminateCalls(), 0);
    }
}

// A session with its screen part running sets both relaunch flags, where the lock-screen session
// in the test above sets only the first.
TEST_F(ControllerUpdateTest, ScreenPartRunningKeepsTheScreenOnAcrossTheRestart) {
    c().select(noxa::Mode::screenOn);
    ASSERT_EQ(c().start("1h"), std::nullopt);
    c().installUpdate(std::nullopt);
    updater.finishCheck(std::optional<std::string>("1.5"));
    updater.finishInstall(std::string("1.5"));
    EXPECT_EQ(updater.relaunches().back(), (FakeUpdater::Relaunch{true, true}));
}

TEST_F(ControllerUpdateTest, FailuresAnswerUpdateFailedAndShowInThePhase) {
    struct Case {
        bool inCheck;
        UpdateProblem problem;
    };
    const Case cases[] = {
        {true, UpdateProblem::offline()},
        {false, UpdateProblem::offline()},
        {false, UpdateProblem::untrusted()},
        {false, UpdateProblem::fileSystem("Can't write to /opt/Nocturo.app: Permission denied.")},
    };
    ASSERT_EQ(c().start("2h"), std::nullopt);
    const noxa::Session running = *c().session().get();
    // The phase isn't reset between the cases: a failed update must not block the next request.
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.problem.message());
        const Request update = requestUpdate();
        if (cs.inCheck) {
            updater.finishCheck(cs.problem);
        } else {
            updater.finishCheck(std::optional<std::string>("1.5"));
            updater.finishInstall(cs.problem);
        }
        auto reply = replyTo(update);
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(reply->code, ReplyCode::updateFailed);
        EXPECT_EQ(reply->message, "Couldn't update Nocturo. " + cs.problem.message());
        EXPECT_EQ(updater.phase().get(), UpdatePhase::failed(cs.problem.message()));
        EXPECT_EQ(c().session().get(), running);
        EXPECT_FALSE(platform.defaults.contains(kKey));
        // These failures come before the hand-off, so no restart is attempted and nothing is
        // stored.
        EXPECT_TRUE(updater.relaunches().empty());
    }
}

// Once an install runs, a further request gets its own reply at once and starts no check. The
// first one still waits for the install to finish.
TEST_F(ControllerUpdateTest, SecondRequestWhileInstallingIsAnsweredAtOnce) {
    const Request first = requestUpdate();
    updater.finishCheck(std::optional<std::string>("1.5"));
    ASSERT_EQ(updater.phase().get().kind, UpdatePhase::Kind::installing);

    const Request second = requestUpdate();
    auto reply = replyTo(second);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->code, ReplyCode::ok);
    EXPECT_EQ(reply->message, "Nocturo is already updating.");
    EXPECT_EQ(updater.checksRunning(), 0u);
    EXPECT_FALSE(replyTo(first).has_value());
}

// Both requests arrive while no install is running, so both start a check. The flow therefore has
// to look again when a check ends: the first result starts the install, and the second finds it
// running and answers as already updating.
TEST_F(ControllerUpdateTest, TwoChecksAtOnceInstallOnlyOnce) {
    const Request first = requestUpdate();
    const Request second = requestUpdate();
    ASSERT_EQ(updater.checksRunning(), 2u);
    updater.finishCheck(std::optional<std::string>("1.5"));
    updater.finishCheck(std::optional<std::string>("1.5"));
    EXPECT_EQ(updater.installsRunning(), 1u);
    ASSERT_TRUE(replyTo(second).has_value());
    EXPECT_EQ(replyTo(second)->message, "Nocturo is already updating.");
}

// Without a request there is nobody to reply to. A failed check, no newer version and a finished
// install are run in turn, and none may leave a file among the replies.
TEST_F(ControllerUpdateTest, PanelUpdateSendsNoReplyWhateverHappens) {
    c().installUpdate(std::nullopt);
    updater.finishCheck(UpdateProblem::offline());
    c().installUpdate(std::nullopt);
    updater.finishCheck(std::optional<std::string>());
    c().installUpdate(std::nullopt);
    updater.finishCheck(std::optional<std::string>("1.5"));
    updater.finishInstall(std::string("1.5"));
    EXPECT_EQ(test::fileCount(mailbox.repliesDirectory()), 0);
    EXPECT_EQ(updater.relaunches().size(), 1u);
}

TEST_F(ControllerUpdateTest, PreviewUpdatesNothing) {
    // SetUp has already started a controller, so a new one is made to be started with false. It
    // then ignores the call to install, and no check begins.
    useUpdater();
    c().start(false);
    c().installUpdate(std::nullopt);
    EXPECT_EQ(updater.checksRunning(), 0u);
}

TEST_F(ControllerUpdateTest, ControllerGoneBeforeTheAnswerDoesNothing) {
    const Request update = requestUpdate();
    // Only the controller goes; the flow and the updater live on, so the result of the check still
    // arrives and must not start an install.
    controller.reset();
    updater.finishCheck(std::optional<std::string>("1.5"));
    EXPECT_EQ(updater.installsRunning(), 0u);
}

// The hand-off

TEST_F(ControllerUpdateTest, HandoffHoldsTheSessionAndItsContext) {
    ASSERT_EQ(c().start("2h"), std::nullopt);
    // Three hours outlast the running two, so the request extends the session. That clears the
    // panel's choice and changes the credit and the attribution, which the hand-off must then
    // carry.
    ASSERT_TRUE(
        c().handle(test::onRequest(now(), Seconds(3 * 3600), noxa::Mode::lockScreen, "codex")));
    platform.loop.advance(Seconds(30));
    c().writeHandoff();

    const auto handoff = storedHandoff();
    ASSERT_TRUE(handoff.has_value());
    EXPECT_EQ(handoff->session, *c().session().get());
    EXPECT_EQ(handoff->choice, std::nullopt);
    EXPECT_EQ(handoff->lastChangedBy, "Codex");
    EXPECT_EQ(handoff->attribution, "Extended by Codex");
    EXPECT_EQ(handoff->fromVersion, "1.4");
    EXPECT_EQ(handoff->writtenAt, kStart + Seconds(30));

    // Seconds since 2001, optional keys left out when absent.
    Handoff bare;
    // 978307200 is the start of 2001 in Unix seconds, so the offsets 1.5 and 10 are the very
    // numbers expected in the text.
    bare.session.startedAt = noxa::fromUnixSeconds(978307200 + 1.5);
    bare.fromVersion = "1.4";
    bare.writtenAt = noxa::fromUnixSeconds(978307200 + 10);
    // The text is compared exactly: keys in alphabetical order, a whole number of seconds written
    // as 10.0, and screenUntilOff present even when false.
    EXPECT_EQ(bare.encode(),
              R"({"fromVersion":"1.4","session":{"screenUntilOff":false,"startedAt":1.5},)"
              R"("writtenAt":10.0})");
    EXPECT_EQ(Handoff::decode(bare.encode()), bare);
}

// An old hand-off must not outlive a session that has since ended, or the next start could resume
// it.
TEST_F(ControllerUpdateTest, NoSessionWritesNoHandoffAndRemovesAnOldOne) {
    platform.defaults.setBytes(kKey, "old");
    c().writeHandoff();
    EXPECT_FALSE(platform.defaults.contains(kKey));
}

// A controller that starts serving with a hand-off in the defaults.
struct ResumeTest : test::ControllerFixture {
    // A hand-off that is valid in every respect: written 5 s ago by a version other than the
    // running 1.4, with 90 minutes of its session left. The tests change one thing at a time from
    // here.
    Handoff handoff{.session = {.startedAt = kStart - Seconds(600),
                                .awakeUntil = kStart + Seconds(5400),
                                .screenUntil = std::nullopt},
                    .choice = "2h",
                    .lastChangedBy = "Codex",
                    .attribution = "Started by Codex",
                    .fromVersion = "1.3",
                    .writtenAt = kStart - Seconds(5)};

    // The bytes must be stored before the start, which reads and removes them. Each call also
    // replaces the controller, so a loop can use it again.
    void startWith(const std::string& bytes) {
        platform.defaults.setBytes(kKey, bytes);
        useUpdater();
        c().start(true);
    }
};

TEST_F(ResumeTest, FreshHandoffFromAnotherVersionIsResumed) {
    struct Case {
        const char* what;
        std::function<void(Handoff&)> change;
    };
    const Case cases[] = {
        {"fresh", [](Handoff&) {}},
        {"written a little in the future", [](Handoff& h) { h.writtenAt = kStart + Seconds(100); }},
        {"no end", [](Handoff& h) { h.session.awakeUntil.reset(); }},
        {"screen on", [](Handoff& h) { h.session.screenUntil = kStart + Seconds(1800); }},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.what);
        // A copy, so that one case's change doesn't carry over into the next.
        Handoff stored = handoff;
        cs.change(stored);
        startWith(stored.encode());

        ASSERT_TRUE(c().isOn());
        EXPECT_EQ(c().session().get(), stored.session);
        EXPECT_EQ(c().activeChoice().get(), "2h");
        EXPECT_EQ(c().lastChangedBy(), "Codex");
        EXPECT_EQ(c().attribution().get(), "Started by Codex");
        // A hand-off is used once: it is removed on being resumed, so a later start can't bring
        // the session back again.
        EXPECT_FALSE(platform.defaults.contains(kKey));
        // One hold and not two, although the case before also resumed a session: its controller
        // let go of its hold when it was replaced.
        EXPECT_EQ(systemHolds().size(), 1u);
        EXPECT_EQ(displayHolds().size(), stored.session.screenUntil ? 1u : 0u);
        ASSERT_TRUE(state().has_value());
        EXPECT_TRUE(state()->active);
        EXPECT_EQ(state()->lastChangedBy, "Codex");
        EXPECT_TRUE(platform.log.contains("session", LogLevel::info,
                                          "Resumed the session after updating from 1.3"));
    }
}

// Only the credit has a fallback, the menu bar. A missing choice or attribution stays missing.
TEST_F(ResumeTest, MissingOptionalsResumeFromTheMenuBar) {
    handoff.choice.reset();
    handoff.lastChangedBy.reset();
    handoff.attribution.reset();
    startWith(handoff.encode());
    ASSERT_TRUE(c().isOn());
    EXPECT_EQ(c().lastChangedBy(), "menu bar");
    EXPECT_EQ(c().activeChoice().get(), std::nullopt);
    EXPECT_EQ(c().attribution().get(), std::nullopt);
}

// The limits themselves are refused: 120 s off in either direction is too far, while 100 s ahead
// is still taken above, and a session whose end is exactly now has ended.
TEST_F(ResumeTest, StaleSameVersionEndedOrUnreadableHandoffIsDropped) {
    struct Case {
        const char* what;
        std::function<std::string(Handoff)> bytes;
    };
    const Case cases[] = {
        {"2 minutes old",
         [](Handoff h) {
             h.writtenAt = kStart - Seconds(120);
             return h.encode();
         }},
        {"2 minutes ahead",
         [](Handoff h) {
             h.writtenAt = kStart + Seconds(120);
             return h.encode();
         }},
        {"same version",
         [](Handoff h) {
             h.fromVersion = "1.4";
             return h.encode();
         }},
        {"ended",
         [](Handoff h) {
             h.session.awakeUntil = kStart;
             return h.encode();
         }},
        {"unreadable", [](const Handoff&) { return std::string("{\"session\": 1}"); }},
        {"not JSON", [](const Handoff&) { return std::string("\x01\x02"); }},
        {"a wrong type",
         [](const Handoff& h) {
             auto text = h.encode();
             // The seven characters are the name with its quotes, and the first match is the value
             // of lastChangedBy, since the attribution has other words before the name. One
             // optional field of the wrong type is enough to drop the whole hand-off.
             return text.replace(text.find("\"Codex\""), 7, "7");
         }},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.what);
        startWith(cs.bytes(handoff));
        EXPECT_FALSE(c().isOn());
        // Removed even when it can't be used, so a bad hand-off isn't tried again at every start.
        EXPECT_FALSE(platform.defaults.contains(kKey));
        EXPECT_TRUE(platform.power.held().empty());
        // The check for an empty log comes first because back() needs an element. Searching
        // backwards from position 0 matches only at the beginning of the message.
        EXPECT_TRUE(platform.log.messages("session").empty() ||
                    platform.log.messages("session").back().rfind("Resumed", 0) != 0);
    }
}

// A resume can fail like any start. Nothing of the carried session may then show, and the hand-off
// is still used up, with no second try later.
TEST_F(ResumeTest, RefusedHoldLeavesTheMachineOff) {
    platform.power.refuse(HoldKind::system);
    startWith(handoff.encode());
    EXPECT_FALSE(c().isOn());
    EXPECT_EQ(c().attribution().get(), std::nullopt);
    EXPECT_FALSE(platform.defaults.contains(kKey));
}

// No update flow is attached here, so nothing can resume the session, yet the controller still
// clears the key when it starts serving.
TEST_F(ResumeTest, WithoutAnUpdaterTheHandoffIsOnlyRemoved) {
    platform.defaults.setBytes(kKey, handoff.encode());
    c().start(true);
    EXPECT_FALSE(c().isOn());
    EXPECT_FALSE(platform.defaults.contains(kKey));
}

}  // namespace
}  // namespace nocturo
