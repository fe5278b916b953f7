// Every one-line answer the product gives about a session, in one place, so that the app, the
// helper and the agent tool say the same thing in the same words.
//
//   Messages::on(session, now, calendar);
//   // "Nocturo is on. Your computer stays awake until 6:30 PM (2h). Your screen still locks as
//   // usual."
//
// The machine and the panel are named in the platform's words (PlatformWords); by default in
// those of this build.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Calendar.h"
#include "core/PlatformWords.h"
#include "core/Records.h"
#include "core/Session.h"

namespace noxa::Messages {

// After a request started or extended the session.
std::string on(const Session& session, TimePoint now, const Calendar& calendar,
               const PlatformWords& words = PlatformWords::thisBuild());
// After a request changed nothing.
std::string unchanged(const Session& session, TimePoint now, const Calendar& calendar,
                      const PlatformWords& words = PlatformWords::thisBuild());
// When the screen was asked for but is already locked.
std::string screenLocked(const std::optional<Session>& session, TimePoint now,
                         const Calendar& calendar,
                         const PlatformWords& words = PlatformWords::thisBuild());
std::string off(const PlatformWords& words = PlatformWords::thisBuild());
std::string alreadyOff();
std::string notRunning(const PlatformWords& words = PlatformWords::thisBuild());
// The app stopped during an update request without answering it.
std::string updateInterrupted();
// The helper gave up on an app that serves the mailbox but did not take the request up in time;
// the request was taken back, so nothing changed.
std::string notAnswering();
// The app took the request up but gave no answer in time: it may still carry it out.
std::string answerOverdue();
// The helper's answer when the app holds the mailbox but its state file cannot be read.
std::string stateUnreadable();
// The helper's `status` and the agent tool's status answer (lines joined by a line feed).
std::string status(const std::optional<AppState>& state, bool running, TimePoint now,
                   const Calendar& calendar,
                   const PlatformWords& words = PlatformWords::thisBuild());
// What other programs keep the computer awake, after what Nocturo does: "Also keeping it awake:
// Firefox (Playing video), GNOME Software." while Nocturo keeps it awake, "Keeping it awake
// anyway: ..." while it does not. At most three names, then "and 2 more"; empty without holds.
std::string otherHolds(const std::vector<OtherHold>& holds, bool nocturoOn);
// The panel's header line.
std::string headline(const std::optional<Session>& session, TimePoint now,
                     const Calendar& calendar);
// The display name of a requester ("claude-code" → "Claude Code").
std::string agentName(std::string_view requester);
// The name of a power assertion; the clock is written with `calendar` (the user's current one).
std::string assertionName(bool screen, std::optional<TimePoint> until, TimePoint now,
                          const Calendar& calendar,
                          const PlatformWords& words = PlatformWords::thisBuild());
// The lid sentence; empty for `notLaptop`.
std::string lidSentence(LidHint lid, const PlatformWords& words = PlatformWords::thisBuild());

}  // namespace noxa::Messages
