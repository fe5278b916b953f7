// What the tray item shows: the glyph in colour while a session runs, the time left beside it,
// and the sentence read out for accessibility (also the tray's tooltip).
//
//   MenuBarLabel::of(session, now);   // {on, "2h", "Nocturo on, 2h left"}
#pragma once

#include <optional>
#include <string>

#include "core/Session.h"
#include "core/Time.h"

namespace nocturo {

struct MenuBarLabel {
    bool on = false;                  // the glyph takes the product colour
    std::optional<std::string> text;  // the countdown, when the session has an end
    std::string accessibleName;       // "Nocturo on, 2h left", "Nocturo on", "Nocturo off"
    bool operator==(const MenuBarLabel&) const = default;

    // The screen part counts down first while it runs with an end, then the session.
    static std::optional<noxa::Seconds> remaining(const noxa::Session& session,
                                                  noxa::TimePoint now);
    static MenuBarLabel of(const std::optional<noxa::Session>& session, noxa::TimePoint now);
};

}  // namespace nocturo
