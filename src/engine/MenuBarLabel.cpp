/*
 * Chooses among three labels, no session, a session with time left and one without, and builds the
 * short and the spoken text from one remaining time so that they agree.
 */
#include "engine/MenuBarLabel.h"

#include "core/TimeFormat.h"

namespace nocturo {

std::optional<noxa::Seconds> MenuBarLabel::remaining(const noxa::Session& session,
                                                     noxa::TimePoint now) {
    if (auto screen = session.screenRemaining(now))
        return screen;
    return session.remaining(now);
}

MenuBarLabel MenuBarLabel::of(const std::optional<noxa::Session>& session, noxa::TimePoint now) {
    // Tested first, since remaining() takes a real session.
    if (!session)
        return {false, std::nullopt, "Nocturo off"};
    if (auto left = remaining(*session, now)) {
        return {true, noxa::TimeFormat::shortForm(*left),
                "Nocturo on, " + noxa::TimeFormat::longForm(*left) + " left"};
    }
    return {true, std::nullopt, "Nocturo on"};
}

}  // namespace nocturo
