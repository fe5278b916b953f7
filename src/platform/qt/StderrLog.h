// The app's log written to standard error, one "category: message" line per entry.
//
// Lines from several threads never mix: each goes out in one locked write.
//
//   nocturo::StderrLog log;                         // info and errors, to fd 2
//   log.write("power", nocturo::LogLevel::info, "Holding");   // "power: Holding\n"
#pragma once

#include <mutex>

#include "engine/platform/Log.h"

namespace nocturo {

class StderrLog final : public Log {
public:
    // Writes lines of `minimum` level and above to the descriptor `fd`, which stays open.
    explicit StderrLog(int fd = 2, LogLevel minimum = LogLevel::info);

    void write(std::string_view category, LogLevel level, std::string_view message) override;

private:
    int m_fd;
    LogLevel m_minimum;
    std::mutex m_mutex;
};

}  // namespace nocturo
