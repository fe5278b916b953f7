// The app's log: one line with a category ("session", "power", "mailbox", "notify", "update").
//
// `write` may be called from any thread (the notification centre's completions log from where
// they arrive), so every implementation must be safe to call concurrently.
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
