// The log of one component: a `Log` bound to its category ("session", "power", ...).
//
//   Logger log(platformLog, "mailbox");
//   log.error("Mailbox unavailable: " + error.message());
#pragma once

#include <string_view>

#include "engine/platform/Log.h"

namespace nocturo {

class Logger final {
public:
    Logger(Log& log, std::string_view category) : m_log(&log), m_category(category) {}

    // Writes one info line.
    void info(std::string_view message) const { m_log->write(m_category, LogLevel::info, message); }
    // Writes one error line.
    void error(std::string_view message) const {
        m_log->write(m_category, LogLevel::error, message);
    }

private:
    Log* m_log;
    std::string_view m_category;  // always a string literal
};

}  // namespace nocturo
