// What the engine tests share: a fixed start on the virtual clock, a fixed calendar, temporary
// folders and small builders of requests.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "core/Calendar.h"
#include "core/Mailbox.h"
#include "core/Records.h"
#include "core/Time.h"

namespace nocturo::test {

// Friday 2026-06-12, 10:00 AM in New York.
inline const noxa::TimePoint kStart = noxa::fromUnixSeconds(1781272800);

inline noxa::Calendar newYork() {
    return *noxa::Calendar::make("America/New_York", "en_US");
}

// A private temporary folder, removed with everything in it.
class TempDir final {
public:
    TempDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "nocturo-engine-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr)
            m_path = pattern;
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        std::error_code ignored;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ignored);
    }
    [[nodiscard]] const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

inline noxa::Request request(noxa::Request::Action action, noxa::TimePoint issuedAt,
                             noxa::Mode mode = noxa::Mode::lockScreen,
                             std::optional<noxa::TimePoint> endsAt = std::nullopt,
                             std::string requester = "claude-code") {
    noxa::Request r;
    r.id = noxa::Uuid::random();
    r.action = action;
    r.mode = mode;
    r.endsAt = endsAt;
    r.requester = std::move(requester);
    r.issuedAt = issuedAt;
    return r;
}

inline noxa::Request onRequest(noxa::TimePoint now, noxa::Seconds length,
                               noxa::Mode mode = noxa::Mode::lockScreen,
                               std::string requester = "claude-code") {
    return request(noxa::Request::Action::on, now, mode, now + length, std::move(requester));
}

// How many entries a folder holds (0 when it cannot be listed).
inline int fileCount(const std::string& folder) {
    std::error_code error;
    int count = 0;
    for (auto it = std::filesystem::directory_iterator(folder, error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        ++count;
    }
    return count;
}

}  // namespace nocturo::test
