#include "core/ClockTexts.h"

#include <string_view>

namespace noxa {
namespace {

// No C0 control, DEL or C1 control (U+0080 to U+009F, in UTF-8 0xC2 0x80 to 0xC2 0x9F): a text
// that reaches a terminal carries no escape sequence or line break.
bool printable(std::string_view text) {
    for (std::size_t at = 0; at < text.size(); ++at) {
        const auto c = static_cast<unsigned char>(text[at]);
        if (c < 0x20 || c == 0x7F)
            return false;
        if (c == 0xC2 && at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) <= 0x9F)
            return false;
    }
    return true;
}

bool boundedText(std::string_view text, std::size_t limit) {
    return text.size() <= limit && printable(text);
}

}  // namespace

bool ClockTexts::isValid() const {
    for (const std::string* part : {&key.icu, &key.locale, &key.fallbackLocale, &key.zone}) {
        if (part->empty() || !boundedText(*part, maximumKeyLength))
            return false;
    }
    if (times.size() > maximumTimes)
        return false;
    for (const ClockText& text : times) {
        if (text.time.empty() || !boundedText(text.time, maximumTextLength) ||
            !boundedText(text.weekday, maximumTextLength) || text.offset <= -maximumOffset ||
            text.offset >= maximumOffset)
            return false;
    }
    return true;
}

const ClockText* ClockTexts::find(TimePoint at, std::int32_t offset) const {
    for (const ClockText& text : times) {
        if (text.at == at && text.offset == offset)
            return &text;
    }
    return nullptr;
}

}  // namespace noxa
