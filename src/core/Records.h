// The three records that travel through the mailbox folder, and their JSON form.
//
// The helper drops a `Request`, the app answers with a `Reply`, and the app keeps an `AppState`
// in "state.json". All three are written by one encoder: pretty-printed, keys sorted, two-space
// indentation, " : " between key and value, whole-second UTC times with a trailing Z.
//
//   std::optional<std::string> bytes = encode(request);   // absent: a time it cannot write
//   std::optional<Request> back = decodeRequest(*bytes);  // absent: unreadable
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ClockTexts.h"
#include "Session.h"
#include "Time.h"

namespace noxa {

// A UUID, kept as its 16 bytes; written in canonical upper-case text.
struct Uuid {
    std::array<std::uint8_t, 16> bytes{};

    // A fresh random (version 4) UUID.
    static Uuid random();
    // Canonical 8-4-4-4-12 hexadecimal text in either letter case.
    static std::optional<Uuid> parse(std::string_view text);
    // "0F6A52C4-7D1E-4B8A-9C3F-2E5D7A1B4C60"
    [[nodiscard]] std::string text() const;

    bool operator==(const Uuid&) const = default;
};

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

// Time points as "2026-06-12T14:20:00Z" (the fraction dropped). The form holds the years 0000 to
// 9999 only: a time outside them (or not a number) has no text, and is absent. Reading refuses a
// fraction.
std::optional<std::string> isoDate(TimePoint t);
std::optional<TimePoint> parseIsoDate(std::string_view text);

// The JSON objects of the records (the mailbox writes them with `prettyJson`); absent when a
// time in the record has no text (`isoDate`).
std::optional<nlohmann::json> toJson(const Request& request);
std::optional<nlohmann::json> toJson(const Reply& reply);
std::optional<nlohmann::json> toJson(const AppState& state);

// Readers: absent when a required key is missing, a type is wrong or a value is unknown.
std::optional<Request> requestFromJson(const nlohmann::json& json);
std::optional<Reply> replyFromJson(const nlohmann::json& json);
std::optional<AppState> appStateFromJson(const nlohmann::json& json);

// The records' file form (absent when a time has no text), and reading it back from bytes
// (invalid JSON reads as absent).
std::optional<std::string> encode(const Request& request);
std::optional<std::string> encode(const Reply& reply);
std::optional<std::string> encode(const AppState& state);
std::optional<Request> decodeRequest(std::string_view bytes);
std::optional<Reply> decodeReply(std::string_view bytes);
std::optional<AppState> decodeAppState(std::string_view bytes);

}  // namespace noxa
