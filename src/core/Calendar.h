// The calendar that every pure function of time takes: a time zone and an optional locale.
//
//   auto berlin = Calendar::make("Europe/Berlin", "de_DE");   // 24-hour clock, "Fr."
//   auto here = Calendar::current();                         // TZ; LC_ALL, LC_TIME, LANG
//
// The locale is optional: a calendar without one formats with the user's current locale.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class TimeZone;
class Locale;
U_NAMESPACE_END

namespace noxa {

class Calendar final {
public:
    // The machine's calendar: the time zone from TZ (else the system's), the locale from
    // LC_ALL, LC_TIME or LANG (the first one set; "C" and "POSIX" mean en_US_POSIX).
    static Calendar current();

    // A calendar in the named IANA zone, with an ICU locale id ("en_US", "de_DE") or none.
    // Gives nothing for a zone ICU does not know.
    static std::optional<Calendar> make(std::string_view zoneId,
                                        std::optional<std::string_view> localeId = std::nullopt);

    // The IANA zone id, for example "America/New_York".
    std::string zoneId() const;
    // The locale id the calendar was made with; absent means the user's current locale.
    std::optional<std::string> localeId() const;

    // The ICU zone and the locale to format with (the calendar's own, else the current one).
    const icu::TimeZone& zone() const;
    const icu::Locale& locale() const;

private:
    struct Impl;
    explicit Calendar(std::shared_ptr<const Impl> impl) : m_impl(std::move(impl)) {}
    std::shared_ptr<const Impl> m_impl;
};

}  // namespace noxa
