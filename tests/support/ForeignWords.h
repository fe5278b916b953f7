// What a text shown to a person or handed to an agent on Linux must not say: the Mac's words
// for the machine, its desktop and its tools.
//
//   EXPECT_EQ(test::foreignWords(sentence), std::vector<std::string>{}) << sentence;
#pragma once

#include <regex>
#include <string>
#include <string_view>
#include <vector>

namespace nocturo::test {

// The foreign words found in `text`, in the order of the list; "Mac" only as a word of its own
// (not inside keep_mac_awake or MacOS), in any letter case.
inline std::vector<std::string> foreignWords(std::string_view text) {
    static const std::vector<std::pair<std::string, std::regex>> words = [] {
        std::vector<std::pair<std::string, std::regex>> list;
        for (const char* word :
             {"Mac", "menu bar", "System Settings", "Applications", "caffeinate"}) {
            const std::string pattern =
                std::string("(^|[^A-Za-z0-9_])") + word + "($|[^A-Za-z0-9_])";
            list.emplace_back(word, std::regex(pattern, std::regex::icase));
        }
        return list;
    }();
    std::vector<std::string> found;
    const std::string copy(text);
    for (const auto& [word, pattern] : words) {
        if (std::regex_search(copy, pattern))
            found.push_back(word);
    }
    return found;
}

}  // namespace nocturo::test
