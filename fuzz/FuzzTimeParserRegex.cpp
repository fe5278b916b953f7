// Reads arbitrary bytes, invalid UTF-8 included, with the time parser and with its reference on
// ICU's regular-expression engine. Any difference in what they read, in the case of a refusal or
// in its sentence, is a bug; so is any crash or sanitizer report.
//
//   build/fuzz/fuzz/fuzz_time_parser_regex build/fuzz/corpus fuzz/corpus/time_parser \
//       -dict=fuzz/time_parser.dict -max_total_time=600
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/TimeParser.h"
#include "tests/core/RegexTimeParser.h"

namespace {

using ParseResult = noxa::Result<noxa::TimeSpec, noxa::TimeParseError>;

std::string describe(const ParseResult& result) {
    if (!result)
        return "refused: " + result.error().message();
    char buffer[64];
    switch (result->kind()) {
        case noxa::TimeSpec::Kind::duration:
            std::snprintf(buffer, sizeof buffer, "duration(%.17g)", result->length().count());
            return buffer;
        case noxa::TimeSpec::Kind::until:
            std::snprintf(buffer, sizeof buffer, "until(%.17g)", noxa::unixSeconds(result->end()));
            return buffer;
        case noxa::TimeSpec::Kind::forever:
            return "forever";
    }
    return "?";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Half an hour before New York's spring clock change, so clock times can fall into the gap.
    static const noxa::Calendar calendar = *noxa::Calendar::make("America/New_York", "en_US");
    static const noxa::TimePoint now = noxa::fromUnixSeconds(1'772'951'400);

    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const ParseResult ours = noxa::TimeParser::parse(text, now, calendar);
    const ParseResult reference = noxa::RegexTimeParser::parse(text, now, calendar);
    const bool same =
        ours == reference && (ours || ours.error().message() == reference.error().message());
    if (!same) {
        std::fprintf(stderr, "time parser: %s\nreference:   %s\n", describe(ours).c_str(),
                     describe(reference).c_str());
        std::abort();
    }
    return 0;
}
