// Reads the short time texts that people and agents type: "10h", "90m", "1h30m", "6pm",
// "18:30", "until 6pm", "forever".
//
//   auto parsed = TimeParser::parse("until 6pm", now, calendar);
//   if (!parsed) print(parsed.error().message());   // "Couldn't read “…”. Try 10h, 90m, or 6pm."
#pragma once

#include <string>
#include <string_view>

#include "core/Calendar.h"
#include "core/Result.h"
#include "core/Session.h"

namespace noxa {

// Why a time text could not be read, with the sentence that says what to type.
class TimeParseError final {
public:
    enum class Kind { bareNumber, unreadable, empty };

    // The number text as normalised.
    static TimeParseError bareNumber(std::string number) {
        return {Kind::bareNumber, std::move(number)};
    }
    // The input exactly as passed in.
    static TimeParseError unreadable(std::string input) {
        return {Kind::unreadable, std::move(input)};
    }
    static TimeParseError empty() { return {Kind::empty, {}}; }

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] const std::string& text() const { return m_text; }
    [[nodiscard]] std::string message() const;

    bool operator==(const TimeParseError&) const = default;

private:
    TimeParseError(Kind kind, std::string text) : m_kind(kind), m_text(std::move(text)) {}
    Kind m_kind;
    std::string m_text;
};

namespace TimeParser {

// A length, an end time or no end; or why the text cannot be read. `text` is UTF-8 (invalid
// sequences make it unreadable, never crash).
Result<TimeSpec, TimeParseError> parse(std::string_view text, TimePoint now,
                                       const Calendar& calendar);

}  // namespace TimeParser
}  // namespace noxa
