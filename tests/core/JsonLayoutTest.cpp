// The bytes of the JSON layout, pinned: other programs and older versions read these files, so
// every writer of the layout must keep giving exactly these bytes.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/ExactJson.h"
#include "core/JsonLayout.h"
#include "core/PrettyJson.h"

namespace noxa {
namespace {

using nlohmann::json;

// Nested objects and arrays, empty ones, every kind of text and number, in one document.
json everyKind() {
    json doc = json::parse(R"({
        "z": [1, {"b": true, "a": null}, [], {}], "url": "https://x/y",
        "u": "caf\u00e9 \u2028 \ud83d\ude00", "e": "\"\\\n\t\b\f\r\u0001\u001f\u007f",
        "nums": [0, -7, 18446744073709551615, -9223372036854775808, 1.5, 0.1, -0.0, 1e300, 1e-7,
                 123.456, 5e-324, 1E2, 100000000000000000000],
        "empty": {}, "list": [], "nest": {"deeper": {"deepest": [[], [{}]]}},
        "": "empty key", "key \"q\"": 1, "\u00e9": 2})");
    // Texts that are not UTF-8, written with U+FFFD where nlohmann's writer puts it.
    doc["bad"] = json::array({"\xff", "a\xc3", "\xed\xa0\x80", "\xe2\x80"});
    // nlohmann::json keeps an object's keys sorted by their bytes, so "bad", though added last, is
    // written right after the empty key, and "é", whose first byte is above the ASCII letters,
    // comes after "z".
    return doc;
}

// The raw text breaks off into an ordinary literal where the bytes would not show in the source.
// Each byte of \xed\xa0\x80 is wrong by itself and gives a U+FFFD, three in all, while the cut-off
// \xe2\x80 gives one. Control characters below 0x20 are escaped, but 0x7f and U+2028 stand as they
// are.
const char* const kEveryKindPretty = R"({
  "" : "empty key",
  "bad" : [
    ")"
                                     "\uFFFD"
                                     R"(",
    "a)"
                                     "\uFFFD"
                                     R"(",
    ")"
                                     "\uFFFD\uFFFD\uFFFD"
                                     R"(",
    ")"
                                     "\uFFFD"
                                     R"("
  ],
  "e" : "\"\\\n\t\b\f\r\u0001\u001f)"
                                     "\x7f"
                                     R"(",
  "empty" : {},
  "key \"q\"" : 1,
  "list" : [],
  "nest" : {
    "deeper" : {
      "deepest" : [
        [],
        [
          {}
        ]
      ]
    }
  },
  "nums" : [
    0,
    -7,
    18446744073709551615,
    -9223372036854775808,
    1.5,
    0.1,
    -0.0,
    1e+300,
    1e-07,
    123.456,
    5e-324,
    100.0,
    1e+20
  ],
  "u" : "café )"
                                     "\u2028"
                                     R"( 😀",
  "url" : "https://x/y",
  "z" : [
    1,
    {
      "a" : null,
      "b" : true
    },
    [],
    {}
  ],
  "é" : 2
})";

// The same values without white space between them; the escapes and the spelling of the numbers
// must match the pretty form.
const char* const kEveryKindCompact =
    R"({"":"empty key","bad":[")"
    "\uFFFD"
    R"(","a)"
    "\uFFFD"
    R"(",")"
    "\uFFFD\uFFFD\uFFFD"
    R"(",")"
    "\uFFFD"
    R"("],"e":"\"\\\n\t\b\f\r\u0001\u001f)"
    "\x7f"
    R"(","empty":{},"key \"q\"":1,"list":[],"nest":{"deeper":{"deepest":[[],[{}]]}},)"
    R"("nums":[0,-7,18446744073709551615,-9223372036854775808,1.5,0.1,-0.0,1e+300,1e-07,)"
    R"(123.456,5e-324,100.0,1e+20],"u":"café )"
    "\u2028"
    R"( 😀","url":"https://x/y",)"
    R"("z":[1,{"a":null,"b":true},[],{}],"é":2})";

TEST(JsonLayoutTest, DocumentsAreWrittenByteForByte) {
    struct Case {
        const char* name;
        json value;
        std::string pretty;
        std::string compact;
    };
    const std::vector<Case> cases = {
        {"every kind", everyKind(), kEveryKindPretty, kEveryKindCompact},
        {"a text", "text", R"("text")", R"("text")"},
        {"a number", 42, "42", "42"},
        {"null", nullptr, "null", "null"},
        {"an empty list", json::array(), "[]", "[]"},
        {"an empty object", json::object(), "{}", "{}"},
        {"a list of an empty list", json::parse("[[]]"), "[\n  []\n]", "[[]]"},
        {"an object of an empty object", json::parse(R"({"a":{}})"), "{\n  \"a\" : {}\n}",
         R"({"a":{}})"},
    };
    for (const Case& c : cases) {
        // The checks below sit on the same lines for each case, so the name is what tells a
        // failing case apart.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(prettyJson(c.value), c.pretty);
        EXPECT_EQ(compactJson(c.value), c.compact);
        // Values without numbers held as text are written alike by ExactJson.
        EXPECT_EQ(ExactJson::pretty(c.value), c.pretty);
        EXPECT_EQ(ExactJson::compact(c.value), c.compact);
    }
}

// With exactText a number keeps its source spelling, so 0.10 doesn't shrink to 0.1 and 1E2 doesn't
// turn into 100.0. The text "1e5" beside the number 1e5 shows that the two stay distinct: only the
// text gets quotes.
TEST(JsonLayoutTest, NumbersHeldAsTextAreWrittenAsTheirText) {
    const std::optional<json> exact = ExactJson::parse(
        R"({"n": [1E2, 1e5, -0, 0.10, 123456789012345678901234567890, 1.5, 7], "t": "1e5"})",
        ExactJson::Numbers::exactText);
    ASSERT_TRUE(exact.has_value());
    EXPECT_EQ(ExactJson::pretty(*exact), R"({
  "n" : [
    1E2,
    1e5,
    -0,
    0.10,
    123456789012345678901234567890,
    1.5,
    7
  ],
  "t" : "1e5"
})");
    EXPECT_EQ(ExactJson::compact(*exact),
              R"({"n":[1E2,1e5,-0,0.10,123456789012345678901234567890,1.5,7],"t":"1e5"})");
}

// A document written call by call, as the records are, gives the bytes of its value.
TEST(JsonLayoutTest, DocumentsWrittenCallByCallAreLaidOutAsTheirValues) {
    const json value =
        json::parse(R"({"a\"b": [1, "c\u00e9", [], {}, {"d": null}], "e": {}, "f": false})");
    for (const JsonLayout::Style style : {JsonLayout::Style::pretty, JsonLayout::Style::compact}) {
        SCOPED_TRACE(style == JsonLayout::Style::pretty ? "pretty" : "compact");
        // The layout adds commas, line breaks and indentation itself; the calls give just the
        // brackets, keys and values in document order.
        JsonLayout out(style);
        out.openObject();
        out.key("a\"b");
        out.openArray();
        out.number(1);
        out.text("c\u00e9");
        // An array closed right after it was opened must come out as [] on one line in both
        // styles, and so must an object as {}.
        out.openArray();
        out.closeArray();
        out.openObject();
        out.closeObject();
        out.openObject();
        out.key("d");
        out.null();
        out.closeObject();
        out.closeArray();
        out.key("e");
        out.openObject();
        out.closeObject();
        out.key("f");
        out.boolean(false);
        out.closeObject();
        EXPECT_EQ(out.take(),
                  style == JsonLayout::Style::pretty ? prettyJson(value) : compactJson(value));
    }
    // The check in the loop compares two writers, which could drift together; this one ties their
    // shared result to fixed bytes.
    EXPECT_EQ(prettyJson(value), R"({
  "a\"b" : [
    1,
    "c)"
                                 "\u00e9"
                                 R"(",
    [],
    {},
    {
      "d" : null
    }
  ],
  "e" : {},
  "f" : false
})");
}

}  // namespace
}  // namespace noxa
