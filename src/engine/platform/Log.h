// The app's log: one line with a category ("session", "power", "mailbox", "notify", "update").
#pragma once

#include <string_view>

namespace nocturo {

enum class LogLevel { debug, info, error };

class Log {
public:
    virtual ~Log() = default;
    virtual void write(std::string_view category, LogLevel level, std::string_view message) = 0;
};

}  // namespace nocturo
