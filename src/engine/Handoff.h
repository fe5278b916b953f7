// The session an update carries across the restart: written by the old process just before it
// quits, read once by the new one when it starts serving.
//
// Stored as JSON bytes under the user default "updateHandoff":
//
//   {"attribution":"Started by Codex","choice":"2h","fromVersion":"1.4","lastChangedBy":"Codex",
//    "session":{"awakeUntil":803062800.0,"screenUntilOff":false,"startedAt":803055600.0},
//    "writtenAt":803055630.5}
//
// Times are seconds, with fraction, since 2001-01-01T00:00:00Z. "choice", "lastChangedBy" and
// "attribution" are left out when absent.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/Session.h"
#include "core/Time.h"

namespace nocturo {

struct Handoff {
    noxa::Session session;
    std::optional<std::string> choice;
    std::optional<std::string> lastChangedBy;
    std::optional<std::string> attribution;
    std::string fromVersion;
    noxa::TimePoint writtenAt;

    [[nodiscard]] std::string encode() const;
    // The stored form back; nothing when it is not JSON, a required key is missing or a value
    // has the wrong type (a missing or null optional key reads as absent).
    static std::optional<Handoff> decode(std::string_view bytes);

    bool operator==(const Handoff&) const = default;
};

}  // namespace nocturo
