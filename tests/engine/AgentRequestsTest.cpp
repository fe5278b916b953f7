// The agents' requests: the answer to each kind, the update requests handed on, and serving the
// mailbox (the state file, another copy, an unsafe folder, the lock taken at launch).
#include "engine/AgentRequests.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/Messages.h"
#include "tests/engine/AppFixture.h"

namespace nocturo {
namespace {

using noxa::Mode;
using noxa::ReplyCode;
using noxa::Request;
using noxa::Seconds;
using test::kStart;

// Drives the app against a fake platform and a real mailbox folder, then compares reply, session,
// power holds and state file, which must agree after each request. Requests enter either directly
// through the fixture's helpers or as dropped files announced by a watcher event. Tests on this
// fixture begin with an app that already serves; those on ServingTest start it themselves, because
// what happens before and during the start is their subject. Time moves only when the fake loop is
// advanced, so exact end times can be expected.
struct AgentRequestsTest : test::AppFixture {
    void SetUp() override { app->startServing(); }
};

TEST_F(AgentRequestsTest, WhatIsTakenUpOnceServingIsInTheFirstStateWritten) {
    // An update's carried session is put back from this hook; no state of this copy may have
    // told agents that nothing runs before it.
    app.reset();
    // SetUp has already served and left a state file. It has to go after the old app is destroyed
    // and before the new one starts, or the hook would read that leftover.
    removeStateFile();
    app = std::make_unique<FakeApp>(platform, mailbox, calendar);
    // Two layers of optional tell two outcomes apart: the outer one is empty if the hook never
    // ran, the inner one if it ran and found no state file.
    std::optional<std::optional<noxa::AppState>> stateAtHook;
    app->requests.setHooks(RequestHooks{.startedServing = [&] {
        stateAtHook = state();
        startFor("2h");
    }});
    app->startServing();
    // The hook ran, and the next line shows that no state had been written by then.
    ASSERT_TRUE(stateAtHook.has_value());
    EXPECT_EQ(*stateAtHook, std::nullopt);
    ASSERT_TRUE(state().has_value());
    EXPECT_TRUE(state()->active);
    // 7200 seconds is the 2h started inside the hook, so the session was in place by the time the
    // state was written.
    EXPECT_EQ(state()->awakeUntil, kStart + Seconds(7200));
}

TEST_F(AgentRequestsTest, FirstAgentRequestStartsTheSession) {
    // One hour from the start: the end is 15:00 UTC, which the test calendar shows as 11:00 AM in
    // the reply and the hold's name.
    const noxa::Reply reply = handle(test::onRequest(now(), Seconds(3600)));

    EXPECT_EQ(reply.code, ReplyCode::ok);
    EXPECT_EQ(
        reply.message,
        "Nocturo is on. Your computer stays awake until 11:00 AM (1h). Your screen still locks "
        "as usual.");
    ASSERT_TRUE(keeper().session().get().has_value());
    EXPECT_EQ(keeper().session().get()->awakeUntil, kStart + Seconds(3600));
    // Attribution is the sentence about an agent's part in the session, while lastChangedBy is the
    // bare name. A session started with startFor has the second without the first.
    EXPECT_EQ(keeper().attribution().get(), "Started by Claude Code");
    EXPECT_EQ(keeper().lastChangedBy(), "Claude Code");
    EXPECT_TRUE(reply.state.active);
    EXPECT_EQ(reply.state.pid, 4242);

    ASSERT_EQ(systemHolds().size(), 1u);
    const HoldProperties hold = systemHolds()[0].properties;
    EXPECT_EQ(hold.name, "Nocturo: Computer awake until 11:00 AM");
    EXPECT_EQ(hold.details, "Started by Claude Code");
    // The hold's own timeout is the session's 3600 seconds plus 5, so it outlasts the planned end
    // slightly instead of lapsing before it.
    EXPECT_EQ(hold.timeout, Seconds(3605));
    // The computer-only mode must leave the display free to sleep and lock, so no display hold may
    // exist.
    EXPECT_TRUE(displayHolds().empty());

    ASSERT_TRUE(state().has_value());
    EXPECT_TRUE(state()->active);
    EXPECT_EQ(state()->lastChangedBy, "Claude Code");
    // The number after the arrow is the reply code, 0 for ok. The log carries the agent's raw id,
    // where the state file has its display name.
    EXPECT_TRUE(platform.log.contains("session", LogLevel::info, "claude-code on → 0"));
    EXPECT_TRUE(
        platform.log.contains("session", LogLevel::info,
                              "Session by Claude Code: awake 2026-06-12T15:00:00Z, screen none"));
}

// With 2h running, a request for 1h changes nothing, one for 3h moves the end, and a last one for
// 10 minutes again changes nothing. Each is still a valid request.
TEST_F(AgentRequestsTest, AgentRequestsOnlyExtend) {
    startFor("2h");
    const noxa::Session started = *keeper().session().get();
    // Counts holds ever created, not those held now, so a hold needlessly swapped for an equal one
    // would show as well.
    const std::size_t holdsTaken = platform.power.created().size();

    const noxa::Reply shorter =
        handle(test::onRequest(now(), Seconds(3600), Mode::lockScreen, "codex"));
    // Asking for less than what already runs is a success, since the agent gets at least the time
    // it wanted. Only the message says that nothing changed.
    EXPECT_EQ(shorter.code, ReplyCode::ok);
    EXPECT_EQ(shorter.message, noxa::Messages::unchanged(started, now(), calendar));
    EXPECT_EQ(keeper().session().get(), started);
    EXPECT_EQ(platform.power.created().size(), holdsTaken);
    EXPECT_EQ(keeper().activeChoice().get(), "2h");
    EXPECT_EQ(keeper().attribution().get(), std::nullopt);

    // Read before the longer request, because extending replaces the hold and its id could not be
    // found afterwards.
    const std::uint32_t oldHold = systemHolds()[0].id;
    const noxa::Reply longer =
        handle(test::onRequest(now(), Seconds(3 * 3600), Mode::lockScreen, "codex"));
    EXPECT_EQ(longer.code, ReplyCode::ok);
    EXPECT_EQ(longer.message, noxa::Messages::on(*keeper().session().get(), now(), calendar));
    EXPECT_EQ(keeper().session().get()->awakeUntil, kStart + Seconds(3 * 3600));
    // An extension moves the end only; the start stays that of the session begun from the panel.
    EXPECT_EQ(keeper().session().get()->startedAt, started.startedAt);
    EXPECT_EQ(keeper().attribution().get(), "Extended by Codex");
    // The end now lies 3h from the start, so the "2h" choice no longer describes the session and
    // is cleared.
    EXPECT_EQ(keeper().activeChoice().get(), std::nullopt);
    // Exactly one release of the old hold, and one hold left below: the swap neither leaks a hold
    // nor releases one twice.
    EXPECT_EQ(platform.power.releaseCount(oldHold), 1);
    EXPECT_EQ(systemHolds().size(), 1u);

    // 10 minutes is well inside the 3h now running, so Cursor must not take over the credit from
    // Codex.
    handle(test::onRequest(now(), Seconds(600), Mode::lockScreen, "cursor"));
    EXPECT_EQ(keeper().attribution().get(), "Extended by Codex");
    EXPECT_EQ(keeper().lastChangedBy(), "Codex");
}

TEST_F(AgentRequestsTest, OffRequestEndsWhatRunsOrSaysItWasOff) {
    // Nothing has been started yet, so this takes the path where off is a success with its own
    // message.
    const noxa::Reply alreadyOff = handle(test::request(Request::Action::off, now()));
    EXPECT_EQ(alreadyOff.code, ReplyCode::ok);
    EXPECT_EQ(alreadyOff.message, noxa::Messages::alreadyOff());

    startFor("1h");
    const noxa::Reply off =
        handle(test::request(Request::Action::off, now(), Mode::lockScreen, std::nullopt, "codex"));
    EXPECT_EQ(off.code, ReplyCode::ok);
    EXPECT_EQ(off.message, noxa::Messages::off());
    EXPECT_FALSE(keeper().isOn());
    EXPECT_EQ(keeper().lastChangedBy(), "Codex");
    EXPECT_TRUE(platform.power.held().empty());

    // Nothing runs: who asked is not recorded, but the state file is rewritten.
    removeStateFile();
    // The file was just removed, so finding it again proves this request wrote it, even though the
    // session and the last name stayed the same.
    handle(test::request(Request::Action::off, now(), Mode::lockScreen, std::nullopt, "cursor"));
    EXPECT_EQ(keeper().lastChangedBy(), "Codex");
    ASSERT_TRUE(state().has_value());
    EXPECT_FALSE(state()->active);
    EXPECT_EQ(state()->lastChangedBy, "Codex");
}

TEST_F(AgentRequestsTest, RequestRefusedByTheRulesChangesNothing) {
    struct Case {
        Mode mode;
        std::optional<noxa::TimePoint> endsAt;
        std::string sentence;
    };
    // The cases are an end 10 seconds in the past, a screen session of 5h against the limit of 4h,
    // and a screen session with no end at all.
    const Case cases[] = {
        {Mode::lockScreen, kStart - Seconds(10), "That time has already passed."},
        {Mode::screenOn, kStart + Seconds(5 * 3600),
         "Computer + screen can last 4h at most from here."},
        {Mode::screenOn, std::nullopt,
         "Computer + screen needs an end time from here, like 2h. Only the panel can keep the "
         "screen on until you turn it off."},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.sentence);
        const noxa::Reply reply =
            handle(test::request(Request::Action::on, now(), cs.mode, cs.endsAt));
        EXPECT_EQ(reply.code, ReplyCode::invalid);
        EXPECT_EQ(reply.message, cs.sentence);
        EXPECT_FALSE(keeper().isOn());
        // No hold was ever created, which rules out one taken first and released once the request
        // was refused.
        EXPECT_TRUE(platform.power.created().empty());
    }
}

TEST_F(AgentRequestsTest, ScreenRequestWhileLockedOrAsleepKeepsOnlyTheMacAwake) {
    struct Case {
        bool locked;
        bool asleep;
    };
    for (const Case cs : {Case{true, false}, Case{false, true}}) {
        SCOPED_TRACE(testing::Message() << "locked " << cs.locked);
        // Ends the session of the previous round, so that each case starts one afresh instead of
        // meeting a running hour. In the first round nothing runs yet.
        keeper().turnOff("menu bar", false);
        // Both flags are set in every round, so the second case, asleep but not locked, also
        // undoes the lock of the first.
        platform.screen.setLocked(cs.locked);
        platform.screen.setDisplayAsleep(cs.asleep);

        const noxa::Reply reply = handle(test::onRequest(now(), Seconds(3600), Mode::screenOn));
        // This code does not mean that nothing happened: the session runs, lowered to the
        // computer-only mode, and the message is built from it.
        EXPECT_EQ(reply.code, ReplyCode::screenLocked);
        EXPECT_EQ(reply.message,
                  noxa::Messages::screenLocked(keeper().session().get(), now(), calendar));
        ASSERT_TRUE(keeper().isOn());
        EXPECT_EQ(keeper().displayedMode(), Mode::lockScreen);
        EXPECT_EQ(systemHolds().size(), 1u);
        EXPECT_TRUE(displayHolds().empty());
    }
}

TEST_F(AgentRequestsTest, ScreenRequestTakesTheDisplayHold) {
    const noxa::Reply reply = handle(test::onRequest(now(), Seconds(3600), Mode::screenOn));
    EXPECT_EQ(reply.code, ReplyCode::ok);
    EXPECT_EQ(keeper().selectedMode().get(), Mode::screenOn);
    ASSERT_EQ(displayHolds().size(), 1u);
    EXPECT_EQ(displayHolds()[0].properties.name, "Nocturo: Screen on until 11:00 AM");
    EXPECT_EQ(displayHolds()[0].properties.timeout, Seconds(3605));
}

TEST_F(AgentRequestsTest, FailedSystemHoldRepliesNotRunning) {
    // Refused before the request, so the session's very first hold fails and there is no earlier
    // one to fall back on.
    platform.power.refuse(HoldKind::system);
    const noxa::Reply reply = handle(test::onRequest(now(), Seconds(3600)));
    EXPECT_EQ(reply.code, ReplyCode::notRunning);
    EXPECT_EQ(reply.message, "Couldn't keep your computer awake. Try again.");
    EXPECT_FALSE(keeper().isOn());
    // A failed start must not leave the agent's name behind as if its session ran.
    EXPECT_EQ(keeper().attribution().get(), std::nullopt);
}

TEST_F(AgentRequestsTest, UpdateRequestGoesToTheUpdaterWithoutReply) {
    useUpdater();
    // SetUp started serving before the updater was in use, so serving is started again here.
    app->startServing();
    const Request update = test::request(Request::Action::update, now());
    // An empty answer means the reply is still owed: it depends on how the install ends, which is
    // not known yet.
    EXPECT_EQ(ask(update), std::nullopt);
    EXPECT_EQ(updater.installsRunning(), 1u);
}

TEST_F(AgentRequestsTest, UpdateRequestWithoutUpdaterIsRefusedAtOnce) {
    const noxa::Reply reply = handle(test::request(Request::Action::update, now()));
    EXPECT_EQ(reply.code, ReplyCode::updateFailed);
    EXPECT_EQ(reply.message, "Updates aren't available in this build.");
    // With no updater to wait for, the refusal is immediate and is logged with its code, 5.
    EXPECT_TRUE(platform.log.contains("session", LogLevel::info, "claude-code update → 5"));
}

TEST_F(AgentRequestsTest, UpdateRequestFromTheMailboxIsAnsweredLater) {
    useUpdater();
    app->startServing();
    const Request update = drop(test::request(Request::Action::update, now()));
    // Dropping the file alone does nothing here; this stands for the folder's change event that
    // makes the app look for requests.
    platform.watcher.notify(mailbox.requestsDirectory());
    ASSERT_EQ(updater.installsRunning(), 1u);
    // The install is running but unfinished, so a reply at this point would be premature.
    EXPECT_FALSE(answered(update));

    // The end of the install is what sends the reply, matched to the waiting request by its id.
    updater.finishInstall(UpdateProblem::offline());
    auto reply = mailbox.reply(update.id);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->code, ReplyCode::updateFailed);
    EXPECT_EQ(reply->message,
              "Couldn't update Nocturo. Couldn't reach the update server. Check your connection "
              "and try again.");
}

TEST_F(AgentRequestsTest, RequestAfterTheRequestsAreGoneIsToldItIsQuitting) {
    const Request request = test::onRequest(now(), Seconds(60));
    // Called on the class, not on an app: the reply is built only from the request, the pid and
    // the time given, so it works when no AgentRequests object is left.
    const noxa::Reply reply = AgentRequests::quittingReply(request, 77, now());
    EXPECT_EQ(reply.id, request.id);
    EXPECT_EQ(reply.code, ReplyCode::notRunning);
    EXPECT_EQ(reply.message, "Nocturo is quitting.");
    EXPECT_FALSE(reply.state.active);
    // No keeper is there to ask about the lid or the last change, so the state carries neutral
    // values for both.
    EXPECT_EQ(reply.state.lid, noxa::LidHint::notLaptop);
    EXPECT_EQ(reply.state.lastChangedBy, std::nullopt);
    EXPECT_EQ(reply.state.pid, 77);
    EXPECT_EQ(reply.state.updatedAt, now());
}

// Starting to serve, and preview.

struct ServingTest : test::AppFixture {};

TEST_F(ServingTest, StartReadsTheFactsServesAndStartsTheUpdater) {
    // The lid hint and login item are set before serving starts, so the checks below show that the
    // start itself reads them.
    platform.lid.setHint(noxa::LidHint::safe);
    platform.loginItems.setStatus(LoginItemStatus::enabled);
    useUpdater();
    app->startServing();

    EXPECT_EQ(keeper().lid().get(), noxa::LidHint::safe);
    EXPECT_TRUE(app->loginItem.on().get());
    EXPECT_EQ(platform.workspace.wakeObservers(), 1);
    EXPECT_EQ(platform.lid.subscriberCount(), 1);
    EXPECT_TRUE(app->requests.serving());
    EXPECT_EQ(platform.watcher.openWatches(mailbox.requestsDirectory()), 1);
    EXPECT_EQ(updater.starts(), 1);
    ASSERT_TRUE(state().has_value());
    EXPECT_EQ(state()->lid, noxa::LidHint::safe);
    EXPECT_EQ(state()->pid, 4242);

    // An update found by the updater reaches the user as one notification, with permission asked
    // for once.
    updater.find("1.2.0");
    EXPECT_EQ(platform.notifications.authorizationRequests(), 1);
    ASSERT_EQ(platform.notifications.posted().size(), 1u);
    EXPECT_EQ(platform.notifications.posted()[0].title, "Nocturo 1.2.0 is ready");
    EXPECT_EQ(platform.notifications.posted()[0].body, "Open Nocturo's panel and click Update.");
}

TEST_F(ServingTest, PreviewWritesNoStateAndServesNobody) {
    useUpdater();
    app->startPreview();
    // From here on the test does things that would write state or reach the updater in a serving
    // app, then lets 3 hours pass so that timers also get their chance.
    startFor("2h");
    keeper().select(Mode::screenOn);
    platform.lid.setHint(noxa::LidHint::keepOpen);
    platform.lid.firePowerSourceChanged();
    openPanel();
    app->updates.install(std::nullopt);
    keeper().turnOff("menu bar", false);
    platform.loop.advance(Seconds(3 * 3600));

    EXPECT_FALSE(keeper().serving());
    EXPECT_FALSE(app->requests.serving());
    // The folder itself is missing, so preview did not even prepare the mailbox.
    EXPECT_FALSE(std::filesystem::exists(mailbox.directory()));
    EXPECT_EQ(platform.watcher.watchesOpened(), 0);
    EXPECT_EQ(updater.starts(), 0);
    EXPECT_EQ(updater.staleChecks(), 0);
}

TEST_F(ServingTest, ADeletedMailboxGetsTheRunningSessionBackInItsStateFile) {
    app->startServing();
    startFor("2h");
    // Takes away the whole folder, not just the state file, so the app has to make it again and
    // become its server again.
    std::filesystem::remove_all(mailbox.directory());

    platform.loop.advance(Seconds(30));
    ASSERT_TRUE(state().has_value());
    EXPECT_TRUE(state()->active);
    // Start, end and mode all have to survive the trip through the new file; comparing whole
    // sessions covers them together.
    EXPECT_EQ(state()->session(), keeper().session().get());
    EXPECT_EQ(state()->lastChangedBy, "menu bar");
    EXPECT_TRUE(mailbox.isServed());
}

TEST_F(ServingTest, AStateFileRewrittenByAnotherProgramGetsTheSessionBackAtOnce) {
    app->startServing();
    startFor("2h");
    // The foreign state says that nothing runs but carries this app's own pid, 4242, so the pid
    // alone cannot give the change away.
    ASSERT_TRUE(mailbox.write(
        noxa::AppState::make(std::nullopt, noxa::LidHint::notLaptop, std::nullopt, 4242, now())));
    // The folder's change event; no time passes.
    platform.watcher.notify(mailbox.directory());
    ASSERT_TRUE(state().has_value());
    EXPECT_EQ(state()->session(), keeper().session().get());
    EXPECT_EQ(state()->lastChangedBy, "menu bar");
}

TEST_F(ServingTest, AnUnsafeMailboxIsSaidOnceInANotification) {
    ASSERT_TRUE(mailbox.prepare());
    // The folder must exist before its mode can be changed. 0755 lets other users list and enter
    // it, which the app refuses.
    std::filesystem::permissions(mailbox.directory(), std::filesystem::perms(0755));
    app->startServing();
    // 90 seconds is three times the wait other tests give the health check, so a notice repeated
    // at each check would be counted below.
    platform.loop.advance(Seconds(90));
    ASSERT_EQ(platform.notifications.posted().size(), 1u);
    EXPECT_EQ(platform.notifications.posted()[0].title, "Agents can't reach Nocturo");
    EXPECT_EQ(platform.notifications.posted()[0].body,
              "Nocturo can't use " + mailbox.directory() +
                  " because it is open to other users; set NOCTURO_MAILBOX to a private folder "
                  "of your own for Nocturo and noxa alike.");
}

TEST_F(ServingTest, TheLockTakenAtLaunchIsKept) {
    // Taken while the fixture's app exists but is not serving, so the lock is still free.
    noxa::MailboxLockResult lock = mailbox.lockServing();
    ASSERT_TRUE(lock);
    app.reset();
    // The lock moves into the new app. Had the test kept it, the app would meet it as another
    // copy's and serve nothing.
    FakeApp launched(platform, mailbox, calendar, nullptr, std::move(lock).value());
    launched.startServing();
    platform.loop.advance(Seconds(30));
    EXPECT_TRUE(launched.requests.serving());
    EXPECT_TRUE(mailbox.isServed());
    EXPECT_EQ(state()->pid, 4242);
}

// The state another copy of the app writes.
noxa::AppState otherCopysState(TimePoint now) {
    // Pid 999 differs from the test app's 4242, which is how the tests tell whose state is in the
    // file.
    return noxa::AppState::make(std::nullopt, noxa::LidHint::notLaptop, std::nullopt, 999, now);
}

TEST_F(ServingTest, WhenAnotherCopyTakesTheMailboxOverTheSessionEndsQuietly) {
    int told = 0;
    app->setMailboxLost([&] { ++told; });
    app->startServing();
    startFor("2h");
    ASSERT_EQ(systemHolds().size(), 1u);

    // The folder is deleted, and another copy makes it anew before the health check does.
    std::filesystem::remove_all(mailbox.directory());
    // Must stay in scope to the end of the test: while it is held, the app finds the new folder
    // served by someone else.
    noxa::MailboxLockResult other = mailbox.lockServing();
    ASSERT_TRUE(other);
    ASSERT_TRUE(mailbox.write(otherCopysState(now())));
    platform.loop.advance(Seconds(30));

    // Told once, although the session, its hold and the serving all end with the loss.
    EXPECT_EQ(told, 1);
    EXPECT_FALSE(app->requests.serving());
    EXPECT_FALSE(keeper().isOn());
    EXPECT_TRUE(systemHolds().empty());
    EXPECT_EQ(state()->pid, 999);  // the state file is the other copy's
    EXPECT_TRUE(platform.notifications.posted().empty());
    // Turning off normally rewrites the state file. After the loss it must not, or it would
    // overwrite the other copy's state while quitting.
    keeper().turnOff("quit", false);
    EXPECT_EQ(state()->pid, 999);
}

TEST_F(ServingTest, StartingBesideAnotherCopyServesNothing) {
    // Held before the app starts, so the app fails to get the lock at launch instead of losing it
    // later.
    noxa::MailboxLockResult other = mailbox.lockServing();
    ASSERT_TRUE(other);
    int told = 0;
    useUpdater();
    app->setMailboxLost([&] { ++told; });
    app->startServing();
    EXPECT_EQ(told, 1);
    EXPECT_FALSE(app->requests.serving());
    // The other copy wrote no state here, so any file found would have come from the app that was
    // turned away.
    EXPECT_FALSE(stateFileExists());
    EXPECT_EQ(updater.starts(), 0);
}

}  // namespace
}  // namespace nocturo
