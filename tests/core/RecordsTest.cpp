/*
 * Checks the JSON form of requests, app states and replies: the exact bytes encode writes, what
 * the decoders accept, and how they treat bad, missing or oversized members. Fixed example files
 * and matching example values come first, and most tests change one member of them and read the
 * result back. A second group takes the generic JSON path (toJson, prettyJson and the fromJson
 * functions) as the reference and holds the direct writer and the file-form reader to it. The
 * lists built by statesToWrite and requestsToWrite are also picked from by index, so their order
 * matters.
 */
#include "core/Records.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/PrettyJson.h"
#include "core/RecordReader.h"
#include "core/RecordWriter.h"
#include "core/RecordsJson.h"

namespace noxa {
namespace {

using nlohmann::json;

const TimePoint kStart = fromUnixSeconds(1781274000);  // 2026-06-12T14:20:00Z
// 13200 seconds after kStart, the 3h 40m that the example reply's message names.
const TimePoint kEnd = fromUnixSeconds(1781287200);    // 2026-06-12T18:00:00Z
const Uuid kId = *Uuid::parse("0F6A52C4-7D1E-4B8A-9C3F-2E5D7A1B4C60");

// Compared byte for byte with what encode writes: sorted keys, two blanks of indent, a blank on
// both sides of the colon and no line break at the end. Changing any of these here means changing
// the written format.
const char* const kRequestFile = R"({
  "action" : "on",
  "endsAt" : "2026-06-12T18:00:00Z",
  "id" : "0F6A52C4-7D1E-4B8A-9C3F-2E5D7A1B4C60",
  "issuedAt" : "2026-06-12T14:20:00Z",
  "mode" : "lockScreen",
  "requester" : "claude-code"
})";

// Absent times are written as null here, unlike a request's missing end, whose key is left out.
// Many tests below parse this text and spoil one key, so it has to stay valid as a whole.
const char* const kStateFile = R"({
  "active" : true,
  "awakeUntil" : "2026-06-12T18:00:00Z",
  "lastChangedBy" : "Claude Code",
  "lid" : "keepOpen",
  "pid" : 4242,
  "screenUntil" : null,
  "screenUntilOff" : false,
  "startedAt" : "2026-06-12T14:20:00Z",
  "updatedAt" : "2026-06-12T14:20:01Z"
})";

// The nested state is the content of kStateFile, indented one level deeper, so a change to one
// needs the same change in the other.
const char* const kReplyFile = R"({
  "code" : 0,
  "id" : "0F6A52C4-7D1E-4B8A-9C3F-2E5D7A1B4C60",
  "message" : "Nocturo is on. Your computer stays awake until 6:00 PM (3h 40m). Your screen still locks as usual.",
  "state" : {
    "active" : true,
    "awakeUntil" : "2026-06-12T18:00:00Z",
    "lastChangedBy" : "Claude Code",
    "lid" : "keepOpen",
    "pid" : 4242,
    "screenUntil" : null,
    "screenUntilOff" : false,
    "startedAt" : "2026-06-12T14:20:00Z",
    "updatedAt" : "2026-06-12T14:20:01Z"
  }
})";

Request exampleRequest() {
    return Request{.id = kId,
                   .action = Request::Action::on,
                   .mode = Mode::lockScreen,
                   .endsAt = kEnd,
                   .requester = "claude-code",
                   .issuedAt = kStart};
}

// updatedAt is one second later than startedAt, so a mix-up of the two fields would show in the
// bytes.
AppState exampleState() {
    const Session session{.startedAt = kStart,
                          .awakeUntil = kEnd,
                          .screenUntil = std::nullopt,
                          .screenUntilOff = false};
    return AppState::make(session, LidHint::keepOpen, "Claude Code", 4242, kStart + Seconds(1));
}

// The state file with the clock texts of its end, as the app leaves them.
const char* const kStateWithTextsFile = R"({
  "active" : true,
  "awakeUntil" : "2026-06-12T18:00:00Z",
  "clockTexts" : {
    "fallbackLocale" : "en_US",
    "icu" : "ICU 72.1, data 254:0:333131",
    "locale" : "en_US",
    "times" : [
      {
        "at" : "2026-06-12T18:00:00Z",
        "offset" : -14400000,
        "time" : ")"
                                        "2:00\u202fPM"
                                        R"(",
        "weekday" : "Fri"
      }
    ],
    "zone" : "America/New_York"
  },
  "lastChangedBy" : "Claude Code",
  "lid" : "keepOpen",
  "pid" : 4242,
  "screenUntil" : null,
  "screenUntilOff" : false,
  "startedAt" : "2026-06-12T14:20:00Z",
  "updatedAt" : "2026-06-12T14:20:01Z"
})";

// The offset is in milliseconds: -14400000 is four hours behind UTC, which turns 18:00Z into 2:00
// PM. Between the digits and "PM" stands U+202F, a narrow no-break space, and not a plain blank.
ClockTexts exampleTexts() {
    return ClockTexts{
        .key = {.icu = "ICU 72.1, data 254:0:333131",
                .locale = "en_US",
                .fallbackLocale = "en_US",
                .zone = "America/New_York"},
        .times = {{.at = kEnd, .offset = -14400000, .time = "2:00\u202fPM", .weekday = "Fri"}}};
}

AppState exampleStateWithTexts() {
    AppState state = exampleState();
    state.clockTexts = exampleTexts();
    return state;
}

Reply exampleReply() {
    return Reply{.id = kId,
                 .code = ReplyCode::ok,
                 .message =
                     "Nocturo is on. Your computer stays awake until 6:00 PM (3h 40m). Your "
                     "screen still locks as usual.",
                 .state = exampleState()};
}

// Writing and reading are each checked against the fixed text, not just against each other, so an
// error made the same way on both sides cannot cancel out.
TEST(RecordsTest, ExampleFilesAreWrittenByteForByteAndReadBack) {
    EXPECT_EQ(encode(exampleRequest()), kRequestFile);
    EXPECT_EQ(encode(exampleState()), kStateFile);
    EXPECT_EQ(encode(exampleReply()), kReplyFile);

    EXPECT_EQ(decodeRequest(kRequestFile), exampleRequest());
    EXPECT_EQ(decodeAppState(kStateFile), exampleState());
    EXPECT_EQ(decodeReply(kReplyFile), exampleReply());
}

// Other programs' holds sit between "lid" and "pid", as a sorted writer puts them; a state
// without any is written exactly as before they existed.
TEST(RecordsTest, OtherHoldsAreWrittenInTheStateOnlyWhenThereAreAny) {
    AppState state = exampleState();
    EXPECT_EQ(encode(state), kStateFile);
    state.otherHolds = {{.who = "Firefox", .why = "Playing video", .what = "sleep"},
                        {.who = "GNOME Software", .why = std::nullopt, .what = "sleep"}};
    // A hold without a reason keeps its "why" key with null, although an empty list of holds
    // leaves out the whole "otherHolds" key.
    const std::string expected = R"({
  "active" : true,
  "awakeUntil" : "2026-06-12T18:00:00Z",
  "lastChangedBy" : "Claude Code",
  "lid" : "keepOpen",
  "otherHolds" : [
    {
      "what" : "sleep",
      "who" : "Firefox",
      "why" : "Playing video"
    },
    {
      "what" : "sleep",
      "who" : "GNOME Software",
      "why" : null
    }
  ],
  "pid" : 4242,
  "screenUntil" : null,
  "screenUntilOff" : false,
  "startedAt" : "2026-06-12T14:20:00Z",
  "updatedAt" : "2026-06-12T14:20:01Z"
})";
    EXPECT_EQ(encode(state), expected);
    EXPECT_EQ(decodeAppState(expected), state);
    Reply reply = exampleReply();
    reply.state = state;
    // value_or("") turns a failed encode into empty bytes, which decode to nullopt, so the
    // comparison fails without dereferencing an empty optional.
    EXPECT_EQ(decodeReply(encode(reply).value_or("")), reply);
}

// Holds are optional extras, so a bad list reads as no holds and the state survives. One bad entry
// discards the good ones beside it too: the last case expects a state with no holds at all.
TEST(RecordsTest, OtherHoldsThatAreNotUnderstoodLeaveTheRestOfTheStateReadable) {
    const AppState plain = exampleState();
    const struct {
        const char* name;
        json holds;
    } cases[] = {
        {"null", nullptr},
        {"not a list", json::object()},
        {"a hold without a name", json::parse(R"([{"what": "sleep", "why": null}])")},
        {"a name that is no text", json::parse(R"([{"what": "sleep", "who": 4}])")},
        {"a reason that is no text", json::parse(R"([{"what": "sleep", "who": "a", "why": 1}])")},
        {"one bad hold among good ones", json::parse(R"([{"what": "sleep", "who": "a"}, "b"])")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json value = json::parse(kStateFile);
        value["otherHolds"] = c.holds;
        EXPECT_EQ(decodeAppState(value.dump()), plain);
    }
}

TEST(RecordsTest, OtherHoldsReadCleanedAndAtMostThirtyTwo) {
    json value = json::parse(kStateFile);
    value["otherHolds"] = json::array();
    for (int i = 0; i < 40; ++i) {
        value["otherHolds"].push_back(
            {{"who", "Evil\u001b[2J" + std::to_string(i)}, {"what", "sleep"}, {"why", "x\ny"}});
    }
    // dump(2) puts no blank before the colon, so this text differs from the layout encode writes
    // and still has to read.
    const auto state = decodeAppState(value.dump(2));
    ASSERT_TRUE(state);
    ASSERT_EQ(state->otherHolds.size(), AppState::maximumOtherHolds);
    EXPECT_EQ(state->otherHolds[0], (OtherHold{.who = "Evil [2J0", .why = "x y", .what = "sleep"}));
    // Written back as read.
    EXPECT_EQ(decodeAppState(encode(*state).value_or("")), state);
}

TEST(RecordsTest, ClockTextsAreWrittenByteForByteOnlyWhenPresentAndReadBack) {
    EXPECT_EQ(encode(exampleStateWithTexts()), kStateWithTextsFile);
    EXPECT_EQ(decodeAppState(kStateWithTextsFile), exampleStateWithTexts());
    EXPECT_EQ(appStateFromJson(json::parse(kStateWithTextsFile)), exampleStateWithTexts());
    // A reader that knows nothing of them reads the rest as before.
    json value = json::parse(kStateWithTextsFile);
    // Without this one key the file must equal the plain state file, which shows that clock texts
    // change no other member.
    value.erase("clockTexts");
    EXPECT_EQ(value, json::parse(kStateFile));
    EXPECT_EQ(encode(exampleState())->find("clockTexts"), std::string::npos);
}

// Clock texts that are not valid read as absent, and leave the rest of the state as it is: they
// only spare the helper some work.
TEST(RecordsTest, ClockTextsOutsideTheirBoundsReadAsAbsent) {
    // One change to the valid file: the value at the pointer is replaced by this JSON text, or the
    // key is removed when there is none.
    struct Case {
        const char* what;
        const char* pointer;  // a JSON pointer into the state file
        std::optional<const char*> value;
    };
    // One character over the limit. These strings have to outlive the cases, which keep bare
    // pointers from c_str().
    const std::string longText(ClockTexts::maximumTextLength + 1, '9');
    const std::string longKey(ClockTexts::maximumKeyLength + 1, 'k');
    const std::string tooLong = "\"" + longText + "\"";
    const std::string keyTooLong = "\"" + longKey + "\"";
    // Each entry would be valid alone, so the number of entries is the one reason to refuse the
    // list.
    const std::string five = R"([{"at":"2026-06-12T18:00:00Z","offset":0,"time":"1","weekday":""},
        {"at":"2026-06-12T18:00:01Z","offset":0,"time":"1","weekday":""},
        {"at":"2026-06-12T18:00:02Z","offset":0,"time":"1","weekday":""},
        {"at":"2026-06-12T18:00:03Z","offset":0,"time":"1","weekday":""},
        {"at":"2026-06-12T18:00:04Z","offset":0,"time":"1","weekday":""}])";
    const Case cases[] = {
        {"null", "/clockTexts", "null"},
        {"not an object", "/clockTexts", "[]"},
        {"no key part", "/clockTexts/zone", std::nullopt},
        {"an empty key part", "/clockTexts/locale", R"("")"},
        {"a key part too long", "/clockTexts/icu", keyTooLong.c_str()},
        {"no times", "/clockTexts/times", std::nullopt},
        {"times not a list", "/clockTexts/times", "{}"},
        {"more times than the bound", "/clockTexts/times", five.c_str()},
        {"a time that is not an object", "/clockTexts/times/0", "1"},
        {"an unreadable instant", "/clockTexts/times/0/at", R"("2026-06-12T18:00:00.5Z")"},
        {"an offset of a day", "/clockTexts/times/0/offset", "86400000"},
        {"an offset not an integer", "/clockTexts/times/0/offset", "1.5"},
        {"an offset beyond 32 bits", "/clockTexts/times/0/offset", "2147483648"},
        {"an empty time", "/clockTexts/times/0/time", R"("")"},
        {"a time too long", "/clockTexts/times/0/time", tooLong.c_str()},
        {"an escape sequence", "/clockTexts/times/0/time", R"("\u001b[31m6:00 PM")"},
        {"a line break", "/clockTexts/times/0/weekday", R"("Fri\nSet by you.")"},
        {"a C1 control", "/clockTexts/times/0/weekday", R"("Fri\u009b")"},
        {"DEL", "/clockTexts/times/0/time", R"("6:00\u007f")"},
        {"no weekday", "/clockTexts/times/0/weekday", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        json value = json::parse(kStateWithTextsFile);
        const json::json_pointer pointer(c.pointer);
        // For "/clockTexts/zone" without a value, the parent "/clockTexts" is looked up and its
        // key "zone" erased.
        if (c.value)
            value[pointer] = json::parse(*c.value);
        else
            value[pointer.parent_pointer()].erase(pointer.back());
        // Both in the file's own layout and in another one.
        for (const std::string& bytes : {prettyJson(value), value.dump()}) {
            // exampleState has no clock texts, so equality shows both that they were dropped as a
            // whole and that the other members came through unchanged.
            EXPECT_EQ(decodeAppState(bytes), exampleState()) << bytes;
        }
    }
    // Within the bounds: at most as many times as allowed, an empty weekday, any other text.
    json value = json::parse(kStateWithTextsFile);
    value["/clockTexts/times/0/weekday"_json_pointer] = "";
    // Arabic-Indic digits and a right-to-left mark are kept here, while the same mark is removed
    // from a requester's name.
    value["/clockTexts/times/0/time"_json_pointer] = "\u0661\u0668:\u0660\u0660 \u200f";
    // One millisecond short of a day, the furthest offset still accepted; the 86400000 above is
    // refused.
    value["/clockTexts/times/0/offset"_json_pointer] = -86399999;
    const auto read = decodeAppState(prettyJson(value));
    ASSERT_TRUE(read && read->clockTexts);
    EXPECT_EQ(read->clockTexts->times[0].time, "\u0661\u0668:\u0660\u0660 \u200f");
}

// A request without an end has no "endsAt" key at all, and a reader takes null to mean the same.
TEST(RecordsTest, RequestWithoutEndOmitsTheKeyAndReadsNullAsAbsent) {
    Request request = exampleRequest();
    request.endsAt.reset();
    const std::string bytes = encode(request).value_or("");
    EXPECT_EQ(bytes.find("endsAt"), std::string::npos);
    EXPECT_EQ(decodeRequest(bytes), request);

    json withNull = json::parse(bytes);
    withNull["endsAt"] = nullptr;
    EXPECT_EQ(requestFromJson(withNull), request);
}

TEST(RecordsTest, StateWithoutSessionWritesNullsAndFalse) {
    const AppState state =
        AppState::make(std::nullopt, LidHint::notLaptop, std::nullopt, 7, kStart);
    // Compared as JSON values, so key order and blanks in this text do not matter, unlike in the
    // byte-for-byte tests.
    EXPECT_EQ(toJson(state), json::parse(R"({
        "active": false, "awakeUntil": null, "lastChangedBy": null, "lid": "notLaptop",
        "pid": 7, "screenUntil": null, "screenUntilOff": false, "startedAt": null,
        "updatedAt": "2026-06-12T14:20:00Z"})"));
    EXPECT_EQ(state.session(), std::nullopt);
    EXPECT_EQ(decodeAppState(encode(state).value_or("")), state);
}

// make spreads the session over the state's own fields and session() builds it again from them, so
// a field lost on either way breaks the equality.
TEST(RecordsTest, StateCopiesTheSessionAndGivesItBack) {
    const Session session{.startedAt = kStart,
                          .awakeUntil = kEnd,
                          .screenUntil = kStart + Seconds(600),
                          .screenUntilOff = false};
    const AppState state = AppState::make(session, LidHint::safe, "menu bar", 1, kEnd);
    EXPECT_TRUE(state.active);
    EXPECT_EQ(state.startedAt, kStart);
    EXPECT_EQ(state.screenUntil, kStart + Seconds(600));
    EXPECT_EQ(state.session(), session);
    EXPECT_EQ(decodeAppState(encode(state).value_or("")), state);
}

TEST(RecordsTest, StateReadsMissingOptionalKeysAsAbsent) {
    json value = json::parse(kStateFile);
    value.erase("screenUntilOff");
    value.erase("startedAt");
    value.erase("lastChangedBy");
    value["screenUntil"] = nullptr;
    const auto state = appStateFromJson(value);
    ASSERT_TRUE(state);
    EXPECT_TRUE(state->active);
    EXPECT_FALSE(state->screenUntilOff);
    EXPECT_EQ(state->startedAt, std::nullopt);
    EXPECT_EQ(state->lastChangedBy, std::nullopt);
    // An active state without its start cannot give a session back, although the record itself is
    // still read.
    EXPECT_EQ(state->session(), std::nullopt);

    // null for screenUntilOff reads as false, the same as a missing key.
    value["screenUntilOff"] = nullptr;
    EXPECT_EQ(appStateFromJson(value), state);
}

// One key of a valid record set to a bad value (or removed, when `value` is absent).
struct Spoiled {
    const char* record;
    const char* key;
    std::optional<const char*> value;
};

// Required members must be there and have the right type, and optional ones may be absent but not
// malformed. Numbers must be JSON integers, so 0.0 and 12.0 fail, and a pid must fit 32 signed
// bits, so 2147483648 is one too many. Texts of enumerations match by exact case, and times with a
// fraction or a blank in place of the T are refused.
TEST(RecordsTest, ABadMemberMakesTheWholeRecordUnreadable) {
    const Spoiled cases[] = {
        {"request", "id", std::nullopt},
        {"request", "id", R"("0F6A52C4-7D1E-4B8A-9C3F-2E5D7A1B4C6")"},
        {"request", "id", R"("0F6A52C47D1E4B8A9C3F2E5D7A1B4C60")"},
        {"request", "action", R"("start")"},
        {"request", "action", R"("On")"},
        {"request", "action", "null"},
        {"request", "mode", R"("bright")"},
        {"request", "mode", std::nullopt},
        {"request", "requester", "42"},
        {"request", "issuedAt", std::nullopt},
        {"request", "issuedAt", R"("2026-06-12T14:20:00.5Z")"},
        {"request", "endsAt", R"("2026-06-12T18:00:00.000Z")"},
        {"request", "endsAt", "1781287200"},
        {"reply", "code", "6"},
        {"reply", "code", "-1"},
        {"reply", "code", "1.5"},
        {"reply", "code", "0.0"},
        {"reply", "code", "true"},
        {"reply", "code", R"("0")"},
        {"reply", "code", "18446744073709551615"},
        {"reply", "message", std::nullopt},
        {"reply", "state", std::nullopt},
        {"reply", "state", "{}"},
        {"state", "active", R"("yes")"},
        {"state", "active", std::nullopt},
        {"state", "lid", R"("closed")"},
        {"state", "pid", "2147483648"},
        {"state", "pid", "-2147483649"},
        {"state", "pid", "12.0"},
        {"state", "pid", std::nullopt},
        {"state", "screenUntilOff", R"("no")"},
        {"state", "lastChangedBy", "5"},
        {"state", "startedAt", R"("2026-06-12 14:20:00Z")"},
        {"state", "updatedAt", "null"},
    };
    for (const Spoiled& c : cases) {
        SCOPED_TRACE(std::string(c.record) + " " + c.key + " " + c.value.value_or("(removed)"));
        const std::string_view record = c.record;
        // Any record name other than "request" or "reply" falls to the state, here and in the
        // choice of decoder below.
        json value = json::parse(record == "request" ? kRequestFile
                                 : record == "reply" ? kReplyFile
                                                     : kStateFile);
        if (c.value) {
            value[c.key] = json::parse(*c.value);
        } else {
            value.erase(c.key);
        }
        const std::string bytes = value.dump();
        const bool readable = record == "request" ? decodeRequest(bytes).has_value()
                              : record == "reply" ? decodeReply(bytes).has_value()
                                                  : decodeAppState(bytes).has_value();
        EXPECT_FALSE(readable);
    }
}

// Covers broken JSON, valid JSON that is no object, and two objects in a row. The last text is
// given its length of four bytes and is not valid UTF-8. All three decoders have to report absence
// and not throw.
TEST(RecordsTest, BytesThatAreNotOneObjectReadAsAbsent) {
    const std::string_view cases[] = {
        "",
        "{",
        "[]",
        "null",
        "\"text\"",
        "{} {}",
        R"({"action" : "on",})",
        std::string_view("\xff\xfe{}", 4),
    };
    for (std::string_view bytes : cases) {
        SCOPED_TRACE(std::string(bytes));
        EXPECT_EQ(decodeRequest(bytes), std::nullopt);
        EXPECT_EQ(decodeReply(bytes), std::nullopt);
        EXPECT_EQ(decodeAppState(bytes), std::nullopt);
    }
}

TEST(RecordsTest, UnknownKeysAreIgnored) {
    json value = json::parse(kRequestFile);
    value["extra"] = json::array({1, 2});
    EXPECT_EQ(requestFromJson(value), exampleRequest());
}

TEST(RecordsTest, RecordTimesAreWrittenAsTheWholeSecondBelow) {
    Request request = exampleRequest();
    // 14:20:00.75 is written as 14:20:00, because the text holds whole seconds and the fraction is
    // dropped, not rounded.
    request.issuedAt += Seconds(0.75);
    EXPECT_EQ(decodeRequest(encode(request).value_or(""))->issuedAt, kStart);
}

TEST(RecordsTest, RecordsWithATimeWithoutTextAreNotWritten) {
    // The first second of the year 10000, which no longer fits a four-digit year; one second less
    // is the last time that can be written and is used in statesToWrite.
    const TimePoint past9999 = fromUnixSeconds(253402300800.0);
    Request farEnd = exampleRequest();
    farEnd.endsAt = past9999;
    Request farIssue = exampleRequest();
    farIssue.issuedAt = past9999;
    EXPECT_EQ(encode(farEnd), std::nullopt);
    EXPECT_EQ(encode(farIssue), std::nullopt);
    EXPECT_EQ(toJson(farEnd), std::nullopt);

    // Pointers to members run the same check on each optional time. updatedAt is not optional and
    // so has another type, which is why it follows separately.
    for (std::optional<TimePoint> AppState::*field :
         {&AppState::startedAt, &AppState::awakeUntil, &AppState::screenUntil}) {
        AppState state = exampleState();
        state.*field = past9999;
        EXPECT_EQ(encode(state), std::nullopt);
        Reply reply = exampleReply();
        reply.state = state;
        // A reply is refused as a whole when its state cannot be written, so no reply goes out
        // with a part missing.
        EXPECT_EQ(encode(reply), std::nullopt);
    }
    AppState lateUpdate = exampleState();
    lateUpdate.updatedAt = past9999;
    EXPECT_EQ(encode(lateUpdate), std::nullopt);
}

// Control characters become blanks one for one, so "\r\n" gives two, while format characters
// vanish. The cut to 100 characters comes after that: 99 letters, two zero-width spaces and "bc"
// keep the "b" as the hundredth character.
TEST(RecordsTest, RequesterNamesAreReadWithoutControlOrFormatCharactersAndCut) {
    const std::string hundred(100, 'a');
    std::string hundredAccents;
    for (int i = 0; i < 100; ++i) hundredAccents += "\u00e9";
    const struct {
        // A std::string and not a const char*, because one text holds a NUL, at which a plain C
        // string would end.
        std::string written;
        std::string read;
    } cases[] = {
        {"claude-code", "claude-code"},
        {"Z\u00fcrich \u2713 \U0001F600", "Z\u00fcrich \u2713 \U0001F600"},
        {"my\x1b[31magent\r\nforged: line", "my [31magent  forged: line"},
        {std::string("tab\there\0end", 12), "tab here end"},
        {"del\x7f c1\u0085\u009b.", "del  c1  ."},
        {"line\u2028sep", "line\u2028sep"},  // a line separator is no control character
        {hundred + "b", hundred},
        {hundredAccents + "\u00e9", hundredAccents},
        {std::string(99, 'a') + "\U0001F600z", std::string(99, 'a') + "\U0001F600"},
        // Format characters go: they would turn the name, or what follows it, around.
        {"codex\u202Etxt.exe", "codextxt.exe"},
        {"\u2066claude\u2069 \u200Bcode\u200C\u200D\u2060", "claude code"},
        {"\uFEFFsoft\u00ADhy\u061Cphen\u200E\u200F", "softhyphen"},
        {"flag \U0001F3F4\U000E0067\U000E0062\U000E007F", "flag \U0001F3F4"},
        {"\u202A\u202B\u202C\u202D\u202E", ""},
        // Dropped characters do not count towards the length.
        {std::string(99, 'a') + "\u200B\u200Bbc", std::string(99, 'a') + "b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        json value = json::parse(kRequestFile);
        value["requester"] = c.written;
        const std::optional<Request> read = requestFromJson(value);
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(read->requester, c.read);
        // What is read writes back and reads the same.
        EXPECT_EQ(decodeRequest(encode(*read).value_or("")), read);
    }
}

// Each value has to survive the way to its text and back. Reply codes run from 0 to 5 without a
// gap at the ends, and anything outside gives nullopt.
TEST(RecordsTest, EnumerationTextsAndNumbers) {
    for (LidHint lid : {LidHint::safe, LidHint::keepOpen, LidHint::notLaptop}) {
        EXPECT_EQ(lidHintFromText(toText(lid)), lid);
    }
    for (auto action : {Request::Action::on, Request::Action::off, Request::Action::update}) {
        EXPECT_EQ(actionFromText(toText(action)), action);
    }
    EXPECT_EQ(toText(LidHint::keepOpen), "keepOpen");
    EXPECT_EQ(toText(Request::Action::update), "update");
    EXPECT_EQ(lidHintFromText("Safe"), std::nullopt);
    EXPECT_EQ(replyCodeFromNumber(0), ReplyCode::ok);
    EXPECT_EQ(replyCodeFromNumber(5), ReplyCode::updateFailed);
    EXPECT_EQ(replyCodeFromNumber(6), std::nullopt);
    EXPECT_EQ(replyCodeFromNumber(-1), std::nullopt);
}

// What the JSON reader makes of `bytes`, as the records were read before they had a reader of
// their own file form.
template <typename Record>
std::optional<Record> referenceRead(std::string_view bytes,
                                    std::optional<Record> (*fromJson)(const json&)) {
    // The last argument turns exceptions off, so bad input yields a discarded value, reported as
    // nullopt below.
    const json value = json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (value.is_discarded())
        return std::nullopt;
    return fromJson(value);
}

// Records whose texts need escaping, hold every kind of character, or are absent, and whose
// numbers and times lie at the ends of what they can hold.
std::vector<AppState> statesToWrite() {
    // The order of this list counts, because a later test picks states 0, 2, 4, 6 and 7 by index.
    // Append new states at the end.
    std::vector<AppState> states{exampleState(), AppState{}};
    AppState full = exampleState();
    full.screenUntil = kEnd;
    full.screenUntilOff = true;
    full.lid = LidHint::safe;
    full.pid = std::numeric_limits<std::int32_t>::min();
    // Mixes what must be escaped with what need not be, and ends in two bytes that are not valid
    // UTF-8, so both writers have to treat broken text alike.
    full.lastChangedBy = "\"quoted\" \\ slash / tab\t \x01 del\x7f Z\u00fcrich \U0001F600 \xff\xc3";
    states.push_back(full);
    AppState far =
        AppState::make(std::nullopt, LidHint::notLaptop, "", 0, fromUnixSeconds(253402300799.0));
    // The first second of the year 0, the other end of what a four-digit year can hold; the
    // updatedAt above is the last second of 9999. The empty lastChangedBy must stay distinct from
    // an absent one.
    far.startedAt = fromUnixSeconds(-62167219200.0);
    far.pid = std::numeric_limits<std::int32_t>::max();
    states.push_back(far);
    AppState others = exampleState();
    others.otherHolds = {
        {.who = "Firefox", .why = "Playing video", .what = "sleep"},
        {.who = "GNOME Software", .why = std::nullopt, .what = "idle:sleep"},
        {.who = "\"quoted\" \\ Z\u00fcrich \U0001F600", .why = "", .what = "idle"}};
    states.push_back(others);

    // Clock texts with no times, and with as many as allowed, in texts that need escaping.
    AppState texts = exampleStateWithTexts();
    texts.clockTexts->times.clear();
    states.push_back(texts);
    texts.clockTexts = exampleTexts();
    texts.clockTexts->key.zone = "EST5EDT,M3.2.0,M11.1.0";
    texts.clockTexts->key.locale = "a \"quoted\" \\ locale";
    // Starts at 1 because exampleTexts already holds one time, so the list ends at exactly
    // maximumTimes entries.
    for (int i = 1; i < static_cast<int>(ClockTexts::maximumTimes); ++i) {
        texts.clockTexts->times.push_back({.at = kEnd + Seconds(i * 86400),
                                           .offset = -ClockTexts::maximumOffset + i,
                                           .time = "\u0661\u0668:\u0660\u0660",
                                           .weekday = "\"Sa.\" \\"});
    }
    texts.clockTexts->times[1].offset = 0;
    states.push_back(texts);
    // Both optional members at once, each in its place in the key order.
    texts.otherHolds = others.otherHolds;
    states.push_back(texts);
    return states;
}

// Five messages with eight states each make 40 replies, and code++ % 6 runs through the codes 0 to
// 5 again and again. The last message is a three-byte character cut short after two bytes.
std::vector<Reply> repliesToWrite() {
    std::vector<Reply> replies;
    const char* messages[] = {
        ("You're all set. Your computer already stays awake until 10:26 PM, which covers the time "
         "you asked for."),
        "Unknown command \u201cfoo\u201d. Try: noxa on 2h, noxa off, noxa status.", "",
        "line\nbreak \"and\" \\", "\xe2\x80"};
    int code = 0;
    for (const char* message : messages) {
        for (const AppState& state : statesToWrite()) {
            replies.push_back(Reply{.id = Uuid::random(),
                                    .code = static_cast<ReplyCode>(code++ % 6),
                                    .message = message,
                                    .state = state});
        }
    }
    return replies;
}

// The example comes first, then two requests per requester, the first without an end and the
// second with the latest end that can be written. Indexes 3 and 4 are thus the two from "codex",
// which a later test relies on.
std::vector<Request> requestsToWrite() {
    std::vector<Request> requests{exampleRequest()};
    for (const char* requester : {"", "codex", "a \"b\" \\c\n\x1b", "\u00e9\U0001F600\xf4\x90"}) {
        Request request = exampleRequest();
        request.id = Uuid::random();
        request.requester = requester;
        request.action = Request::Action::update;
        request.mode = Mode::screenOn;
        request.endsAt.reset();
        requests.push_back(request);
        request.endsAt = fromUnixSeconds(253402300799.0);
        request.action = Request::Action::off;
        requests.push_back(request);
    }
    return requests;
}

// encode must give the same bytes as the route through a JSON value. The dereferences rely on the
// lists holding just times that can be written, since toJson gives nullopt for others.
TEST(RecordsTest, RecordsAreWrittenAsTheJsonWriterLaysOutTheirObjects) {
    for (const AppState& state : statesToWrite()) {
        EXPECT_EQ(encode(state), prettyJson(*toJson(state)));
    }
    for (const Reply& reply : repliesToWrite()) {
        EXPECT_EQ(encode(reply), prettyJson(*toJson(reply)));
    }
    for (const Request& request : requestsToWrite()) {
        EXPECT_EQ(encode(request), prettyJson(*toJson(request)));
    }
}

// Every written record, and every text one edit away from it (a byte dropped, doubled or
// replaced by one that matters to JSON), reads as the JSON reader reads it. The decoders read
// through the JSON value whatever the file-form reader gives up on, so it is the file-form
// reader's records that are compared, and the JSON reader is asked about those texts alone.
TEST(RecordsTest, WrittenRecordsAndTheirNeighboursReadAsTheJsonReaderReadsThem) {
    const std::string_view edits[] = {"\"", "\\", "\n", " ", ",", "0", "-", "\x80", "\xed\xa0"};
    std::size_t readAsWritten = 0;
    // decode is the full decoder, decodeWritten the file-form reader alone and fromJson the
    // reference. The lambda returns nothing because the ASSERT macros need a void function; same
    // returns a bool and so uses EXPECT.
    const auto check = [&](const std::string& written, const auto& decode,
                           const auto& decodeWritten, const auto& fromJson) {
        const auto same = [&](const std::string& bytes) {
            // Giving up is allowed, since the full decoder then takes the JSON route. What must
            // not happen is reading a record that differs from the reference or that the reference
            // refuses.
            const auto read = decodeWritten(bytes);
            if (read) {
                EXPECT_EQ(read, referenceRead(bytes, fromJson)) << bytes;
            }
            return read.has_value();
        };
        // The record itself reads (its texts with escapes through the JSON value only).
        ASSERT_TRUE(decode(written).has_value());
        ASSERT_EQ(decode(written), referenceRead(written, fromJson));
        // Not added to the count, which is meant for the changed texts.
        same(written);
        // Every byte position gives eleven texts: the byte dropped, doubled, and replaced by each
        // of the nine edits. The last edit puts two bytes in place of one, the start of a UTF-8
        // surrogate, which is not valid.
        for (std::size_t at = 0; at < written.size(); ++at) {
            std::string dropped = written;
            dropped.erase(at, 1);
            std::string doubled = written;
            doubled.insert(at, 1, written[at]);
            readAsWritten += same(dropped) + same(doubled);
            for (std::string_view edit : edits) {
                std::string replaced = written;
                replaced.replace(at, 1, edit);
                readAsWritten += same(replaced);
            }
        }
        readAsWritten += same(written + "\n") + same(" " + written);
    };
    const std::vector<AppState> states = statesToWrite();
    // Plain, every kind of text, other holds, clock texts, and both of them.
    for (const AppState& state : {states[0], states[2], states[4], states[6], states[7]}) {
        check(*encode(state), decodeAppState, decodeWrittenAppState, appStateFromJson);
    }
    check(*encode(exampleReply()), decodeReply, decodeWrittenReply, replyFromJson);
    const std::vector<Request> requests = requestsToWrite();
    for (const Request& request : {requests[0], requests[3], requests[4]}) {
        check(*encode(request), decodeRequest, decodeWrittenRequest, requestFromJson);
    }
    // Some of the neighbours are records too, read by the file-form reader.
    EXPECT_GT(readAsWritten, 100u);
}

TEST(RecordsTest, TextsReadAsTheJsonReaderReadsThemWhateverTheirBytes) {
    // Well-formed UTF-8 at the edges of each range, and what falls just outside them.
    const std::string_view texts[] = {"\x7f",
                                      "\xc2\x80",
                                      "\xdf\xbf",
                                      "\xc1\xbf",
                                      "\xe0\xa0\x80",
                                      "\xe0\x9f\xbf",
                                      "\xed\x9f\xbf",
                                      "\xed\xa0\x80",
                                      "\xef\xbf\xbf",
                                      "\xf0\x90\x80\x80",
                                      "\xf0\x8f\xbf\xbf",
                                      "\xf4\x8f\xbf\xbf",
                                      "\xf4\x90\x80\x80",
                                      "\xf5\x80\x80\x80",
                                      "\xe2\x80",
                                      "\xc3",
                                      "\x80",
                                      "\xe2\x80\x9c\xe2\x80\x9d",
                                      "\\u0041",
                                      "\\\"",
                                      "\x1f",
                                      "\\/"};
    for (std::string_view text : texts) {
        SCOPED_TRACE(std::string(text));
        std::string reply = *encode(exampleReply());
        // The message needs no escaping, so its quoted form is found as it stands in the written
        // reply.
        const std::string message = "\"" + exampleReply().message + "\"";
        reply.replace(reply.find(message), message.size(), "\"" + std::string(text) + "\"");
        EXPECT_EQ(decodeReply(reply), referenceRead(reply, replyFromJson));
        std::string state = kStateFile;
        // 11 is the length of "Claude Code"; the quotes around it stay, so just the content of the
        // string changes.
        state.replace(state.find("Claude Code"), 11, text);
        EXPECT_EQ(decodeAppState(state), referenceRead(state, appStateFromJson));
    }
}

}  // namespace
}  // namespace noxa
