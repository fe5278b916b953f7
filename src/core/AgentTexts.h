// Every text the product gives to coding agents: the skill file, the standing-instructions block,
// the MCP server instructions and the descriptions of the three tools and their arguments.
// They teach agents the product's rules and are used verbatim. Each comes in the platform's
// words (PlatformWords); by default those of this build.
//
//   std::string skill = AgentTexts::skill("/opt/nocturo/Nocturo.app/Contents/Helpers/noxa");
//   std::string_view about = AgentTexts::keepAwakeTool();
#pragma once

#include <string>
#include <string_view>

#include "core/PlatformWords.h"

namespace noxa::AgentTexts {

// The skill file, with the helper's full path inserted unchanged; ends with one line feed.
std::string skill(std::string_view helperPath,
                  const PlatformWords& words = PlatformWords::thisBuild());

// The block added to an agent's instruction file, between the "nocturo:start" and "nocturo:end"
// marker lines, with the helper's full path inserted unchanged; ends with one line feed.
std::string instructions(std::string_view helperPath,
                         const PlatformWords& words = PlatformWords::thisBuild());

// The "instructions" of the MCP initialize result.
std::string_view mcpInstructions(const PlatformWords& words = PlatformWords::thisBuild());

// The description of the tool "keep_mac_awake".
std::string_view keepAwakeTool(const PlatformWords& words = PlatformWords::thisBuild());

// The description of the "duration" argument of "keep_mac_awake"; the same on every platform.
inline constexpr std::string_view durationField =
    R"txt(How long: "4h", "90m", "1h30m", "until 6pm", "6pm", or "forever". A bare number is not accepted. Defaults to 2h.)txt";

// The description of the "keep_screen_on" argument of "keep_mac_awake".
std::string_view screenField(const PlatformWords& words = PlatformWords::thisBuild());

// The description of the tool "stop_keeping_awake".
std::string_view stopTool(const PlatformWords& words = PlatformWords::thisBuild());

// The description of the tool "keep_awake_status".
std::string_view statusTool(const PlatformWords& words = PlatformWords::thisBuild());

}  // namespace noxa::AgentTexts
