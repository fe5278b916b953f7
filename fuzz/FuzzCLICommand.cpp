// CLICommand::parse on argument lists: the input bytes split on NUL into words.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/CLICommand.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> words;
    std::string word;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            words.push_back(std::move(word));
            word.clear();
        } else {
            word.push_back(static_cast<char>(data[i]));
        }
    }
    if (size > 0)
        words.push_back(std::move(word));

    auto parsed = noxa::CLICommand::parse(words);
    if (parsed) {
        // A parsed command equals itself parsed again: the grammar has no hidden state.
        if (!(*noxa::CLICommand::parse(words) == *parsed))
            __builtin_trap();
    } else if (parsed.error().message().find(parsed.error().word()) == std::string::npos) {
        __builtin_trap();
    }
    return 0;
}
