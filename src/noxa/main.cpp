// noxa: the command-line helper that agents run. It carries out one command, or serves MCP on
// standard input and output, and exits with a status that tells the agent what happened.
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/AgentConnector.h"
#include "core/AgentTexts.h"
#include "core/CLICommand.h"
#include "noxa/AgentCommands.h"
#include "noxa/Helper.h"
#ifdef NOXA_STATIC_ICU
#include "noxa/IcuData.h"
#endif
#include "core/MCPSession.h"
#include "core/Mailbox.h"
#include "core/Timings.h"
#include "noxa/Requester.h"

namespace {

using namespace noxa;

// Every answer is one result on standard output, where agents read it, ending in a line feed.
void say(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (text.empty() || text.back() != '\n')
        std::fputc('\n', stdout);
    std::fflush(stdout);
}

int finish(const Outcome& outcome) {
    say(outcome.message);
    return static_cast<int>(outcome.code);
}

// The helper's own location, with every link resolved, as agents' settings must name it.
std::string helperPath(const char* argv0) {
    char resolved[PATH_MAX];
    if (::realpath("/proc/self/exe", resolved) != nullptr)
        return resolved;
    return argv0 != nullptr ? argv0 : "noxa";
}

int serve(Helper& helper) {
    MCPSession session(NOCTURO_VERSION,
                       [&helper](const std::string& name, const nlohmann::json& args,
                                 const std::optional<std::string>& clientName) {
                           return helper.callTool(name, args, clientName);
                       });
    session.serve(STDIN_FILENO, STDOUT_FILENO);
    return 0;
}

}  // namespace

// NOLINTNEXTLINE(bugprone-exception-escape): an exception out of here is a bug to end on.
int main(int argc, char** argv) {
#ifdef NOXA_STATIC_ICU
    attachIcuData();
#endif
    const std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);
    auto parsed = CLICommand::parse(words);
    if (!parsed) {
        say(parsed.error().message());
        return static_cast<int>(ReplyCode::invalid);
    }
    const CLICommand& command = *parsed;
    const Timings timings = Timings::fromEnvironment();
    Helper helper(Mailbox::live(), Requester::detect, timings);

    switch (command.kind()) {
        case CLICommand::Kind::on:
            return finish(helper.on(command.text(), command.screen(), std::nullopt));
        case CLICommand::Kind::off:
            return finish(helper.off(std::nullopt));
        case CLICommand::Kind::update:
            return finish(helper.update(std::nullopt));
        case CLICommand::Kind::status:
            return finish(command.json() ? helper.statusJson() : helper.status());
        case CLICommand::Kind::mcp:
            return serve(helper);
        case CLICommand::Kind::help:
            say(CLICommand::usage());
            return 0;
        case CLICommand::Kind::version:
            say("noxa " NOCTURO_VERSION);
            return 0;
        case CLICommand::Kind::instructions:
            say(AgentTexts::instructions(helperPath(argv[0])));
            return 0;
        case CLICommand::Kind::agents:
            return runAgents(AgentConnector::live(helperPath(argv[0]), timings), stdout);
        case CLICommand::Kind::connect:
            return runConnect(AgentConnector::live(helperPath(argv[0]), timings),
                              command.agentList(), stdout, stderr);
        case CLICommand::Kind::disconnect:
            return runDisconnect(AgentConnector::live(helperPath(argv[0]), timings),
                                 command.agentList(), stdout, stderr);
    }
    return static_cast<int>(ReplyCode::invalid);
}
