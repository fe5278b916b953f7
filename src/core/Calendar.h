// The calendar that every pure function of time takes: a time zone and an optional locale.
//
//   auto berlin = Calendar::make("Europe/Berlin", "de_DE");   // 24-hour clock, "Fr."
//   auto here = Calendar::current();                         // TZ; LC_ALL, LC_TIME, LANG
//   auto later = Calendar::current("Asia/Tokyo");            // after the system's zone changed
//
// The locale is optional: a calendar without one formats with the user's current locale. The
// machine's zone is the one the C library uses: TZ when set (an IANA zone, a path into zoneinfo,
// or a POSIX rule such as "EST5EDT,M3.2.0,M11.1.0"; empty means UTC), else the system's.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/uversion.h>

#include "core/ClockTexts.h"
#include "core/Time.h"

U_NAMESPACE_BEGIN
class Calendar;
class Locale;
class TimeZone;
class UnicodeString;
U_NAMESPACE_END

namespace noxa {

class Calendar final {
public:
    // The machine's calendar: the time zone from TZ (else the system's), the locale from
    // LC_ALL, LC_TIME or LANG (the first one set; "C" and "POSIX" mean en_US_POSIX). A zone that
    // neither ICU nor a POSIX rule names is the C library's offset at the moment of first use.
    static Calendar current();
    // The same after the system's zone became `systemZone` (an IANA id, as timedated and the
    // /etc/localtime link name it; empty when it has no name). TZ, when set, still decides.
    static Calendar current(std::string_view systemZone);

    // A calendar in the named IANA zone or POSIX TZ rule, with an ICU locale id ("en_US",
    // "de_DE") or none. Gives nothing for a zone that is neither.
    static std::optional<Calendar> make(std::string_view zoneId,
                                        std::optional<std::string_view> localeId = std::nullopt);

    // The zone's id, for example "America/New_York" (or the POSIX rule it was made from).
    [[nodiscard]] std::string zoneId() const;
    // The locale id the calendar was made with; absent means the user's current locale.
    [[nodiscard]] std::optional<std::string> localeId() const;

    // Whether both calendars tell the same local times: the same zone id and rules.
    [[nodiscard]] bool hasSameZone(const Calendar& other) const;

    // The ICU zone and the locale to format with (the calendar's own, else the current one).
    [[nodiscard]] const icu::TimeZone& zone() const;
    [[nodiscard]] const icu::Locale& locale() const;

    // The time of `date` (ICU's milliseconds since 1970) in the calendar's zone, in the short time
    // style of its locale ("HH:mm" where the locale has none), and its abbreviated weekday
    // (empty where the locale has none). The formatters are made when first used and kept by the
    // calendar and its copies: making one costs ICU up to a third of a millisecond, using it a few
    // microseconds.
    [[nodiscard]] icu::UnicodeString shortTime(double date) const;
    [[nodiscard]] icu::UnicodeString weekday(double date) const;
    // The short-time and weekday texts of `instants` (each taken as the whole second below it, as
    // the state file writes it), to leave for a reader of the state (ClockTexts.h). Nothing when
    // they cannot be shared: the locale's time format shows more than the time of day, or ICU's
    // data file is not known. The identity of ICU's data is that of the file this process maps.
    [[nodiscard]] std::optional<ClockTexts> clockTexts(
        const std::vector<TimePoint>& instants) const;
    // A copy that takes its short-time and weekday texts from `texts` where they are the ones its
    // own formatters would write (the same key and the same offset at the instant), and makes
    // them where not. For a process that has just started: the identity of ICU's data is that of
    // the file at the path it was loaded from.
    [[nodiscard]] Calendar knowing(ClockTexts texts) const;
    // What this calendar's texts depend on besides the instant's local time; nothing when ICU's
    // data file cannot be told.
    [[nodiscard]] std::optional<ClockTextsKey> clockTextsKey() const;

    // A fresh Gregorian calendar in the calendar's zone (and the default locale's week), copied
    // from one made when first asked for; nothing when ICU cannot make one.
    [[nodiscard]] std::unique_ptr<icu::Calendar> gregorian() const;

private:
    struct Impl;
    static Calendar machine(std::optional<std::string> systemZone);
    explicit Calendar(std::shared_ptr<const Impl> impl) : m_impl(std::move(impl)) {}
    // The known text of `date` (ICU's milliseconds), if `m_known` holds it for this calendar.
    [[nodiscard]] const ClockText* knownText(double date) const;
    // The texts of this calendar's own formatters.
    [[nodiscard]] icu::UnicodeString formattedShortTime(double date) const;
    [[nodiscard]] icu::UnicodeString formattedWeekday(double date) const;
    // The key with ICU's data seen as mapped (the app) or at its path (a fresh process).
    [[nodiscard]] std::optional<ClockTextsKey> key(bool mapped) const;
    std::shared_ptr<const Impl> m_impl;
    std::shared_ptr<const ClockTexts> m_known;
};

}  // namespace noxa
