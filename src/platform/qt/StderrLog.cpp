/*
 * Builds each entry as one complete line and writes it to the descriptor under a mutex, dropping
 * entries below the minimum level.
 */
#include "platform/qt/StderrLog.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace nocturo {

StderrLog::StderrLog(int fd, LogLevel minimum) : m_fd(fd), m_minimum(minimum) {}

void StderrLog::write(std::string_view category, LogLevel level, std::string_view message) {
    if (static_cast<int>(level) < static_cast<int>(m_minimum))
        return;
    std::string line;
    // The 3 covers the colon, the space and the newline.
    line.reserve(category.size() + message.size() + 3);
    line.append(category).append(": ").append(message).push_back('\n');

    const std::lock_guard<std::mutex> lock(m_mutex);
    std::size_t written = 0;
    while (written < line.size()) {
        // A write may take only part of the line; the next round continues after it.
        const ssize_t n = ::write(m_fd, line.data() + written, line.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;  // Nowhere left to report a failing log.
        written += static_cast<std::size_t>(n);
    }
}

}  // namespace nocturo
