/*
 * Runs the Helper's commands on a mailbox folder and checks the outcome, the request the app
 * received and what is left behind. Where an app is needed, a TestApp is started on the same
 * mailbox before the command, and its handler decides what follows once a request is taken up: an
 * answer, silence, a dropped lock or a reply written by hand. The helper meanwhile waits within
 * short limits and also watches whether the app's lock is held. Status commands need no answer, as
 * they work from the state the app wrote. The helper's clock stands still at kNow, which makes
 * expected times exact.
 */
#include "noxa/Helper.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "core/Messages.h"
#include "core/RecordWriter.h"
#include "tests/noxa/MailboxFixture.h"
#include "tests/noxa/TestApp.h"

namespace noxa {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::TestApp;

// The helper's wall clock: a whole second, so that a request's issue time is exactly now.
const TimePoint kNow = fromUnixSeconds(1781274000);

// Waits of milliseconds: the app may take a request up for 250 ms (the helper takes it back
// 250 ms before the app's last moment), and has 100 ms to answer one it took.
Timings quick() {
    Timings timings;
    timings.freshness = Timings::Duration(0.5);
    timings.changeReply = Timings::Duration(0.1);
    return timings;
}

// Makes helpers on the fixture's mailbox and counts how often they look for the requester.
class HelperTest : public testing::MailboxFixture {
protected:
    // The detection callback holds this, so a helper must not outlive the fixture. Helpers made in
    // one test share the counter.
    Helper helper(const Timings& timings = quick()) {
        return Helper(
            mailbox(),
            [this] {
                ++m_detections;
                return std::string("codex");
            },
            timings, [] { return kNow; });
    }
    [[nodiscard]] std::vector<std::string> pendingRequests() const {
        std::vector<std::string> names;
        // Throws if the requests folder does not exist, so call this only once an app has set up
        // the mailbox.
        for (const auto& entry : fs::directory_iterator(box() / "requests"))
            names.push_back(entry.path().filename());
        return names;
    }

    int m_detections = 0;
};

void expectOutcome(const Outcome& outcome, ReplyCode code, const std::string& message) {
    EXPECT_EQ(outcome.code, code);
    EXPECT_EQ(outcome.message, message);
}

TEST_F(HelperTest, EachCommandSendsItsRequestAndGivesTheAppsAnswer) {
    // Each row gives a command, the code the app answers with and the request it must receive.
    // "30m" ends 1800 seconds after kNow, no length means 7200 seconds, and "forever" has no end.
    // Without a client's name the requester is the detected "codex".
    const struct {
        const char* name;
        std::function<Outcome(Helper&)> command;
        ReplyCode code;
        Request::Action action;
        Mode mode;
        std::optional<TimePoint> endsAt;
        const char* requester;
    } cases[] = {
        {"on for the default length",
         [](Helper& h) { return h.on(std::nullopt, false, std::nullopt); }, ReplyCode::ok,
         Request::Action::on, Mode::lockScreen, kNow + Seconds(7200), "codex"},
        {"on with the screen, for a client",
         [](Helper& h) { return h.on("30m", true, "claude-code"); }, ReplyCode::screenLocked,
         Request::Action::on, Mode::screenOn, kNow + Seconds(1800), "claude-code"},
        {"on forever", [](Helper& h) { return h.on("forever", false, std::nullopt); },
         ReplyCode::ok, Request::Action::on, Mode::lockScreen, std::nullopt, "codex"},
        {"off", [](Helper& h) { return h.off(std::nullopt); }, ReplyCode::ok, Request::Action::off,
         Mode::lockScreen, std::nullopt, "codex"},
        {"update", [](Helper& h) { return h.update(std::nullopt); }, ReplyCode::updateFailed,
         Request::Action::update, Mode::lockScreen, std::nullopt, "codex"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew in each round, so takenUp holds this row's request alone and the app is gone
        // before the next one starts.
        const TestApp app(mailbox(), TestApp::answering(c.code, "The app's answer."));
        Helper h = helper();
        expectOutcome(c.command(h), c.code, "The app's answer.");
        const std::vector<Request> taken = app.takenUp();
        ASSERT_EQ(taken.size(), 1u);
        EXPECT_EQ(taken[0].action, c.action);
        EXPECT_EQ(taken[0].mode, c.mode);
        EXPECT_EQ(taken[0].endsAt, c.endsAt);
        EXPECT_EQ(taken[0].requester, c.requester);
        EXPECT_EQ(taken[0].issuedAt, kNow);
        EXPECT_TRUE(pendingRequests().empty());
    }
}

TEST_F(HelperTest, TheRequesterIsDetectedOnceAndAClientsNameComesFirst) {
    const TestApp app(mailbox(), TestApp::answering(ReplyCode::ok, "Done."));
    // One helper serves all three commands, because the detected name is remembered in the helper.
    // A new one for each command would detect again.
    Helper h = helper();
    (void)h.on("1h", false, "cursor");
    (void)h.off(std::nullopt);
    (void)h.off(std::nullopt);
    EXPECT_EQ(m_detections, 1);
    const std::vector<Request> taken = app.takenUp();
    ASSERT_EQ(taken.size(), 3u);
    EXPECT_EQ(taken[0].requester, "cursor");
    // The second off carries the remembered name although no further detection took place.
    EXPECT_EQ(taken[2].requester, "codex");
}

TEST_F(HelperTest, TimeTextsTheAppWouldRefuseAreAnsweredWithoutSending) {
    const TestApp app(mailbox(), TestApp::answering(ReplyCode::ok, "Done."));
    Helper h = helper();
    const Outcome unreadable = h.on("soonish", false, std::nullopt);
    EXPECT_EQ(unreadable.code, ReplyCode::invalid);
    EXPECT_NE(unreadable.message.find("soonish"), std::string::npos);
    // The app is running and would have answered, so an empty list shows that the helper refused
    // the text itself.
    EXPECT_TRUE(app.takenUp().empty());
}

TEST_F(HelperTest, WithoutARunningAppEveryCommandSaysSoAndLeavesNoRequest) {
    const std::function<Outcome(Helper&)> commands[] = {
        [](Helper& h) { return h.on("2h", false, std::nullopt); },
        [](Helper& h) { return h.off(std::nullopt); },
        [](Helper& h) { return h.update(std::nullopt); },
        [](Helper& h) { return h.status(); },
    };
    // Both cases must look the same to the user: a mailbox that was never made, and one whose
    // state file remains although nobody holds the lock.
    for (bool appQuit : {false, true}) {
        SCOPED_TRACE(appQuit ? "the state of an app that quit" : "no mailbox");
        if (appQuit) {
            // Its state stays behind; its lock went with it.
            const TestApp app(mailbox(), TestApp::answering(ReplyCode::ok, "Done."));
        }
        for (const auto& command : commands) {
            Helper h = helper();
            expectOutcome(command(h), ReplyCode::notRunning, Messages::notRunning());
        }
        // In the first round there is no requests folder to list.
        if (appQuit) {
            EXPECT_TRUE(pendingRequests().empty());
        }
    }
}

TEST_F(HelperTest, ARequestTheAppDoesNotTakeUpInTimeIsTakenBack) {
    // Without a handler the app holds its lock but leaves requests lying. That is why the message
    // says it is not answering, although the code is the same as for an app that is not running.
    const TestApp app(mailbox(), nullptr);
    expectOutcome(helper().on("2h", false, std::nullopt), ReplyCode::notRunning,
                  Messages::notAnswering());
    // A request left behind could still be carried out after the user was told that it failed.
    EXPECT_TRUE(pendingRequests().empty());
}

TEST_F(HelperTest, ARequestTakenUpButNeverAnsweredMayStillBeCarriedOut) {
    // The app takes the request and says nothing. The helper can no longer take it back, so after
    // 100 ms it reports an overdue answer instead of claiming that nothing happened.
    const TestApp app(mailbox(), TestApp::silent());
    expectOutcome(helper().off(std::nullopt), ReplyCode::notRunning, Messages::answerOverdue());
    EXPECT_EQ(app.takenUp().size(), 1u);
}

TEST_F(HelperTest, AnAppThatQuitsWithoutAnsweringIsNotRunning) {
    // The lock goes while the helper waits for the answer. It must notice this and say that the
    // app is not running, not that the answer is overdue.
    const TestApp app(mailbox(), [](TestApp& self, const Request&) { self.dropLock(); });
    expectOutcome(helper().off(std::nullopt), ReplyCode::notRunning, Messages::notRunning());
}

// Waits until a file named `name` in the folder `events` watches was opened and closed again
// without writing (read by the helper); false after ten seconds.
bool waitForRead(int events, const std::string& name) {
    for (;;) {
        pollfd fd{events, POLLIN, 0};
        if (::poll(&fd, 1, 10000) != 1)
            return false;
        // The buffer is read as inotify_event records, so it needs their alignment.
        alignas(inotify_event) char buffer[4096];
        const ssize_t count = ::read(events, buffer, sizeof buffer);
        // One read can return several events of different lengths. Each is a header followed by
        // len bytes of name, so the next one starts at the header size plus len.
        for (ssize_t at = 0; at < count;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // The length is 0 for events on the watched folder itself, which carry no name.
            // Otherwise the name ends in a null byte, so it compares as a C string.
            if (event->len > 0 && name == event->name)
                return true;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

TEST_F(HelperTest, AReplyFilledInPlaceAfterTheHelperFoundItEmptyIsReadAgain) {
    const TestApp app(mailbox(), [](TestApp& self, const Request& request) {
        const std::string replies = self.mailbox().repliesDirectory();
        const std::string name = request.id.text() + ".json";
        const UniqueFd events(::inotify_init1(IN_CLOEXEC));
        // The watch has to exist before the reply file does, or the helper's first read could be
        // missed. Closing a file opened for writing raises a different event, so this handler's
        // own file cannot be mistaken for that read.
        ASSERT_GE(::inotify_add_watch(events.get(), replies.c_str(), IN_CLOSE_NOWRITE), 0);
        // Written as a plain program writes a file: made empty, then filled, no rename.
        const UniqueFd file(
            ::open((replies + "/" + name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        ASSERT_TRUE(file);
        // With O_NONBLOCK, opening a named pipe for writing fails at once when nobody reads it,
        // instead of hanging the app.
        const UniqueFd wake(::open((replies + "/." + request.id.text() + ".wake").c_str(),
                                   O_WRONLY | O_NONBLOCK | O_CLOEXEC));
        ASSERT_TRUE(wake);
        // Wakes the helper while the reply is still empty.
        ASSERT_EQ(::write(wake.get(), "!", 1), 1);
        // Filling starts only after the helper has read the empty file. Without this wait it might
        // find the whole reply at first sight, and the test would prove nothing.
        ASSERT_TRUE(waitForRead(events.get(), name));
        const std::optional<std::string> bytes =
            encode(self.replyTo(request, ReplyCode::ok, "Filled in."));
        ASSERT_TRUE(bytes);
        // No second wake-up follows, so the helper has to look at the file again by itself.
        ASSERT_TRUE(writeAll(file.get(), *bytes));
    });
    expectOutcome(helper().off(std::nullopt), ReplyCode::ok, "Filled in.");
}

TEST_F(HelperTest, AReplyWrittenJustBeforeTheAppsLockWentIsGiven) {
    // The reply must be found whether the helper learns of it from a wake-up or only notices that
    // the lock is gone.
    for (bool woken : {true, false}) {
        SCOPED_TRACE(woken ? "the helper woken" : "no wake-up");
        const TestApp app(mailbox(), [woken](TestApp& self, const Request& request) {
            const Reply reply = self.replyTo(request, ReplyCode::ok, "Done before quitting.");
            if (woken) {
                self.send(reply);
            } else {
                // As an app that writes no wake-ups: in place whole, through a rename.
                const std::string replies = self.mailbox().repliesDirectory();
                // In the same folder as the reply, so the rename is atomic and the helper never
                // sees half a file.
                const std::string temporary = replies + "/.reply.tmp";
                const UniqueFd file(
                    ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
                ASSERT_TRUE(writeAll(file.get(), *encode(reply)));
                fs::rename(temporary, replies + "/" + request.id.text() + ".json");
            }
            // Dropped only once the reply is in place. A helper that finds the lock free must
            // still look for a reply before it says that the app is not running.
            self.dropLock();
        });
        expectOutcome(helper().off(std::nullopt), ReplyCode::ok, "Done before quitting.");
    }
}

// A session that began ten minutes before kNow and ends an hour after it. All times come from
// kNow, so two calls give equal states and a test can build its expected text from a second call.
AppState sessionState() {
    AppState state =
        AppState::make(Session{kNow - Seconds(600), kNow + Seconds(3600), std::nullopt, false},
                       LidHint::notLaptop, "claude-code", 0, kNow);
    // The second hold gives no reason, which covers the null in the JSON.
    state.otherHolds = {{"Firefox", "Playing video", "idle"}, {"GNOME Software", {}, "sleep"}};
    return state;
}

TEST_F(HelperTest, StatusTellsTheStateWhileTheAppRuns) {
    TestApp app(mailbox(), nullptr);
    app.writeState(sessionState());
    const Outcome status = helper().status();
    EXPECT_EQ(status.code, ReplyCode::ok);
    EXPECT_EQ(status.message, Messages::status(sessionState(), true, kNow, Calendar::current()));
    // The comparison above would also pass if Messages::status left the holds out, so their text
    // is looked for separately.
    EXPECT_NE(status.message.find("Also keeping it awake: Firefox (Playing video)"),
              std::string::npos);
}

TEST_F(HelperTest, StatusJsonCarriesTheStateTheMessageAndTheOtherHolds) {
    TestApp app(mailbox(), nullptr);
    app.writeState(sessionState());
    const Outcome outcome = helper().statusJson();
    EXPECT_EQ(outcome.code, ReplyCode::ok);
    // The JSON travels as the outcome's message. Parsing throws if it is malformed, which fails
    // the test.
    const json object = json::parse(outcome.message);
    EXPECT_EQ(object.at("running"), true);
    EXPECT_EQ(object.at("state").at("active"), true);
    EXPECT_EQ(object.at("state").at("lastChangedBy"), "claude-code");
    EXPECT_FALSE(object.at("state").contains("clockTexts"));
    // A second helper reads the same state at the same fixed time, so both texts must agree.
    EXPECT_EQ(object.at("message"), helper().status().message);
    // Parsed values are compared, so the order of keys does not matter, but the order of the holds
    // does.
    EXPECT_EQ(object.at("otherHolds"),
              json::parse(R"([{"who": "Firefox", "why": "Playing video", "what": "idle"},
                              {"who": "GNOME Software", "why": null, "what": "sleep"}])"));
}

TEST_F(HelperTest, StatusJsonOfAnAppThatQuitKeepsItsStateButNotItsHolds) {
    {
        // The inner scope ends the app before the helper looks, leaving only its state file.
        TestApp app(mailbox(), nullptr);
        app.writeState(sessionState());
    }
    const Outcome outcome = helper().statusJson();
    EXPECT_EQ(outcome.code, ReplyCode::notRunning);
    const json object = json::parse(outcome.message);
    EXPECT_EQ(object.at("running"), false);
    // The last state is passed on as written, still active. A reader has to check "running" before
    // taking it as current.
    EXPECT_EQ(object.at("state").at("active"), true);
    EXPECT_EQ(object.at("message"), Messages::notRunning());
    // The key is left out altogether, neither null nor an empty list.
    EXPECT_FALSE(object.contains("otherHolds"));
}

TEST_F(HelperTest, StatusJsonBehindAnUnsafeFolderKnowsNothing) {
    // Creates the folder, so that there are permissions to change.
    ASSERT_TRUE(mailbox().prepare());
    // Group read access alone is enough for the helper to refuse the folder.
    fs::permissions(box(), fs::perms::group_read, fs::perm_options::add);
    const Outcome outcome = helper().statusJson();
    EXPECT_EQ(outcome.code, ReplyCode::notRunning);
    const json object = json::parse(outcome.message);
    EXPECT_EQ(object.at("state"), nullptr);
    // Null means unknown, unlike the false given for an app that quit. The key must be present,
    // because at throws without it.
    EXPECT_EQ(object.at("running"), nullptr);
    EXPECT_NE(object.at("message").get<std::string>().find("is open to other users"),
              std::string::npos);
}

}  // namespace
}  // namespace noxa
