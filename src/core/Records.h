// The three records that travel through the mailbox folder: the helper drops a `Request`, the
// app answers with a `Reply`, and the app keeps an `AppState` in "state.json". Their file form
// is written by RecordWriter.h and read by RecordReader.h; RecordsJson.h holds them as
// nlohmann values.
//
//   const Request request{.id = Uuid::random(), .action = Request::Action::on,
//                         .mode = Mode::lockScreen, .endsAt = std::nullopt,
//                         .requester = cleanName(name, Request::maximumRequesterLength),
//                         .issuedAt = now};
//   toText(request.action);  // "on"
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ClockTexts.h"
#include "core/Session.h"
#include "core/Time.h"
#include "core/Uuid.h"

namespace noxa {

// Who last changed a session, as the state file and the hand-off record the app's own changers;
// an agent goes by its name. The values are stored, so they stay as they are.
namespace changedBy {
inline constexpr const char* panel = "menu bar";  // the panel and the tray menu
inline constexpr const char* timer = "timer";     // the session, or its screen part, ran out
inline constexpr const char* quit = "quit";       // the app ended
}  // namespace changedBy

// Outcome class of a reply; also the helper's exit status.
enum class ReplyCode : std::int32_t {
    ok = 0,
    notRunning = 1,
    invalid = 2,
    sandboxBlocked = 3,
    screenLocked = 4,
    updateFailed = 5,
};
std::optional<ReplyCode> replyCodeFromNumber(std::int64_t number);

// Whether closing the laptop lid would sleep the computer.
enum class LidHint { safe, keepOpen, notLaptop };
std::string_view toText(LidHint lid);
std::optional<LidHint> lidHintFromText(std::string_view text);

struct Request {
    enum class Action { on, off, update };

    // The longest requester name kept when a request is read, in characters (code points).
    static constexpr std::size_t maximumRequesterLength = 100;

    Uuid id;
    Action action = Action::on;
    Mode mode = Mode::lockScreen;
    std::optional<TimePoint> endsAt;  // absent: no end time
    // As read: control characters are spaces, format characters (Cf: bidirectional controls,
    // zero-width characters) are gone, and at most `maximumRequesterLength` characters.
    std::string requester;
    TimePoint issuedAt;

    bool operator==(const Request&) const = default;
};
std::string_view toText(Request::Action action);
std::optional<Request::Action> actionFromText(std::string_view text);

// A program other than Nocturo that keeps the computer awake, as the desktop's services list it.
// Its texts come from that program: they are cleaned (`cleanName`) before they are kept.
struct OtherHold {
    // The longest name or reason kept, in characters (code points).
    static constexpr std::size_t maximumLength = 100;

    std::string who;                 // the name the holder gave, "Firefox"
    std::optional<std::string> why;  // its reason, "Playing video"; absent when it gave none
    std::string what;                // what it holds off: "sleep", "idle" or "idle:sleep"

    bool operator==(const OtherHold&) const = default;
};

struct AppState {
    // The most other holds a state carries; a longer list is cut when it is made or read.
    static constexpr std::size_t maximumOtherHolds = 32;

    bool active = false;
    std::optional<TimePoint> startedAt;
    std::optional<TimePoint> awakeUntil;
    std::optional<TimePoint> screenUntil;
    bool screenUntilOff = false;
    LidHint lid = LidHint::notLaptop;
    std::optional<std::string> lastChangedBy;
    std::int32_t pid = 0;
    TimePoint updatedAt;
    // What other programs keep the computer awake, as last read; written only when there are
    // any ("otherHolds"), so a state without them is written as it always was.
    std::vector<OtherHold> otherHolds{};
    // The app's clock texts of the session's ends, for the helper (ClockTexts.h). Written only
    // when present; read as absent when missing, null, or anything but valid texts, which leaves
    // the rest of the state as it is.
    std::optional<ClockTexts> clockTexts;

    // The state of an optional session; the app passes its own pid and the current time.
    static AppState make(const std::optional<Session>& session, LidHint lid,
                         std::optional<std::string> lastChangedBy, std::int32_t pid,
                         TimePoint updatedAt);

    // The session the state describes: present only when active with a start time.
    [[nodiscard]] std::optional<Session> session() const;

    bool operator==(const AppState&) const = default;
};

struct Reply {
    Uuid id;
    ReplyCode code = ReplyCode::ok;
    std::string message;
    AppState state;

    bool operator==(const Reply&) const = default;
};

// A name from outside as the app shows and logs it. Control characters become spaces: a name that
// carries escape sequences or line breaks would otherwise colour a terminal or forge log lines.
// Format characters (bidirectional overrides and isolates, zero-width spaces and joiners, soft
// hyphens) are dropped: they show nothing themselves but can make the name, or the rest of its
// line, read as something else. The name is cut after `maximum` kept characters, never inside
// one.
std::string cleanName(std::string_view raw, std::size_t maximum);

}  // namespace noxa
