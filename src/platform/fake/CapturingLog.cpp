/*
 * Keeps log lines in one vector behind one mutex, so threads can write while a test reads, and
 * readers hand back copies that stay valid after later writes or a clear.
 */
#include "platform/fake/CapturingLog.h"

#include <algorithm>

namespace nocturo {

void CapturingLog::write(std::string_view category, LogLevel level, std::string_view message) {
    std::lock_guard lock(m_mutex);
    // The views are copied into owned strings because the caller's text may be gone once the call
    // returns.
    m_lines.push_back({std::string(category), level, std::string(message)});
}

std::vector<CapturingLog::Line> CapturingLog::lines() const {
    std::lock_guard lock(m_mutex);
    return m_lines;
}

std::vector<std::string> CapturingLog::messages(std::string_view category) const {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> out;
    for (const Line& line : m_lines) {
        if (line.category == category)
            out.push_back(line.message);
    }
    return out;
}

bool CapturingLog::contains(std::string_view category, LogLevel level,
                            std::string_view message) const {
    std::lock_guard lock(m_mutex);
    return std::any_of(m_lines.begin(), m_lines.end(), [&](const Line& line) {
        return line.category == category && line.level == level && line.message == message;
    });
}

void CapturingLog::clear() {
    std::lock_guard lock(m_mutex);
    m_lines.clear();
}

}  // namespace nocturo
