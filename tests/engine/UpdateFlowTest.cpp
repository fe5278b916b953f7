// The update flow on the app's parts, as the app wires them: the answers to an update request, the
// hand-off written before the restart, and the session resumed after it.
#include "engine/UpdateFlow.h"

#include <gtest/gtest.h>

#include "engine/Handoff.h"
#include "engine/PanelModel.h"
#include "tests/engine/AppFixture.h"

namespace nocturo {
namespace {

using noxa::ReplyCode;
using noxa::Request;
using noxa::Seconds;
using test::kStart;

// The defaults key the hand-off is stored under. Tests plant bytes here before serving starts, or
// look here after an install.
constexpr const char* kKey = "updateHandoff";

struct UpdateFlowTest : test::AppFixture {
    void SetUp() override {
        // The updater has to be in place before serving starts, because that is the moment it is
        // started itself. One test calls SetUp again inside its loop to begin a case with newly
        // serving parts.
        useUpdater();
        app->startServing();
    }

    // Drops an update request into the mailbox and lets the agents' requests take it.
    Request requestUpdate() {
        Request update = drop(test::request(Request::Action::update, now(), noxa::Mode::lockScreen,
                                            std::nullopt, "codex"));
        // The watcher is told by hand that the directory changed. The request is taken during this
        // call, so a test can look for the running install right after it without draining the
        // loop.
        platform.watcher.notify(mailbox.requestsDirectory());
        return update;
    }

    std::optional<noxa::Reply> replyTo(const Request& request) const {
        // Empty until a reply to this request's id has been written, which is how tests tell "not
        // answered yet" from an answer.
        return mailbox.reply(request.id);
    }

    std::optional<Handoff> storedHandoff() const {
        // Empty both when nothing is stored and when the stored bytes don't decode, so a test that
        // needs to tell these apart checks the key itself.
        auto bytes = platform.defaults.bytes(kKey);
        return bytes ? Handoff::decode(*bytes) : std::nullopt;
    }
};

TEST_F(UpdateFlowTest, StartingToServeStartsTheUpdaterAndAnnouncesFoundVersions) {
    EXPECT_EQ(updater.starts(), 1);
    EXPECT_EQ(app->updates.updater(), &updater);

    // One found version leads to one request for permission and one notification; the text sends
    // the user to the panel, as nothing is installed yet.
    updater.find("1.2.0");
    EXPECT_EQ(platform.notifications.authorizationRequests(), 1);
    ASSERT_EQ(platform.notifications.posted().size(), 1u);
    EXPECT_EQ(platform.notifications.posted()[0].title, "Nocturo 1.2.0 is ready");
    EXPECT_EQ(platform.notifications.posted()[0].body, "Open Nocturo's panel and click Update.");
}

TEST_F(UpdateFlowTest, RequestWithNoNewerVersionSaysUpToDate) {
    const Request update = requestUpdate();
    ASSERT_EQ(updater.installsRunning(), 1u);
    // The request stays unanswered while the install runs, so the reply can carry the real result.
    EXPECT_FALSE(replyTo(update).has_value());
    updater.finishInstall(UpdateProblem::upToDate("1.4"));

    auto reply = replyTo(update);
    ASSERT_TRUE(reply.has_value());
    // The updater reports "up to date" as a problem, but for the one who asked it is a good
    // answer: the code is ok, the phase stays at its default and no restart is begun.
    EXPECT_EQ(reply->code, ReplyCode::ok);
    EXPECT_EQ(reply->message, "You're up to date. Nocturo 1.4 is the latest version.");
    EXPECT_EQ(updater.phase().get(), UpdatePhase{});
    EXPECT_TRUE(updater.restarts().empty());
    EXPECT_TRUE(platform.log.contains("session", LogLevel::info, "codex update → 0"));
}

TEST_F(UpdateFlowTest, AnotherUpdateRunningIsAnsweredAsItIs) {
    const Request update = requestUpdate();
    updater.finishInstall(UpdateProblem::alreadyUpdating());
    auto reply = replyTo(update);
    ASSERT_TRUE(reply.has_value());
    // Like "up to date", this problem is answered with ok. The second request must not restart or
    // quit anything, since the update already running will do that.
    EXPECT_EQ(reply->code, ReplyCode::ok);
    EXPECT_EQ(reply->message, "Nocturo is already updating.");
    EXPECT_TRUE(updater.restarts().empty());
    EXPECT_EQ(platform.workspace.terminateCalls(), 0);
}

TEST_F(UpdateFlowTest, InstalledUpdateAnswersSavesTheSessionAndQuitsAfterTheRestartStarts) {
    struct Case {
        const char* what;
        const char* start;  // the panel's text, or none
        std::string message;
        RestartHold hold;
    };
    const Case cases[] = {
        {"no session", nullptr, "Updated Nocturo from 1.4 to 1.5. It's restarting now.",
         RestartHold::none},
        {"a session", "2h",
         "Updated Nocturo from 1.4 to 1.5. It's restarting now, and your computer stays awake as "
         "before.",
         RestartHold::system},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        // Planted after SetUp, because starting to serve removes a stored hand-off. Without a
        // session the old bytes must be gone after the install, or the next start would find them;
        // with one they are replaced.
        platform.defaults.setBytes(kKey, "an old one");
        if (c.start) {
            this->startFor(c.start);
        }
        // The count may already include the previous case's quit, so the case is judged by the
        // difference: unchanged until the restart is ready, then one more.
        const int quitsBefore = platform.workspace.terminateCalls();

        const Request update = requestUpdate();
        EXPECT_FALSE(replyTo(update).has_value());
        updater.finishInstall(std::string("1.5"));

        // Stored and started first; the answer only once the restart can go on.
        EXPECT_EQ(platform.defaults.contains(kKey), c.start != nullptr);
        // The process is about to end, so the defaults have to be flushed before the restart is
        // asked for. The count can carry over from an earlier case, hence "at least one".
        EXPECT_GE(platform.defaults.flushes(), 1);
        ASSERT_FALSE(updater.restarts().empty());
        EXPECT_EQ(updater.restarts().back(), c.hold);
        EXPECT_FALSE(replyTo(update).has_value());
        EXPECT_EQ(platform.workspace.terminateCalls(), quitsBefore);
        // Stands for the restart reporting that this copy may quit. The reply and the quit both
        // wait for it, since a restart can still fail after it has been started.
        updater.letQuit();
        auto reply = replyTo(update);
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(reply->code, ReplyCode::ok);
        EXPECT_EQ(reply->message, c.message);
        EXPECT_EQ(platform.workspace.terminateCalls(), quitsBefore + 1);
    }
}

TEST_F(UpdateFlowTest, ScreenPartRunningKeepsTheScreenOnAcrossTheRestart) {
    keeper().select(noxa::Mode::screenOn);
    startFor("1h");
    // No request is passed, as when the panel starts an update, so there is nobody to answer. The
    // hold follows the running session: its screen part is active, so the display has to be held
    // along with the system.
    app->updates.install(std::nullopt);
    updater.finishInstall(std::string("1.5"));
    EXPECT_EQ(updater.restarts().back(), RestartHold::systemAndDisplay);
}

TEST_F(UpdateFlowTest, HandoffHoldsTheSessionAndItsContext) {
    startFor("2h");
    ASSERT_TRUE(ask(test::onRequest(now(), Seconds(3 * 3600), noxa::Mode::lockScreen, "codex")));
    // Moves the clock away from the session's start, so that writtenAt can be told from startedAt:
    // it must come out as kStart + 30 s.
    platform.loop.advance(Seconds(30));
    app->updates.install(std::nullopt);
    updater.finishInstall(std::string("1.5"));

    const auto handoff = storedHandoff();
    ASSERT_TRUE(handoff.has_value());
    EXPECT_EQ(handoff->session, *keeper().session().get());
    // The session began as the 2h preset, but Codex extended it to 3h, so it no longer matches a
    // preset and no choice is handed over.
    EXPECT_EQ(handoff->choice, std::nullopt);
    EXPECT_EQ(handoff->lastChangedBy, "Codex");
    EXPECT_EQ(handoff->attribution, "Extended by Codex");
    EXPECT_EQ(handoff->fromVersion, "1.4");
    EXPECT_EQ(handoff->writtenAt, kStart + Seconds(30));

    // Seconds since 2001, optional keys left out when absent.
    Handoff bare;
    // 978307200 is the Unix time of 1 January 2001, 00:00 UTC. Adding 1.5 therefore encodes as
    // 1.5, and adding 10 as 10.0. The result is compared as text, so key order and number format
    // count too.
    bare.session.startedAt = noxa::fromUnixSeconds(978307200 + 1.5);
    bare.fromVersion = "1.4";
    bare.writtenAt = noxa::fromUnixSeconds(978307200 + 10);
    EXPECT_EQ(bare.encode(),
              R"({"fromVersion":"1.4","session":{"screenUntilOff":false,"startedAt":1.5},)"
              R"("writtenAt":10.0})");
    EXPECT_EQ(Handoff::decode(bare.encode()), bare);
}

TEST_F(UpdateFlowTest, ARestartThatCannotGoOnIsAnsweredAndThisCopyKeepsRunning) {
    struct Case {
        const char* what;
        std::function<void(UpdateFlowTest&)> arrange;
        bool started;                        // whether the restart gets past the hand-off
        std::optional<UpdateProblem> ready;  // what the restart then says
        UpdateProblem problem;
    };
    // The cases fail at successive stages: before the restart is asked for, while it is being
    // started, and after it has started but before this copy may quit.
    const Case cases[] = {
        {"the hand-off can't be stored",
         [](UpdateFlowTest& t) { t.platform.defaults.setFlushFails(true); }, false, std::nullopt,
         UpdateProblem::sessionNotSaved()},
        {"the restart can't be started",
         [](UpdateFlowTest& t) { t.updater.refuseRestarts(UpdateProblem::restartNotStarted()); },
         true, std::nullopt, UpdateProblem::restartNotStarted()},
        {"no hold outside the service", [](UpdateFlowTest&) {}, true,
         UpdateProblem::holdUnavailable("the scope tool"),
         UpdateProblem::holdUnavailable("the scope tool")},
    };
    startFor("2h");
    // A copy taken before the failures. One session runs through the whole table, and none of the
    // failed updates may alter it.
    const noxa::Session running = *keeper().session().get();
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.what);
        // Both faults stay set on the fakes until they are changed, so they are cleared before the
        // case arranges its own. Otherwise the flush failure of the first case would hide the
        // later ones.
        platform.defaults.setFlushFails(false);
        updater.refuseRestarts(std::nullopt);
        cs.arrange(*this);
        const std::size_t restarts = updater.restarts().size();
        const Request update = requestUpdate();
        updater.finishInstall(std::string("1.5"));
        EXPECT_EQ(updater.restarts().size(), restarts + (cs.started ? 1 : 0));
        if (cs.ready)
            updater.letQuit(*cs.ready);
        // A restart's failure can be delivered through the loop, so the reply is looked for after
        // a drain.
        platform.loop.drain();

        auto reply = replyTo(update);
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(reply->code, ReplyCode::updateFailed);
        EXPECT_EQ(reply->message, "Couldn't update Nocturo. " + cs.problem.message());
        EXPECT_EQ(updater.phase().get(), UpdatePhase::failed(cs.problem.message()));
        // A hand-off left behind would be found by a later start although this copy went on
        // running, so a failed restart takes it back.
        EXPECT_FALSE(platform.defaults.contains(kKey));
        EXPECT_EQ(keeper().session().get(), running);
        EXPECT_EQ(platform.workspace.terminateCalls(), 0);
    }
}

TEST_F(UpdateFlowTest, FailuresAnswerUpdateFailedAndThisCopyKeepsRunning) {
    const UpdateProblem problems[] = {
        UpdateProblem::offline(),
        UpdateProblem::untrusted(),
        UpdateProblem::fileSystem("Can't write to /opt/Nocturo.app: Permission denied."),
    };
    // A session runs during these failures to show that an install which never gets as far as a
    // restart leaves it alone and stores no hand-off.
    startFor("2h");
    const noxa::Session running = *keeper().session().get();
    for (const UpdateProblem& problem : problems) {
        SCOPED_TRACE(problem.message());
        const Request update = requestUpdate();
        updater.finishInstall(problem);
        auto reply = replyTo(update);
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(reply->code, ReplyCode::updateFailed);
        EXPECT_EQ(reply->message, "Couldn't update Nocturo. " + problem.message());
        EXPECT_EQ(updater.phase().get(), UpdatePhase::failed(problem.message()));
        EXPECT_EQ(keeper().session().get(), running);
        EXPECT_FALSE(platform.defaults.contains(kKey));
        EXPECT_TRUE(updater.restarts().empty());
    }
}

TEST_F(UpdateFlowTest, ThePanelsUpdateButtonRunsTheFlowAndSendsNoReplyWhateverHappens) {
    PanelModel panel(app->panelParts(), platform.loop, platform.defaults);
    // Three clicks end in three ways: a failure, nothing newer, and an installed update. Only the
    // last restarts and quits, and an earlier result doesn't block the next click.
    panel.updateClicked();
    updater.finishInstall(UpdateProblem::offline());
    panel.updateClicked();
    updater.finishInstall(UpdateProblem::upToDate("1.4"));
    panel.updateClicked();
    updater.finishInstall(std::string("1.5"));
    updater.letQuit();
    EXPECT_EQ(test::fileCount(mailbox.repliesDirectory()), 0);
    EXPECT_EQ(updater.restarts().size(), 1u);
    EXPECT_EQ(platform.workspace.terminateCalls(), 1);
}

TEST_F(UpdateFlowTest, OpeningThePanelChecksForUpdatesWhenServing) {
    PanelModel panel(app->panelParts(), platform.loop, platform.defaults);
    // The panel asks for a stale check, not a forced one, so whether a request goes out is left to
    // the updater.
    panel.opened();
    EXPECT_EQ(updater.staleChecks(), 1);
}

TEST_F(UpdateFlowTest, APreviewUpdatesNothing) {
    // SetUp has already served once and started the updater, so the preview is measured against
    // that count instead of zero.
    const int starts = updater.starts();
    useUpdater();
    app->startPreview();
    PanelModel panel(app->panelParts(), platform.loop, platform.defaults);
    panel.updateClicked();
    panel.opened();
    // Calls the flow directly as well, because the button alone wouldn't show that the flow
    // refuses to install in a preview.
    app->updates.install(test::request(Request::Action::update, now()));
    EXPECT_EQ(updater.installsRunning(), 0u);
    EXPECT_EQ(updater.staleChecks(), 0);
    EXPECT_EQ(updater.starts(), starts);
}

TEST_F(UpdateFlowTest, WithoutAnUpdaterARequestIsRefused) {
    // Replaces the flow that SetUp put in place, so serving has to be started again. The refusal
    // comes without any install having to finish.
    useFlow(nullptr);
    app->startServing();
    const Request update = requestUpdate();
    auto reply = replyTo(update);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->code, ReplyCode::updateFailed);
    EXPECT_EQ(reply->message, "Updates aren't available in this build.");
}

TEST_F(UpdateFlowTest, AppGoneBeforeTheAnswerDoesNothing) {
    const Request update = requestUpdate();
    // The flow goes away with the app while its install is outstanding. The result that arrives
    // afterwards must find nobody to call: no restart, and no reply in the mailbox.
    app.reset();
    updater.finishInstall(std::string("1.5"));
    EXPECT_TRUE(updater.restarts().empty());
    EXPECT_FALSE(replyTo(update).has_value());
}

// The app's parts starting to serve with a hand-off in the defaults.
struct ResumeTest : test::AppFixture {
    // A hand-off that passes the checks made on resuming: written 5 s ago, from a version other
    // than the running 1.4, with its session ending 90 minutes from now. Tests alter a copy or
    // single fields, so a different result comes from that one change.
    Handoff handoff{.session = {.startedAt = kStart - Seconds(600),
                                .awakeUntil = kStart + Seconds(5400),
                                .screenUntil = std::nullopt},
                    .choice = "2h",
                    .lastChangedBy = "Codex",
                    .attribution = "Started by Codex",
                    .fromVersion = "1.3",
                    .writtenAt = kStart - Seconds(5)};

    void startWith(const std::string& bytes) {
        // The bytes must be stored before serving starts, because that is when they are read and
        // removed.
        platform.defaults.setBytes(kKey, bytes);
        useUpdater();
        app->startServing();
    }
};
TEST_F(ResumeTest, FreshHandoffFromAnotherVersionIsResumed) {
    struct Case {
        const char* what;
        std::function<void(Handoff&)> change;
    };
    // The age check allows for clocks that differ a little: a hand-off written 100 s ahead is
    // still resumed, while 120 s in either direction is too much.
    const Case cases[] = {
        {"fresh", [](Handoff&) {}},
        {"written a little in the future", [](Handoff& h) { h.writtenAt = kStart + Seconds(100); }},
        {"no end", [](Handoff& h) { h.session.awakeUntil.reset(); }},
        {"screen on", [](Handoff& h) { h.session.screenUntil = kStart + Seconds(1800); }},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.what);
        Handoff stored = handoff;
        cs.change(stored);
        startWith(stored.encode());

        ASSERT_TRUE(keeper().isOn());
        // The session comes back unchanged, including its original start 10 minutes earlier,
        // instead of being started anew for the time left.
        EXPECT_EQ(keeper().session().get(), stored.session);
        EXPECT_EQ(keeper().activeChoice().get(), "2h");
        EXPECT_EQ(keeper().lastChangedBy(), "Codex");
        EXPECT_EQ(keeper().attribution().get(), "Started by Codex");
        EXPECT_FALSE(platform.defaults.contains(kKey));
        EXPECT_EQ(systemHolds().size(), 1u);
        // The display hold depends on the session's screen part, so just the "screen on" case has
        // one; the system hold is taken in all four.
        EXPECT_EQ(displayHolds().size(), stored.session.screenUntil ? 1u : 0u);
        ASSERT_TRUE(state().has_value());
        EXPECT_TRUE(state()->active);
        EXPECT_EQ(state()->lastChangedBy, "Codex");
        EXPECT_TRUE(platform.log.contains("session", LogLevel::info,
                                          "Resumed the session after updating from 1.3"));
    }
}

TEST_F(ResumeTest, MissingOptionalsResumeFromTheMenuBar) {
    handoff.choice.reset();
    handoff.lastChangedBy.reset();
    handoff.attribution.reset();
    startWith(handoff.encode());
    ASSERT_TRUE(keeper().isOn());
    // With no name handed over, the change is credited to the menu bar. The choice and the
    // attribution have no such fallback and stay empty.
    EXPECT_EQ(keeper().lastChangedBy(), "menu bar");
    EXPECT_EQ(keeper().activeChoice().get(), std::nullopt);
    EXPECT_EQ(keeper().attribution().get(), std::nullopt);
}

TEST_F(ResumeTest, StaleSameVersionEndedOrUnreadableHandoffIsDropped) {
    struct Case {
        const char* what;
        std::function<std::string(Handoff)> bytes;
    };
    const Case cases[] = {
        {"2 minutes old",
         [](Handoff h) {
             // The callback gets the hand-off by value, so this change doesn't reach the following
             // cases. 120 s is already too old.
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
             // An end exactly at the present moment counts as ended, so the boundary itself is not
             // resumed.
             h.session.awakeUntil = kStart;
             return h.encode();
         }},
        {"unreadable", [](const Handoff&) { return std::string("{\"session\": 1}"); }},
        {"not JSON", [](const Handoff&) { return std::string("\x01\x02"); }},
        {"a wrong type",
         [](const Handoff& h) {
             // The search includes both quotes, 7 characters in all, so it hits the value of
             // lastChangedBy and not the end of "Started by Codex". The result is still JSON, with
             // the number 7 where text belongs.
             auto text = h.encode();
             return text.replace(text.find("\"Codex\""), 7, "7");
         }},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.what);
        startWith(cs.bytes(handoff));
        EXPECT_FALSE(keeper().isOn());
        // A refused hand-off is removed as well, so it can't be considered again at the next
        // start.
        EXPECT_FALSE(platform.defaults.contains(kKey));
        EXPECT_TRUE(platform.power.held().empty());
        // The log may hold no session lines, and back() on an empty vector is undefined, so that
        // is tested first. rfind with position 0 asks whether the last line begins with "Resumed".
        EXPECT_TRUE(platform.log.messages("session").empty() ||
                    platform.log.messages("session").back().rfind("Resumed", 0) != 0);
    }
}

TEST_F(ResumeTest, RefusedHoldLeavesTheMachineOff) {
    // Resuming needs the system hold. When it is refused, the keeper must end up off with no
    // attribution left over, not on without a hold behind it.
    platform.power.refuse(HoldKind::system);
    startWith(handoff.encode());
    EXPECT_FALSE(keeper().isOn());
    EXPECT_EQ(keeper().attribution().get(), std::nullopt);
    EXPECT_FALSE(platform.defaults.contains(kKey));
}

TEST_F(ResumeTest, WithoutAnUpdaterTheHandoffIsOnlyRemoved) {
    // These bytes would be resumed if an updater were present, so the missing updater is what
    // keeps the keeper off.
    platform.defaults.setBytes(kKey, handoff.encode());
    useFlow(nullptr);
    app->startServing();
    EXPECT_FALSE(keeper().isOn());
    EXPECT_FALSE(platform.defaults.contains(kKey));
}

}  // namespace
}  // namespace nocturo
