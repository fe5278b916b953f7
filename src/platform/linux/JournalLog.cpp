/*
 * Sends each message to the journal as a set of named fields, or writes it as one text line to a
 * file descriptor. The route is chosen per message: a failed send falls back for that message
 * alone, and the next write tries the journal again. Only the fallback takes the lock, because the
 * journal route works on local data and fields that never change.
 */
#include "platform/linux/JournalLog.h"

#include <sys/stat.h>
#include <sys/uio.h>
#include <syslog.h>
#include <systemd/sd-journal.h>

#include <array>
#include <cerrno>
#include <utility>

namespace nocturo {

namespace {

const char* const kIdentifier = "Nocturo";

int priority(LogLevel level) {
    switch (level) {
        case LogLevel::debug:
            return LOG_DEBUG;
        case LogLevel::info:
            return LOG_INFO;
        case LogLevel::error:
            return LOG_ERR;
    }
    // Reached only by a value outside the enumerators; levelName also falls back to info, so both
    // routes agree.
    return LOG_INFO;
}

std::string_view levelName(LogLevel level) {
    switch (level) {
        case LogLevel::debug:
            return "debug";
        case LogLevel::info:
            return "info";
        case LogLevel::error:
            return "error";
    }
    return "info";
}

bool isSocket(const std::string& path) {
    struct stat info {};
    // stat follows symbolic links, so a link to a socket counts; a path that is missing or cannot
    // be examined gives false.
    return ::stat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

std::string field(std::string_view name, std::string_view value) {
    std::string text;
    text.reserve(name.size() + 1 + value.size());
    text.append(name).append("=").append(value);
    return text;
}

}  // namespace

JournalLog::JournalLog(std::string subsystem, const std::string& journalSocket, int fallbackFd)
    : m_subsystem(std::move(subsystem)),
      m_journal(isSocket(journalSocket)),
      m_fallbackFd(fallbackFd) {}

void JournalLog::write(std::string_view category, LogLevel level, std::string_view message) {
    // A journal that refuses a line (full, restarting) must not lose it.
    if (!m_journal || !sendToJournal(category, level, message))
        writeFallback(category, level, message);
}

bool JournalLog::sendToJournal(std::string_view category, LogLevel level,
                               std::string_view message) {
    // The vector form is binary-safe: a message may hold newlines or "%".
    const std::array<std::string, 5> fields{
        field("MESSAGE", message), field("PRIORITY", std::to_string(priority(level))),
        field("SYSLOG_IDENTIFIER", kIdentifier), field("NOCTURO_SUBSYSTEM", m_subsystem),
        field("NOCTURO_CATEGORY", category)};
    std::array<iovec, fields.size()> parts{};
    // The parts point into `fields` without copying, so `fields` must live until the send returns.
    // The cast is needed because iovec has no const form; the send only reads.
    for (std::size_t i = 0; i < fields.size(); ++i)
        parts[i] = iovec{const_cast<char*>(fields[i].data()), fields[i].size()};
    return sd_journal_sendv(parts.data(), static_cast<int>(parts.size())) >= 0;
}

void JournalLog::writeFallback(std::string_view category, LogLevel level,
                               std::string_view message) {
    // Gives, for example, "Nocturo[1234] power error: text". It is built before the lock is taken,
    // which keeps the locked part to the writing.
    std::string line;
    line.append(kIdentifier)
        .append("[")
        .append(std::to_string(::getpid()))
        .append("] ")
        .append(category)
        .append(" ")
        .append(levelName(level))
        .append(": ")
        .append(message)
        .append("\n");
    const std::lock_guard<std::mutex> lock(m_fallbackMutex);
    std::size_t written = 0;
    while (written < line.size()) {
        const ssize_t n = ::write(m_fallbackFd, line.data() + written, line.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        // Any other failure drops the rest of the line, so a broken descriptor cannot hold the
        // caller here.
        if (n <= 0)
            return;
        // A write may take only part: if 60 of 100 bytes went out, the next round starts at byte
        // 60 and asks for 40.
        written += static_cast<std::size_t>(n);
    }
}

}  // namespace nocturo
