/*
 * Turns a session, the app state and a moment in time into English sentences, without storing
 * anything between calls. Callers pass in `now`, the calendar and the platform's words, so one
 * answer measures its clock times and remaining times from the same instant. `status` is the
 * composer: it picks the off or on wording, reuses `on` for the latter, then appends lines for the
 * lid, the last change and other programs. Wherever a session is described in full, the screen's
 * hold is tested before the plain awake time, because it is the stronger promise. A missing
 * `awakeUntil` means the session has no end.
 */
#include "core/Messages.h"

#include <algorithm>
#include <array>
#include <utility>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "core/TimeFormat.h"

namespace noxa::Messages {
namespace {

// Checked in this order; the first key found anywhere in the lower-cased name wins.
constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kAgentNames{{
    {"claude", "Claude Code"},
    {"codex", "Codex"},
    {"cursor", "Cursor"},
    {"gemini", "Gemini CLI"},
    {"opencode", "OpenCode"},
    {"aider", "Aider"},
    {"goose", "Goose"},
    {"code helper", "VS Code"},
    {"electron", "VS Code"},
    {"iterm", "iTerm"},
    {"terminal", "Terminal"},
    {"warp", "Warp"},
    {"ghostty", "Ghostty"},
}};

// Describes a state that already holds, for `status`; `off` words the moment of turning off
// differently.
std::string offSentence(const PlatformWords& words) {
    return "Nocturo is off. " + words.yourMachineAtStart() + " sleeps as usual.";
}

std::string screenLockedSentence(const PlatformWords& words) {
    return "Your screen is already locked, so it can't stay on. Unlock " + words.yourMachine() +
           ", then ask again.";
}

// The remaining time, clamped at zero: an end 10 seconds behind `now` gives -10, which is
// formatted as 0 and not as a negative time.
std::string left(TimePoint end, TimePoint now) {
    return TimeFormat::longForm(std::max(end - now, Seconds(0)));
}

// "until you turn it off", or "until " and the clock time of the end.
std::string untilText(const Session& session, TimePoint now, const Calendar& calendar) {
    if (!session.awakeUntil)
        return "until you turn it off";
    return "until " + TimeFormat::clock(*session.awakeUntil, now, calendar);
}

// Full Unicode lower case, as the names are compared against lower-case keys.
std::string lowerCased(std::string_view text) {
    // The length is passed explicitly because a string_view need not end in a null byte.
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    std::string out;
    // The root locale keeps the result independent of the user's language. Under Turkish rules
    // "ITERM" would get a dotless i and no longer match the key "iterm".
    unicode.toLower(icu::Locale::getRoot()).toUTF8String(out);
    return out;
}

// The search resumes after the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty, as an empty string is found at every position.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

}  // namespace

// Tries the open-ended screen hold first, then a timed one that still lies ahead, then staying
// awake alone. A `screenUntil` equal to `now` or earlier counts as finished and falls through to
// the last wording.
std::string on(const Session& session, TimePoint now, const Calendar& calendar,
               const PlatformWords& words) {
    if (session.screenUntilOff) {
        return "Nocturo is on. Your screen won't lock until you turn it off, so anyone can use " +
               words.yourMachine() + ".";
    }
    if (session.screenUntil && *session.screenUntil > now) {
        const TimePoint screenEnd = *session.screenUntil;
        std::string text = "Nocturo is on. Your screen won't lock until " +
                           TimeFormat::clock(screenEnd, now, calendar) + " (" +
                           left(screenEnd, now) + "), so anyone can use " + words.yourMachine() +
                           ".";
        // Adds the second phase only if the two ends differ. Screen and awake both until 6:30 PM
        // need one sentence; an absent `awakeUntil` also differs from `screenEnd`, and gives
        // "stays awake until you turn it off".
        if (session.awakeUntil != screenEnd) {
            text += " After that, your screen locks as usual and " + words.yourMachine() +
                    " stays awake " + untilText(session, now, calendar) + ".";
        }
        return text;
    }
    std::string text = "Nocturo is on. " + words.yourMachineAtStart() + " stays awake " +
                       untilText(session, now, calendar);
    // An open-ended session has no remaining time, so the parentheses appear only with an end.
    if (session.awakeUntil)
        text += " (" + left(*session.awakeUntil, now) + ")";
    return text + ". Your screen still locks as usual.";
}

std::string unchanged(const Session& session, TimePoint now, const Calendar& calendar,
                      const PlatformWords& words) {
    if (session.screenUntilOff) {
        return "You're all set. " + words.yourMachineAtStart() +
               " and screen already stay on until you turn it off.";
    }
    // This return also guards the dereference of `awakeUntil` below.
    if (!session.awakeUntil) {
        return "You're all set. " + words.yourMachineAtStart() +
               " already stays awake until you turn it off.";
    }
    return "You're all set. " + words.yourMachineAtStart() + " already stays awake until " +
           TimeFormat::clock(*session.awakeUntil, now, calendar) +
           ", which covers the time you asked for.";
}

// The refusal concerns the screen alone. With a session, the answer first says how long the
// machine stays awake, so the user doesn't take the whole request as failed.
std::string screenLocked(const std::optional<Session>& session, TimePoint now,
                         const Calendar& calendar, const PlatformWords& words) {
    if (!session)
        return screenLockedSentence(words);
    return words.yourMachineAtStart() + " stays awake " + untilText(*session, now, calendar) +
           ". " + screenLockedSentence(words);
}

std::string off(const PlatformWords& words) {
    return "Nocturo is off. " + words.yourMachineAtStart() + " can sleep again.";
}

std::string alreadyOff() {
    return "Nocturo was already off.";
}

std::string notRunning(const PlatformWords& words) {
    return "Nocturo isn't running, so " + words.yourMachine() + " sleeps as usual.";
}

std::string notAnswering() {
    return "Nocturo isn't answering, so nothing changed. Try again in a moment.";
}

std::string updateInterrupted() {
    return "Nocturo stopped during the update before it answered. Run `noxa status` to see "
           "whether it's running again.";
}

std::string answerOverdue() {
    return "Nocturo took the request but didn't answer in time. Check the status to see "
           "whether it went through.";
}

std::string stateUnreadable() {
    return "Nocturo is running, but its state can't be read right now. Try again in a moment.";
}

std::string status(const std::optional<AppState>& state, bool running, TimePoint now,
                   const Calendar& calendar, const PlatformWords& words) {
    // Tested before the state is looked at, so a state left behind by an app that has gone can't
    // be reported as current.
    if (!running)
        return notRunning(words);
    const std::optional<Session> session = state ? state->session() : std::nullopt;
    // A session past its end reads as off even if the state still carries it. Past this block
    // `session` is set, which implies `state` is set too, so the later `state->` accesses rely on
    // it.
    if (!session || session->isOver(now)) {
        std::string text = offSentence(words);
        if (state) {
            // Other programs are listed here too, since they can keep the machine awake although
            // Nocturo is off.
            if (std::string others = otherHolds(state->otherHolds, false); !others.empty())
                text += "\n" + others;
        }
        return text;
    }

    std::string text = on(*session, now, calendar, words);
    // Shortens the opening that `on` writes. The two texts must match exactly, including the
    // trailing space; if the wording in `on` changes alone, nothing is replaced.
    replaceAll(text, "Nocturo is on. ", "On. ");
    if (std::string lid = lidSentence(state->lid, words); !lid.empty())
        text += "\n" + lid;
    // A change made by the timer gets no line. The panel is named in the platform's words, and any
    // other value is shown as stored, without going through `agentName`.
    if (const auto& by = state->lastChangedBy; by && *by != changedBy::timer) {
        text += *by == changedBy::panel ? "\nSet from " + std::string(words.panel) + "."
                                        : "\nSet by " + *by + ".";
    }
    // Last, so that the lines before it stay where readers of the status expect them.
    if (std::string others = otherHolds(state->otherHolds, true); !others.empty())
        text += "\n" + others;
    return text;
}

std::string otherHolds(const std::vector<OtherHold>& holds, bool nocturoOn) {
    if (holds.empty())
        return "";
    constexpr std::size_t named = 3;
    std::string text = nocturoOn ? "Also keeping it awake: " : "Keeping it awake anyway: ";
    for (std::size_t i = 0; i < holds.size() && i < named; ++i) {
        if (i > 0)
            text += ", ";
        text += holds[i].who.empty() ? "an unnamed program" : holds[i].who;
        if (holds[i].why)
            text += " (" + *holds[i].why + ")";
    }
    // The subtraction is unsigned, so it depends on this test. Five holds give three names and "
    // and 2 more".
    if (holds.size() > named)
        text += " and " + std::to_string(holds.size() - named) + " more";
    // A last name such as "Example Inc." already ends the sentence, so no second full stop is
    // added.
    if (!text.ends_with('.'))
        text += '.';
    return text;
}

// Follows the same precedence as `on`. Only a null session gives the invitation; whether a session
// is over is not tested here.
std::string headline(const std::optional<Session>& session, TimePoint now,
                     const Calendar& calendar) {
    if (!session)
        return "Pick a time, or ask your agent";
    if (session->screenUntilOff)
        return "Screen on until you turn it off";
    if (session->screenUntil && *session->screenUntil > now) {
        return "Screen on until " + TimeFormat::clock(*session->screenUntil, now, calendar) +
               " · " + left(*session->screenUntil, now) + " left";
    }
    if (!session->awakeUntil)
        return "Awake until you turn it off";
    return "Awake until " + TimeFormat::clock(*session->awakeUntil, now, calendar) + " · " +
           left(*session->awakeUntil, now) + " left";
}

// The exact name "Claude" and the prefix "claude-ai" are handled before the table, whose "claude"
// key would otherwise turn both into "Claude Code". "Claude" is compared with its case intact, the
// rest in lower case. A name that matches nothing is returned unchanged.
std::string agentName(std::string_view requester) {
    if (requester == "Claude")
        return "Claude app";
    const std::string lower = lowerCased(requester);
    if (lower.starts_with("claude-ai"))
        return "Claude app";
    for (const auto& [key, name] : kAgentNames) {
        if (lower.find(key) != std::string::npos)
            return std::string(name);
    }
    return std::string(requester);
}

std::string assertionName(bool screen, std::optional<TimePoint> until, TimePoint now,
                          const Calendar& calendar, const PlatformWords& words) {
    std::string text =
        screen ? "Nocturo: Screen on" : "Nocturo: " + std::string(words.machineAtStart) + " awake";
    if (!until)
        return text + " until turned off";
    return text + " until " + TimeFormat::clock(*until, now, calendar);
}

std::string lidSentence(LidHint lid, const PlatformWords& words) {
    // Without a default label, compilers can warn when `LidHint` gains a value; the return after
    // the switch covers values outside the listed ones.
    switch (lid) {
        case LidHint::safe:
            return "You can close the lid while power and a display are connected.";
        case LidHint::keepOpen:
            return "Keep the lid open. Closing it makes " + words.yourMachine() + " sleep.";
        case LidHint::notLaptop:
            return "";
    }
    return "";
}

}  // namespace noxa::Messages
