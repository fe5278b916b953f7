// Every text the product gives to coding agents: the skill file, the standing-instructions block,
// the MCP server instructions and the descriptions of the three tools and their arguments.
// They teach agents the product's rules and are used verbatim.
//
//   std::string skill = AgentTexts::skill("/Applications/Nocturo.app/Contents/Helpers/noxa");
//   std::string_view about = AgentTexts::keepAwakeTool;
#pragma once

#include <string>
#include <string_view>

namespace noxa::AgentTexts {

// The skill file, with the helper's full path inserted unchanged; ends with one line feed.
std::string skill(std::string_view helperPath);

// The block added to an agent's instruction file, between the "nocturo:start" and "nocturo:end"
// marker lines, with the helper's full path inserted unchanged; ends with one line feed.
std::string instructions(std::string_view helperPath);

// The "instructions" of the MCP initialize result.
inline constexpr std::string_view mcpInstructions =
    R"txt(Nocturo keeps this Mac awake so long-running agent work continues. Use keep_mac_awake whenever the user asks to keep the Mac awake or stop it sleeping, instead of running caffeinate, and on your own before work you expect to take more than about 10 minutes: ask for about that long plus some margin, and tell the user. It only extends an existing session, never shortens it. Don't call stop_keeping_awake unless the user asks.)txt";

// The description of the tool "keep_mac_awake".
inline constexpr std::string_view keepAwakeTool =
    R"txt(Keep this Mac awake so long-running work continues, using the Nocturo app. Use this whenever the user asks to keep the Mac awake, stop it sleeping, or keep it on (for example "keep mac awake for 4 hours"), and use it instead of caffeinate. Also call it on your own before work you expect to take more than about 10 minutes (long builds, test runs, migrations, recordings), for about that long plus some margin, and tell the user. The screen still turns off and locks as usual unless keep_screen_on is true. It only extends an existing session, never shortens it. Returns one sentence to pass on to the user.)txt";

// The description of the "duration" argument of "keep_mac_awake".
inline constexpr std::string_view durationField =
    R"txt(How long: "4h", "90m", "1h30m", "until 6pm", "6pm", or "forever". A bare number is not accepted. Defaults to 2h.)txt";

// The description of the "keep_screen_on" argument of "keep_mac_awake".
inline constexpr std::string_view screenField =
    R"txt(Also keep the screen on and unlocked, so anyone can use the Mac. Only for recording or controlling the screen. At most 4h, and the screen must not already be locked.)txt";

// The description of the tool "stop_keeping_awake".
inline constexpr std::string_view stopTool =
    R"txt(Stop keeping the Mac awake, for every agent. Only call this when the user asks: another agent may rely on it, and the timer ends it anyway.)txt";

// The description of the tool "keep_awake_status".
inline constexpr std::string_view statusTool =
    R"txt(Report whether Nocturo is keeping the Mac awake, until when, which agent set it, and whether closing the laptop lid would put the Mac to sleep.)txt";

}  // namespace noxa::AgentTexts
