// The app's log in the systemd journal, or on standard error where there is no journal.
//
// Each line is one journal entry: MESSAGE as given, PRIORITY from the level, SYSLOG_IDENTIFIER
// "Nocturo", NOCTURO_SUBSYSTEM (the bundle identifier) and NOCTURO_CATEGORY. Whether the journal
// is there is decided once, at construction, by its socket. Safe to use from any thread.
//
//   JournalLog log("app.nocturo.Nocturo");
//   log.write("power", LogLevel::error, "Could not create ... assertion: 5");
//   // journalctl -t Nocturo NOCTURO_CATEGORY=power
#pragma once

#include <unistd.h>

#include <mutex>
#include <string>
#include <string_view>

#include "engine/platform/Log.h"

namespace nocturo {

class JournalLog final : public Log {
public:
    // The socket journald listens on.
    static constexpr const char* kJournalSocket = "/run/systemd/journal/socket";

    // Logs for `subsystem`; to the journal when `journalSocket` is a socket, else to
    // `fallbackFd` (not owned; it must outlive the log).
    explicit JournalLog(std::string subsystem, const std::string& journalSocket = kJournalSocket,
                        int fallbackFd = STDERR_FILENO);

    void write(std::string_view category, LogLevel level, std::string_view message) override;

    // Whether lines go to the journal.
    [[nodiscard]] bool usesJournal() const { return m_journal; }

private:
    bool sendToJournal(std::string_view category, LogLevel level, std::string_view message);
    void writeFallback(std::string_view category, LogLevel level, std::string_view message);

    const std::string m_subsystem;
    const bool m_journal;
    const int m_fallbackFd;
    // Keeps fallback lines whole when threads log at once.
    std::mutex m_fallbackMutex;
};

}  // namespace nocturo
