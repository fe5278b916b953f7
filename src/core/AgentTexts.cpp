/*
 * Joins the platform's words around the helper path for the two texts that name it, and hands out
 * the other four as views. Those views copy nothing, so one is valid only while the text that
 * `words` refers to lives.
 */
#include "core/AgentTexts.h"

namespace noxa::AgentTexts {
namespace {

// Reserves the exact total first, so the three appends need no further allocation; any of the
// pieces may be empty.
std::string around(std::string_view before, std::string_view middle, std::string_view after) {
    std::string text;
    text.reserve(before.size() + middle.size() + after.size());
    text.append(before).append(middle).append(after);
    return text;
}

}  // namespace

std::string skill(std::string_view helperPath, const PlatformWords& words) {
    return around(words.skillBeforePath, helperPath, words.skillAfterPath);
}

std::string instructions(std::string_view helperPath, const PlatformWords& words) {
    return around(words.instructionsBeforePath, helperPath, words.instructionsAfterPath);
}

std::string_view mcpInstructions(const PlatformWords& words) {
    return words.mcpInstructions;
}

std::string_view keepAwakeTool(const PlatformWords& words) {
    return words.keepAwakeTool;
}

std::string_view screenField(const PlatformWords& words) {
    return words.screenField;
}

std::string_view stopTool(const PlatformWords& words) {
    return words.stopTool;
}

std::string_view statusTool(const PlatformWords& words) {
    return words.statusTool;
}

}  // namespace noxa::AgentTexts
