// Runs the real noxa binary on what agents and users may hand it at their worst: hostile MCP
// lines, settings nested 20,000 deep, and a `claude` tool that never finishes.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/e2e/PipeExchange.h"

namespace {

using nlohmann::json;

// The status is an exit code, or 128 plus the signal number for a killed program. It stays at -1
// when the pipes could not be made, a value neither of those can take.
struct Finished {
    int status = -1;
    std::string out;
};

// The result points into the strings of `texts`, so that vector must outlive it and stay unchanged
// until execve has run. The null at the end closes the list, as execve requires.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    result.reserve(texts.size() + 1);
    for (std::string& text : texts) result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

class NoxaAgentsE2ETest : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so this must be a writable array and m_root
        // is taken from it afterwards.
        char pattern[] = "/tmp/noxa-agents-e2e-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_root = pattern;
        std::filesystem::create_directory(home());
        // A child that stops reading its input must not end the test.
        ::signal(SIGPIPE, SIG_IGN);
    }

    void TearDown() override {
        // With an error code, a failed removal does not throw out of the teardown.
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }

    [[nodiscard]] std::string home() const { return m_root + "/home"; }

    void write(const std::string& relative, const std::string& bytes, mode_t mode = 0644) const {
        const std::filesystem::path file = home() + "/" + relative;
        std::filesystem::create_directories(file.parent_path());
        // The stream is a temporary, so the file is written and closed by the end of this
        // statement, before its mode is set. Setting the mode explicitly also makes it independent
        // of the umask.
        std::ofstream(file, std::ios::binary) << bytes;
        std::filesystem::permissions(file, static_cast<std::filesystem::perms>(mode));
    }

    [[nodiscard]] std::string contents(const std::string& relative) const {
        std::ifstream in(home() + "/" + relative, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }

    // Runs noxa with the arguments, feeding `input` and reading everything it writes.
    [[nodiscard]] Finished noxa(std::vector<std::string> args,
                                const std::string& input = {}) const {
        // Nothing is inherited from the test's own environment, so the language, time zone, home
        // folder and PATH of the machine can't change what is printed or which tools are found.
        std::vector<std::string> env = {"HOME=" + home(),
                                        "NOCTURO_MAILBOX=" + m_root + "/mailbox",
                                        "XDG_DATA_DIRS=" + m_root + "/share",
                                        "TZ=UTC",
                                        "LANG=en_US.UTF-8",
                                        "PATH=/usr/bin:/bin"};
        if (!m_timings.empty())
            env.push_back("NOCTURO_TIMINGS=" + m_timings);
        args.insert(args.begin(), NOXA_PATH);
        // Pointers are taken only after the last insertion, which could move the strings. Doing it
        // before the fork leaves the child nothing but system calls to make.
        std::vector<char*> argv = pointers(args);
        std::vector<char*> envp = pointers(env);
        int in[2];
        int out[2];
        Finished run;
        // The child would otherwise keep the write end of its own input open and never see that
        // input end. dup2 clears the flag on the copies, so stdin and stdout survive the exec.
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            return run;
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(in[0], STDIN_FILENO);
            ::dup2(out[1], STDOUT_FILENO);
            ::execve(NOXA_PATH, argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        // The exchange comes before the wait: a child blocked on a full output pipe would never
        // exit.
        run.out = nocturo::test::exchangeOverPipes(in[1], out[0], input);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A stack overflow that ends in SIGSEGV, signal 11, gives 139 here, so a crash on deep
        // nesting can't pass for a normal exit. 127 means that the exec failed.
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return run;
    }

    std::string m_root;
    // NOCTURO_TIMINGS for noxa, when not empty.
    std::string m_timings;
};

// For example, nested(2) gives [[]] and nested(2, "0") gives [[0]].
std::string nested(std::size_t depth, const std::string& inner = "") {
    return std::string(depth, '[') + inner + std::string(depth, ']');
}

// Both parameters are pasted in as raw JSON, so a text id must bring its own quotes, and arguments
// of any size or depth reach the program unchanged.
std::string toolCall(const std::string& id, const std::string& arguments) {
    return R"({"jsonrpc":"2.0","id":)" + id +
           R"(,"method":"tools/call","params":{"name":"keep_mac_awake","arguments":)" + arguments +
           "}}";
}

TEST_F(NoxaAgentsE2ETest, McpAnswersEveryHostileLineAndStillAnswersPing) {
    const std::string parseError =
        R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})";
    // A tool that refuses its arguments answers with a result marked isError, not with a JSON-RPC
    // error. Answers are compared as text, so the keys stand in alphabetical order, the order in
    // which nlohmann::json writes them by default.
    const auto toolText = [](const std::string& id, const std::string& text) {
        return R"({"id":)" + id + R"(,"jsonrpc":"2.0","result":{"content":[{"text":)" +
               json(text).dump() + R"(,"type":"text"}],"isError":true}})";
    };
    // About 2 MB, but only one level deep: it must get past the parser and be refused by the
    // duration check instead.
    std::string zeros = "[0";
    for (int i = 0; i < 1000000; ++i) zeros += ",0";
    zeros += "]";
    struct Row {
        const char* name;
        std::string line;
        std::string answer;
    };
    // An empty answer means that the line must get none. The 5 MiB row is a valid empty object
    // behind spaces, so its size alone is the reason for the refusal. The large id is 2 to the
    // power of 64, one more than an unsigned 64-bit integer holds, and a floating-point copy would
    // not print the same digits.
    const std::vector<Row> rows = {
        {"a ping whose params nest 200,000 arrays",
         R"({"jsonrpc":"2.0","id":1,"method":"ping","params":)" + nested(200000) + "}", parseError},
        {"a duration nested 50,000 deep", toolCall("2", R"({"duration":)" + nested(50000) + "}"),
         parseError},
        {"5 MiB in one line", std::string(std::size_t{5} << 20, ' ') + "{}", parseError},
        {"a duration that is a long array", toolCall("3", R"({"duration":)" + zeros + "}"),
         toolText("3", "Couldn't read \u201Can array\u201D. Try 10h, 90m, or 6pm.")},
        {"a duration that is a number", toolCall("4", R"({"duration":4})"),
         toolText("4", "Add a unit: 4h or 4m.")},
        {"an id and nothing else", R"({"jsonrpc":"2.0","id":5})",
         R"({"error":{"code":-32601,"message":"Method not found: "},"id":5,"jsonrpc":"2.0"})"},
        {"an id beyond 64 bits", R"({"jsonrpc":"2.0","id":18446744073709551616,"method":"ping"})",
         R"({"id":18446744073709551616,"jsonrpc":"2.0","result":{}})"},
        {"a response of the client's", R"({"jsonrpc":"2.0","id":6,"result":{}})", ""},
    };
    std::string input;
    std::string expected;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        input += rows[i].line + "\n";
        if (!rows[i].answer.empty())
            expected += rows[i].answer + "\n";
        // Each row is followed by a ping numbered after it, which shows that the session outlived
        // the row and ties a lost or extra answer to the row that caused it.
        const std::string id = "\"after " + std::to_string(i) + "\"";
        input += R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"ping"})" + "\n";
        expected += R"({"id":)" + id + R"(,"jsonrpc":"2.0","result":{}})" + "\n";
    }
    const Finished run = noxa({"mcp"}, input);
    EXPECT_EQ(run.status, 0);
    // Line by line, so that a failure shows which one.
    std::istringstream got(run.out);
    std::istringstream want(expected);
    for (std::string line; std::getline(want, line);) {
        std::string answer;
        ASSERT_TRUE(std::getline(got, answer)) << "no answer where " << line << " was due";
        EXPECT_EQ(answer, line);
    }
    // The loop stops with the last expected line, so output beyond it is noticed only here.
    EXPECT_EQ(run.out.size(), expected.size());
}

TEST_F(NoxaAgentsE2ETest, ConnectRefusesSettingsNestedTooDeepAndWritesNothing) {
    // 40 KB, nested 20,000 deep.
    const std::string deep =
        R"({"mcpServers": {}, "x": )" + std::string(20000, '[') + std::string(20000, ']') + "}";
    write(".cursor/mcp.json", deep);
    const std::string sentence =
        "Couldn't read " + home() + "/.cursor/mcp.json. Fix or remove it, then try again.\n";
    // Both commands would have to edit the file, so both must refuse it, leave every byte as it
    // was and make no backup copy.
    for (const std::string command : {"connect", "disconnect"}) {
        SCOPED_TRACE(command);
        const Finished run = noxa({command, "cursor"});
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, sentence);
        EXPECT_EQ(contents(".cursor/mcp.json"), deep);
        EXPECT_FALSE(std::filesystem::exists(home() + "/.cursor/mcp.json.before-nocturo"));
    }
    const Finished agents = noxa({"agents"});
    // With the same unreadable settings in place, the listing still names Cursor and counts it as
    // not connected.
    EXPECT_NE(agents.out.find("Cursor: not connected\n"), std::string::npos) << agents.out;
}

TEST_F(NoxaAgentsE2ETest, AHangingClaudeToolIsGivenUpAtTheProgramLimit) {
    // exec puts sleep in the shell's place, so the process that noxa starts is itself the one that
    // hangs, and ending it leaves no sleep behind.
    write(".local/bin/claude", "#!/bin/sh\nexec sleep 120\n", 0755);
    write(".claude.json", R"({"numStartups": 3})", 0600);
    // A limit of 2 s in place of the standard 30 s, which is not waited out here.
    m_timings = "programLimit=2";
    const auto start = std::chrono::steady_clock::now();
    const Finished run = noxa({"connect", "claude-code"});
    const auto took = std::chrono::steady_clock::now() - start;
    // Giving up on the tool is no failure of the command. The script writes nothing, so the server
    // entry checked below must come from noxa itself.
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "Connected Claude Code. Start a new chat.\n");
    // Waited for until the limit, and given up long before the tool would have ended.
    EXPECT_GE(took, std::chrono::seconds(2));
    EXPECT_LT(took, std::chrono::seconds(50));
    const json settings = json::parse(contents(".claude.json"));
    // The user's other settings must survive the edit, and the backup must hold the old text
    // exactly.
    EXPECT_EQ(settings.at("numStartups"), 3);
    EXPECT_EQ(settings.at("mcpServers").at("nocturo").at("args"), json::array({"mcp"}));
    EXPECT_EQ(contents(".claude.json.before-nocturo"), R"({"numStartups": 3})");
}

}  // namespace
