// Other programs' holds on the computer, as Nocturo reports them: the holder's name made fit to
// show, its own holds left out, and one entry per program and reason.
//
// The desktop's services list holders by the name each program gave itself: logind by a free
// name ("Firefox"), GNOME's session manager by an application id ("org.gnome.Software"). Both are
// outside input, so every text is cleaned and cut (`cleanName`) and the list is bounded.
//
//   std::vector<OtherHold> holds = OtherHolds::merged({
//       OtherHolds::make("Firefox", "Playing video", "sleep"),
//       OtherHolds::make("org.gnome.Software", "", "sleep")});
//   // Firefox (Playing video); GNOME Software, without a reason
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/Records.h"

namespace noxa::OtherHolds {

// What a hold keeps off, as the records write it.
inline constexpr std::string_view sleep = "sleep";
inline constexpr std::string_view idle = "idle";
inline constexpr std::string_view idleAndSleep = "idle:sleep";

// One hold from its holder's own texts: the name cleaned and shown (`displayName`), the reason
// cleaned and trimmed (none when empty), `what` as given.
OtherHold make(std::string_view who, std::string_view why, std::string_view what);

// The name to show for what a holder called itself: an application id ("org.gnome.Software",
// "org.mozilla.firefox.desktop") becomes its last part in words ("GNOME Software", "Firefox");
// any other name stays as given. Cleaned, trimmed and cut either way.
std::string displayName(std::string_view who);

// Whether a holder is Nocturo itself: its own holds, and the one its restart after an update
// takes, are not other programs'.
bool isNocturo(std::string_view who);

// One entry per holder and reason, in the order first seen, what each keeps off joined
// ("idle:sleep"); at most `AppState::maximumOtherHolds`.
std::vector<OtherHold> merged(const std::vector<OtherHold>& holds);

}  // namespace noxa::OtherHolds
