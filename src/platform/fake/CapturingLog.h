// A log that keeps its lines for tests to read; safe to write from any thread.
//
//   CapturingLog log;
//   ...
//   EXPECT_TRUE(log.contains("mailbox", LogLevel::error, "Mailbox unavailable: ..."));
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/platform/Log.h"

namespace nocturo {

class CapturingLog final : public Log {
public:
    struct Line {
        std::string category;
        LogLevel level = LogLevel::info;
        std::string message;

        bool operator==(const Line&) const = default;
    };

    void write(std::string_view category, LogLevel level, std::string_view message) override;

    // A copy of every line so far, in order.
    std::vector<Line> lines() const;
    // The messages of one category, in order.
    std::vector<std::string> messages(std::string_view category) const;
    // Whether exactly this line was written.
    bool contains(std::string_view category, LogLevel level, std::string_view message) const;
    void clear();

private:
    mutable std::mutex m_mutex;
    std::vector<Line> m_lines;
};

}  // namespace nocturo
