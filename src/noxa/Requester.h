// Who runs the helper: the agent found among its parent processes, else the terminal program,
// else "noxa". The app shows the name through `Messages::agentName`.
//
//   Requester::agentIn("claude");           // "claude"
//   Requester::agentIn("cursor-agent");     // "cursor"
//   std::string name = Requester::detect(); // "codex" when run by Codex
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace noxa::Requester {

// The agent that a process or program name stands for ("claude", "codex", "cursor", "gemini",
// "opencode", "aider", "goose"): a name that begins with one of them, in any letter case.
std::optional<std::string_view> agentIn(std::string_view processName);

// The nearest ancestor process that is an agent (by its name, its program, or the script an
// interpreter runs), else $TERM_PROGRAM when set, else "noxa".
std::string detect();

}  // namespace noxa::Requester
