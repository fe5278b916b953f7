/*
 * Checks reading JSON without losing how its numbers were written, and writing it out again.
 * `parse` takes a mode, plain values or exact text, and both modes must accept and refuse the same
 * texts. In exact mode a number that nlohmann's writer would change is held as its text;
 * `isNumber` and `numberText` recognise it and `withNumberValues` turns it into an ordinary
 * number. `compact` and `pretty` write either kind, and without held texts they must match
 * compactJson and prettyJson.
 */
#include "core/ExactJson.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/PrettyJson.h"

namespace noxa {
namespace {

using nlohmann::json;

// nested(2, "1") gives [[1]]. With nothing inside, the innermost array is empty but still counts
// as a level.
std::string nested(std::size_t depth, std::string_view inner = "") {
    return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

// wide(3) gives [0,0,0].
std::string wide(std::size_t count) {
    std::string text = "[0";
    for (std::size_t i = 1; i < count; ++i) text += ",0";
    return text + "]";
}

TEST(ExactJsonTest, NestingIsBoundedWhileParsing) {
    struct Case {
        const char* name;
        std::string text;
        bool accepted;
    };
    // Arrays and objects share one limit: an object around maxDepth - 1 arrays is exactly maxDepth
    // levels, and one more array is too many. Brackets in a string and elements side by side add
    // no depth.
    const std::vector<Case> cases = {
        {"as deep as allowed", nested(ExactJson::maxDepth, "1"), true},
        {"one deeper", nested(ExactJson::maxDepth + 1, "1"), false},
        {"objects count as well", "{\"a\":" + nested(ExactJson::maxDepth - 1) + "}", true},
        {"objects one deeper", "{\"a\":" + nested(ExactJson::maxDepth) + "}", false},
        {"brackets inside text do not count", "[\"" + std::string(1000, '[') + "\"]", true},
        {"200,000 arrays", nested(200000), false},
        {"200,000 unclosed arrays", std::string(200000, '['), false},
        {"wide is fine", wide(100000), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (ExactJson::Numbers numbers :
             {ExactJson::Numbers::values, ExactJson::Numbers::exactText}) {
            EXPECT_EQ(ExactJson::parse(c.text, numbers).has_value(), c.accepted);
        }
    }
}

TEST(ExactJsonTest, RefusesWhatIsNotOneStrictJSONText) {
    for (const std::string text : {"", " ", "{", "{} {}", "// c\n{}", "{\"a\":1,}", "[1,]", "01",
                                   "1e400", "\"\xFF\"", "{\"a\":\"\\ud800\"}", "NaN", "+1"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(ExactJson::parse(text, ExactJson::Numbers::exactText), std::nullopt);
        EXPECT_EQ(ExactJson::parse(text, ExactJson::Numbers::values), std::nullopt);
    }
}

TEST(ExactJsonTest, NumbersKeepTheirText) {
    struct Case {
        std::string text;
        bool heldAsText;  // whether nlohmann's own writer would have changed it
    };
    // Integers fit up to 18446744073709551615 and down to -9223372036854775808; one step beyond,
    // they would become rounded doubles. -0 would be read as the integer 0 and lose its sign,
    // while -0.0 is a double and keeps it. 1E2 and 0.10 keep their value but would be written as
    // 100.0 and 0.1.
    const std::vector<Case> cases = {
        {"0", false},
        {"-7", false},
        {"9223372036854775807", false},
        {"18446744073709551615", false},
        {"1.5", false},
        {"0.1", false},
        {"-0.0", false},
        {"123456789012345678901234567890", true},
        {"-9223372036854775809", true},
        {"18446744073709551616", true},
        {"-0", true},
        {"1E2", true},
        {"1e5", true},
        {"1e-7", true},
        {"0.10", true},
        {"2.50e+3", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The number stands beside the string "1e5", which must keep its quotes even when the
        // number is 1e5 too.
        const std::optional<json> parsed =
            ExactJson::parse("{\"n\": " + c.text + ", \"list\": [\"1e5\", " + c.text + "]}",
                             ExactJson::Numbers::exactText);
        ASSERT_TRUE(parsed.has_value());
        const json& number = parsed->at("n");
        EXPECT_TRUE(ExactJson::isNumber(number));
        EXPECT_EQ(ExactJson::numberText(number).has_value(), c.heldAsText);
        // nlohmann's objects sort their keys, so "list" comes out before "n".
        EXPECT_EQ(ExactJson::compact(*parsed),
                  "{\"list\":[\"1e5\"," + c.text + "],\"n\":" + c.text + "}");
        // Read as values, the number is nlohmann's own.
        EXPECT_EQ(ExactJson::withNumberValues(number), json::parse(c.text));
        EXPECT_EQ(ExactJson::withNumberValues(*parsed),
                  ExactJson::parse("{\"n\": " + c.text + ", \"list\": [\"1e5\", " + c.text + "]}",
                                   ExactJson::Numbers::values)
                      .value());
    }
    // Text that looks like a number is text, and texts are never numbers.
    const std::optional<json> texts =
        ExactJson::parse(R"(["1e5", "-0", "a\"1e5"])", ExactJson::Numbers::exactText);
    ASSERT_TRUE(texts.has_value());
    EXPECT_EQ(*texts, json::parse(R"(["1e5", "-0", "a\"1e5"])"));
    EXPECT_FALSE(ExactJson::isNumber(texts->at(0)));
}

TEST(ExactJsonTest, PrettyIsTheLayoutOfFilesOthersRead) {
    const std::string text =
        R"({"z": [1, {"b": true, "a": null}, [], {}], "url": "https://x/y", "u": "caf\u00e9 \u2028",
            "e": "\"\\\n", "big": 123456789012345678901234567890, "f": 1.5})";
    const std::optional<json> exact = ExactJson::parse(text, ExactJson::Numbers::exactText);
    ASSERT_TRUE(exact.has_value());
    // Keys are sorted, the slash stays unescaped, and é and U+2028 come out as characters although
    // the input escapes them. The literal is split so that the invisible U+2028 can be given as
    // its bytes.
    EXPECT_EQ(ExactJson::pretty(*exact), R"({
  "big" : 123456789012345678901234567890,
  "e" : "\"\\\n",
  "f" : 1.5,
  "u" : "café )"
                                         "\xE2\x80\xA8"
                                         R"(",
  "url" : "https://x/y",
  "z" : [
    1,
    {
      "a" : null,
      "b" : true
    },
    [],
    {}
  ]
})");
    // Without numbers held as text, it is the layout of prettyJson, byte for byte.
    const json plain = json::parse(text);
    EXPECT_EQ(ExactJson::pretty(plain), prettyJson(plain));
    EXPECT_EQ(ExactJson::compact(plain), compactJson(plain));
    // And it reads back as what was parsed.
    EXPECT_EQ(ExactJson::parse(ExactJson::pretty(*exact), ExactJson::Numbers::exactText), exact);
}

}  // namespace
}  // namespace noxa
