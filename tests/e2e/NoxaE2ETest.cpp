// Runs the real noxa binary against a stand-in app (noxa_test_responder) in a temporary mailbox
// and home folder, and checks its output, exit status and the requests it wrote.
#include <fcntl.h>
#include <linux/landlock.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/AgentTexts.h"
#include "core/CLICommand.h"
#include "core/IsoDate.h"
#include "core/Mailbox.h"
#include "core/Records.h"
#include "tests/e2e/PipeExchange.h"

namespace noxa {
namespace {

using nlohmann::json;

// The status is the exit code, or 128 plus the signal number, such as 137 for SIGKILL. It stays at
// -1 when the program could not be started. `out` holds stdout alone.
struct Finished {
    int status = -1;
    std::string out;
};

// Where file writes, or reading folders, are forbidden, as an agent's sandbox does. Landlock
// works for every user, root included (it is not a permission-bit check), and needs no
// privileges.
enum class Sandbox { none, noWrites, noFolderReads };

// Called with no attributes and the version flag, this creates no ruleset and returns the Landlock
// version of the kernel, or -1 where Landlock is absent or turned off.
bool landlockAvailable() {
    return ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION) >= 1;
}

// Runs in the forked child before exec: forbids creating, changing and removing files anywhere,
// or listing and opening any folder but those of /proc (which sanitizer builds read at exit).
void forbid(Sandbox sandbox) {
    landlock_ruleset_attr attr{};
    // Landlock denies the rights named here wherever no rule grants them again, and leaves all
    // others alone. So noWrites still allows reading, and noFolderReads still allows a file to be
    // opened by its name. Descriptors that are already open, such as the two pipes, keep working.
    attr.handled_access_fs = sandbox == Sandbox::noFolderReads
                                 ? LANDLOCK_ACCESS_FS_READ_DIR
                                 : LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_REMOVE_DIR |
                                       LANDLOCK_ACCESS_FS_REMOVE_FILE |
                                       LANDLOCK_ACCESS_FS_MAKE_CHAR | LANDLOCK_ACCESS_FS_MAKE_DIR |
                                       LANDLOCK_ACCESS_FS_MAKE_REG | LANDLOCK_ACCESS_FS_MAKE_SOCK |
                                       LANDLOCK_ACCESS_FS_MAKE_FIFO |
                                       LANDLOCK_ACCESS_FS_MAKE_BLOCK | LANDLOCK_ACCESS_FS_MAKE_SYM;
    const long ruleset = ::syscall(SYS_landlock_create_ruleset, &attr, sizeof attr, 0);
    if (ruleset >= 0 && sandbox == Sandbox::noFolderReads) {
        landlock_path_beneath_attr proc{};
        proc.allowed_access = LANDLOCK_ACCESS_FS_READ_DIR;
        // O_PATH gives a handle that only names the folder, which is enough for a rule.
        proc.parent_fd = ::open("/proc", O_PATH | O_CLOEXEC);
        // Without the full sandbox the child ends with 126 and does not run the program
        // unrestricted, so the test fails on the status instead of checking nothing. _exit skips
        // the exit handlers and buffers copied from the test process.
        if (proc.parent_fd < 0 ||
            ::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &proc, 0) != 0) {
            ::_exit(126);
        }
    }
    // The order matters: the kernel lets an unprivileged process restrict itself only once it has
    // given up gaining new privileges.
    if (ruleset < 0 || ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        ::syscall(SYS_landlock_restrict_self, ruleset, 0) != 0) {
        ::_exit(126);
    }
}

// The pointers stay valid only while `texts` lives and is not changed, so spawn calls this after
// its last insertion and keeps both vectors until the exec.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    result.reserve(texts.size() + 1);
    for (std::string& text : texts) result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

// Starts `program` with `args`; its stdin and stdout are pipes given back to the caller.
pid_t spawn(const std::string& program, std::vector<std::string> args, std::vector<std::string> env,
            Sandbox sandbox, int& input, int& output) {
    int in[2];
    int out[2];
    // Close-on-exec keeps the child from holding the far ends of its own pipes; with the write end
    // of its input still open it would never see that input end. The copies made by dup2 do not
    // have the flag.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
        return -1;
    // By convention the first argument is the program itself, so callers pass only what follows
    // it.
    args.insert(args.begin(), program);
    std::vector<char*> argv = pointers(args);
    std::vector<char*> envp = pointers(env);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        // The restriction is set in the child because it can't be lifted again and would otherwise
        // bind the test process. It survives the exec, so the program starts under it.
        if (sandbox != Sandbox::none)
            forbid(sandbox);
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    // From here on both descriptors belong to the caller. Closing `input` is what tells the
    // program that its input has ended.
    input = in[1];
    output = out[0];
    return pid;
}

// Every test gets a fresh folder for its mailbox, home and request log, so no state carries over.
// The process name is changed for the length of a test and put back afterwards.
class NoxaE2ETest : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/noxa-e2e-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_root = pattern;
        std::filesystem::create_directory(m_root + "/home");
        // The old name has to be saved before "codex" replaces it, since TearDown restores it from
        // here.
        ASSERT_EQ(::prctl(PR_GET_NAME, m_name.data(), 0, 0, 0), 0);
        // A child that stops reading its input must not end the test.
        ::signal(SIGPIPE, SIG_IGN);
        // noxa names its requester after the agent among its parents: this process.
        ASSERT_EQ(::prctl(PR_SET_NAME, "codex", 0, 0, 0), 0);
    }

    void TearDown() override {
        stopResponder();
        ::prctl(PR_SET_NAME, m_name.data(), 0, 0, 0);
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }

    [[nodiscard]] std::string mailbox() const { return m_root + "/mailbox"; }
    [[nodiscard]] std::string requestLog() const { return m_root + "/requests.log"; }

    [[nodiscard]] std::vector<std::string> environment() const {
        std::vector<std::string> env{"HOME=" + m_root + "/home", "NOCTURO_MAILBOX=" + mailbox(),
                                     "TZ=UTC", "LANG=en_US.UTF-8", "PATH=/usr/bin:/bin"};
        if (!m_timings.empty())
            env.push_back("NOCTURO_TIMINGS=" + m_timings);
        return env;
    }

    Finished noxa(std::vector<std::string> args, const std::string& input = {},
                  Sandbox sandbox = Sandbox::none) {
        int in = -1;
        int out = -1;
        Finished run;
        const pid_t pid = spawn(NOXA_PATH, std::move(args), environment(), sandbox, in, out);
        if (pid < 0)
            return run;
        // Output is read before waiting for the exit, because a program stuck on a full pipe would
        // never get there.
        run.out = nocturo::test::exchangeOverPipes(in, out, input);
        int status = 0;
        ::waitpid(pid, &status, 0);
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return run;
    }

    // How the stand-in app treats requests.
    enum class Responder { answers, silent, takesRequestsUp };

    void startResponder(Responder kind = Responder::answers) {
        int in = -1;
        int out = -1;
        std::vector<std::string> args{requestLog()};
        if (kind == Responder::silent)
            args.push_back("--silent");
        if (kind == Responder::takesRequestsUp)
            args.push_back("--no-replies");
        m_responder = spawn(RESPONDER_PATH, args, environment(), Sandbox::none, in, out);
        ASSERT_GT(m_responder, 0);
        ::close(in);
        // It prints "ready" once the state file is written and the requests folder watched.
        std::string line;
        char c = 0;
        while (line != "ready\n" && ::read(out, &c, 1) == 1) line += c;
        ::close(out);
        ASSERT_EQ(line, "ready\n");
    }

    void stopResponder() {
        if (m_responder <= 0)
            return;
        ::kill(m_responder, SIGTERM);
        ::waitpid(m_responder, nullptr, 0);
        m_responder = -1;
    }

    // The request files the responder saw, in order.
    [[nodiscard]] std::vector<json> requests() const {
        std::vector<json> seen;
        // A log that does not exist reads as an empty list, which suits the tests that expect no
        // request. Each line of it is one JSON object.
        std::ifstream file(requestLog());
        for (std::string line; std::getline(file, line);) seen.push_back(json::parse(line));
        return seen;
    }

    [[nodiscard]] std::vector<std::string> pendingRequestFiles() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(mailbox() + "/requests")) {
            names.push_back(entry.path().filename());
        }
        return names;
    }

    std::string m_root;
    // NOCTURO_TIMINGS for the programs started, when set.
    std::string m_timings;
    // The kernel writes at most 16 bytes, the null included, so the zeroed array stays terminated.
    std::array<char, 17> m_name{};
    pid_t m_responder = -1;
};

// EXPECT does not stop the test, so a date that can't be read gives 0 and is not dereferenced.
double secondsOf(const json& text) {
    const std::optional<TimePoint> t = parseIsoDate(text.get<std::string>());
    EXPECT_TRUE(t.has_value()) << text;
    return t ? unixSeconds(*t) : 0;
}

TEST_F(NoxaE2ETest, OnSendsARequestAndPrintsTheReply) {
    startResponder();
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* mode;
        std::optional<double> length;  // endsAt - issuedAt; absent: endsAt must be 18:30Z
    };
    // The last row is sent and answered like the others; it is the answer about the locked screen
    // that turns into status 4. "ON" shows that the command's case does not matter.
    const std::vector<Case> cases = {
        {{"on"}, 0, "lockScreen", 7200},
        {{"ON", "90m"}, 0, "lockScreen", 5400},
        {{"on", "until", "18:30"}, 0, "lockScreen", std::nullopt},
        {{"on", "1h", "--screen"}, 4, "screenOn", 3600},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(testing::PrintToString(c.args));
        // Rounded down so that a stamp in whole seconds still passes: a request made at 12:00:00.7
        // and stamped 12:00:00 would otherwise seem older than the run.
        const double before = std::floor(unixSeconds(systemNow()));
        const Finished run = noxa(c.args);
        const double after = unixSeconds(systemNow());

        const std::vector<json> seen = requests();
        // The log is kept across the rows, so row i must leave i + 1 requests, and the last one is
        // its own.
        ASSERT_EQ(seen.size(), i + 1);
        const json& request = seen.back();
        EXPECT_EQ(request.size(), 6u) << request;  // id, action, mode, endsAt, requester, issuedAt
        EXPECT_EQ(request.at("action"), "on");
        EXPECT_EQ(request.at("mode"), c.mode);
        EXPECT_EQ(request.at("requester"), "codex");
        EXPECT_TRUE(Uuid::parse(request.at("id").get<std::string>()).has_value());
        const double issued = secondsOf(request.at("issuedAt"));
        EXPECT_GE(issued, before);
        EXPECT_LE(issued, after);
        const double ends = secondsOf(request.at("endsAt"));
        if (c.length) {
            // Both times may be cut to whole seconds, hence the tolerance of one.
            EXPECT_NEAR(ends - issued, *c.length, 1.0);
        } else {
            // The length depends on when the test runs: at 18:00 it is 1800 seconds, while at
            // 19:00 the next 18:30 is tomorrow, 84600 seconds away. So only the time of day and
            // the limit of one day are checked.
            EXPECT_TRUE(request.at("endsAt").get<std::string>().ends_with("T18:30:00Z"));
            EXPECT_GT(ends, issued);
            EXPECT_LE(ends - issued, 86400);
        }

        EXPECT_EQ(run.status, c.status);
        const std::string expected = c.status == 4 ? "Responder: screen locked.\n"
                                                   : "Responder: on until " +
                                                         request.at("endsAt").get<std::string>() +
                                                         " for codex.\n";
        EXPECT_EQ(run.out, expected);
    }
    // Requests that were answered must not stay behind in the mailbox.
    EXPECT_TRUE(pendingRequestFiles().empty());
}

TEST_F(NoxaE2ETest, OffAndStatusReachTheApp) {
    startResponder();
    // Gives the app something to report; the status checks below describe this request.
    ASSERT_EQ(noxa({"on", "2h"}).status, 0);

    const Finished status = noxa({"status"});
    EXPECT_EQ(status.status, 0);
    // rfind with position 0 matches only at the very start. The hour that follows depends on the
    // clock and is left out of the check.
    EXPECT_EQ(status.out.rfind("On. Your computer stays awake until ", 0), 0u) << status.out;
    EXPECT_NE(status.out.find("\nKeep the lid open. Closing it makes your computer sleep.\n"),
              std::string::npos);
    EXPECT_TRUE(status.out.ends_with("\nSet by Codex.\n")) << status.out;

    const Finished machine = noxa({"status", "--json"});
    EXPECT_EQ(machine.status, 0);
    const json parsed = json::parse(machine.out);
    EXPECT_EQ(parsed.at("running"), true);
    EXPECT_EQ(parsed.at("state").at("active"), true);
    EXPECT_EQ(parsed.at("state").at("pid"), m_responder);
    // The message in the JSON is the same text that plain status prints, without the final
    // newline.
    EXPECT_EQ(parsed.at("message").get<std::string>() + "\n", status.out);

    const Finished off = noxa({"off"});
    EXPECT_EQ(off.status, 0);
    EXPECT_EQ(off.out, "Responder: off.\n");
    const std::vector<json> seen = requests();
    // Four commands have run but only two requests exist: both status calls read the app's state
    // and send nothing.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].at("action"), "off");
    EXPECT_EQ(seen[1].at("requester"), "codex");
    // Stopping takes effect at once, so the request carries no end time.
    EXPECT_FALSE(seen[1].contains("endsAt"));

    const Finished afterOff = noxa({"status"});
    EXPECT_EQ(afterOff.status, 0);
    EXPECT_EQ(afterOff.out, "Nocturo is off. Your computer sleeps as usual.\n");
}

TEST_F(NoxaE2ETest, McpToolCallsReachTheAppUnderTheClientsName) {
    startResponder();
    // One whole session in seven lines. The client calls itself claude-code while the parent
    // process is named codex, so the requester in the log shows which of the two names wins.
    const std::string input =
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","clientInfo":{"name":"claude-code"}}})"
        "\n"
        R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
        "\n"
        R"({"jsonrpc":"2.0","id":"list","method":"tools/list"})"
        "\n"
        R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"keep_mac_awake","arguments":{"duration":"3h"}}})"
        "\n"
        R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"keep_awake_status"}})"
        "\n"
        R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"keep_mac_awake","arguments":{"duration":10}}})"
        "\n"
        R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"name":"stop_keeping_awake"}})"
        "\n";
    // The end of the input ends the session, and that counts as success.
    const Finished run = noxa({"mcp"}, input);
    EXPECT_EQ(run.status, 0);

    std::vector<json> answers;
    std::size_t start = 0;
    for (auto end = run.out.find('\n'); end != std::string::npos; end = run.out.find('\n', start)) {
        answers.push_back(json::parse(run.out.substr(start, end - start)));
        start = end + 1;
    }
    // Text after the last newline would be an unfinished answer, which the loop above does not
    // pick up.
    EXPECT_EQ(start, run.out.size());
    // Seven lines give six answers, because a notification carries no id and must not be answered.
    ASSERT_EQ(answers.size(), 6u);
    EXPECT_EQ(answers[0].at("result").at("serverInfo").at("version"), NOCTURO_VERSION);
    EXPECT_EQ(answers[1].at("id"), "list");
    EXPECT_EQ(answers[1].at("result").at("tools").size(), 3u);

    const std::vector<json> seen = requests();
    // Of the four tool calls only two reach the app: the status call reads the state, and a
    // duration of 10 without a unit is refused before anything is sent.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].at("action"), "on");
    EXPECT_EQ(seen[0].at("requester"), "claude-code");
    // 3 h is 10800 seconds.
    EXPECT_NEAR(secondsOf(seen[0].at("endsAt")) - secondsOf(seen[0].at("issuedAt")), 10800, 1.0);
    EXPECT_EQ(seen[1].at("action"), "off");
    EXPECT_EQ(seen[1].at("requester"), "claude-code");

    auto toolText = [](const json& answer) {
        return answer.at("result").at("content").at(0).at("text").get<std::string>();
    };
    EXPECT_EQ(
        toolText(answers[2]),
        "Responder: on until " + seen[0].at("endsAt").get<std::string>() + " for claude-code.");
    EXPECT_EQ(answers[2].at("result").at("isError"), false);
    // The status shows the agent's display name, although the request was sent under the raw name
    // claude-code.
    EXPECT_TRUE(toolText(answers[3]).ends_with("\nSet by Claude Code.")) << toolText(answers[3]);
    EXPECT_EQ(answers[3].at("result").at("isError"), false);
    EXPECT_EQ(toolText(answers[4]), "Add a unit: 10h or 10m.");
    EXPECT_EQ(answers[4].at("result").at("isError"), true);
    EXPECT_EQ(toolText(answers[5]), "Responder: off.");
    EXPECT_EQ(answers[5].at("result").at("isError"), false);
}

TEST_F(NoxaE2ETest, WithoutARunningAppSaysSoAtOnce) {
    const std::string notRunning = "Nocturo isn't running, so your computer sleeps as usual.\n";
    for (bool staleState : {false, true}) {
        SCOPED_TRACE(staleState ? "state of an app that quit" : "no state file");
        if (staleState) {
            startResponder();
            stopResponder();
        }
        for (const std::vector<std::string>& args :
             std::vector<std::vector<std::string>>{{"on", "2h"}, {"off"}, {"status"}}) {
            SCOPED_TRACE(testing::PrintToString(args));
            const Finished run = noxa(args);
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.out, notRunning);
        }
        // Checked in the second pass only, as the folder need not exist before an app has run and
        // listing an absent one throws. A request left here could be carried out by an app started
        // later.
        if (staleState) {
            EXPECT_TRUE(pendingRequestFiles().empty());
        }
    }
    // The exit status is the same with --json, and the output is still valid JSON, so a script can
    // rely on either.
    const Finished machine = noxa({"status", "--json"});
    EXPECT_EQ(machine.status, 1);
    EXPECT_EQ(json::parse(machine.out).at("running"), false);
}

// The helper's own waits, shortened: the stand-in app judges no request's age.
constexpr const char* quickHelper = "freshness=2,changeReply=0.5";

TEST_F(NoxaE2ETest, GivesUpOnAnAppThatNeverAnswersAndTakesTheRequestBack) {
    // With these waits noxa gives up after about two seconds, where the standard freshness alone
    // is 15.
    m_timings = quickHelper;
    startResponder(Responder::silent);
    // As long as the app may take the request up: then it is taken back, and nothing changed.
    const Finished run = noxa({"on", "2h"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "Nocturo isn't answering, so nothing changed. Try again in a moment.\n");
    // An app that wakes up later must find nothing here, or it would carry out a request that the
    // user was told had changed nothing.
    EXPECT_TRUE(pendingRequestFiles().empty());
}

TEST_F(NoxaE2ETest, AnAppThatTookTheRequestUpButNeverAnswersMayStillCarryItOut) {
    m_timings = quickHelper;
    startResponder(Responder::takesRequestsUp);
    const Finished run = noxa({"on", "2h"});
    EXPECT_EQ(run.status, 1);
    // Once the app has the request, noxa can't claim that nothing changed, so the message sends
    // the user to the status instead.
    EXPECT_EQ(run.out,
              "Nocturo took the request but didn't answer in time. Check the status to see "
              "whether it went through.\n");
    EXPECT_EQ(requests().size(), 1u);
}

TEST_F(NoxaE2ETest, BadInputGivesStatusTwoWithoutAnApp) {
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    // The word is quoted back as it was typed, so "Sleep" keeps its capital although commands are
    // matched without regard to case.
    const std::vector<Case> cases = {
        {{"on", "10"}, "Add a unit: 10h or 10m.\n"},
        {{"on", "2h", "--json"},
         "Unknown option \u201c--json\u201d. The only option for on is --screen.\n"},
        {{"Sleep"}, "Unknown command \u201cSleep\u201d. Try: noxa on 2h, noxa off, noxa status.\n"},
        {{"off", "now"}, "Didn't expect \u201cnow\u201d here.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const Finished run = noxa(c.args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, c.out);
    }
}

TEST_F(NoxaE2ETest, SandboxThatForbidsTheMailboxGivesStatusThree) {
    if (!landlockAvailable())
        GTEST_SKIP() << "this kernel has no Landlock to play the sandbox";
    startResponder();
    // The app is running and would answer, so the sandbox is the only thing in the way. Status 3
    // sets this apart from an app that isn't there (1) and from bad input (2).
    const Finished run = noxa({"on", "2h"}, {}, Sandbox::noWrites);
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.out, "Your agent's sandbox blocked noxa. Allow it to write to " + mailbox() +
                           ", then try again.\n");
    EXPECT_TRUE(requests().empty());
}

TEST_F(NoxaE2ETest, SandboxThatForbidsReadingTheMailboxGivesStatusThree) {
    if (!landlockAvailable())
        GTEST_SKIP() << "this kernel has no Landlock to play the sandbox";
    startResponder();
    // Kept without the newline because the JSON message below has none.
    const std::string blocked = "Your agent's sandbox blocked noxa. Allow it to write to " +
                                mailbox() + ", then try again.";
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"status"}, {"on", "2h"}, {"off"}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        // A mailbox that can't be read must not look like an absent one: that would give status 1
        // and tell the user that the app isn't running.
        const Finished run = noxa(args, {}, Sandbox::noFolderReads);
        EXPECT_EQ(run.status, 3);
        EXPECT_EQ(run.out, blocked + "\n");
    }
    const Finished machine = noxa({"status", "--json"}, {}, Sandbox::noFolderReads);
    EXPECT_EQ(machine.status, 3);
    const json parsed = json::parse(machine.out);
    // The JSON says that the app is not running even here, so it is the message and the status 3
    // that tell a blocked mailbox from a stopped app.
    EXPECT_EQ(parsed.at("running"), false);
    EXPECT_EQ(parsed.at("message"), blocked);
    EXPECT_TRUE(requests().empty());
}

TEST_F(NoxaE2ETest, RefusesToWriteIntoAFolderOpenToOthers) {
    startResponder();
    // The state stays readable; only the folder the request would go to is open.
    ASSERT_EQ(::chmod((mailbox() + "/requests").c_str(), 0755), 0);
    const Finished run = noxa({"on", "2h"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "Nocturo can't use " + mailbox() +
                           "/requests because it is open to other users; set NOCTURO_MAILBOX to "
                           "a private folder of your own for Nocturo and noxa alike.\n");
    // The refusal has to come before the write, so no request may lie in the open folder.
    EXPECT_TRUE(pendingRequestFiles().empty());
}

TEST_F(NoxaE2ETest, PrintsItsTexts) {
    char resolved[PATH_MAX];
    // The instructions name the program by its full path with links resolved, while NOXA_PATH may
    // hold links or relative parts, so the expected text needs the resolved form.
    ASSERT_NE(::realpath(NOXA_PATH, resolved), nullptr);
    const Finished help = noxa({"help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, std::string(CLICommand::usage()) + "\n");
    const Finished version = noxa({"version"});
    EXPECT_EQ(version.status, 0);
    // The compiler joins the neighbouring literals, which works only while NOCTURO_VERSION is a
    // string literal.
    EXPECT_EQ(version.out, "noxa " NOCTURO_VERSION "\n");
    const Finished instructions = noxa({"instructions"});
    EXPECT_EQ(instructions.status, 0);
    // Unlike the usage text, this one is printed with no newline added after it.
    EXPECT_EQ(instructions.out, AgentTexts::instructions(resolved));
}

}  // namespace
}  // namespace noxa
