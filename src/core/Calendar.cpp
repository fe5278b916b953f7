#include "Calendar.h"

#include <cstdlib>
#include <mutex>

#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/ucal.h>
#include <unicode/unistr.h>

namespace noxa {

namespace {

// The POSIX locale formats times in US English ("6:30 PM"), as the C library does.
constexpr const char* kPosixLocale = "en_US_POSIX";

std::string toUtf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// The value of an environment variable that is set and not empty.
std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0')
        return std::nullopt;
    return std::string(value);
}

// A zone ICU knows, or nothing: ICU answers unknown ids with "Etc/Unknown".
std::unique_ptr<const icu::TimeZone> knownZone(std::string_view zoneId) {
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(
        icu::UnicodeString::fromUTF8(icu::StringPiece(zoneId.data(), zoneId.size()))));
    if (!zone)
        return nullptr;
    icu::UnicodeString id;
    zone->getID(id);
    if (id == icu::UnicodeString(UCAL_UNKNOWN_ZONE_ID))
        return nullptr;
    return zone;
}

// TZ as the C library reads it: an optional leading ':' and possibly a path into zoneinfo.
std::string zoneIdFromTz(std::string tz) {
    if (!tz.empty() && tz.front() == ':')
        tz.erase(0, 1);
    const std::string marker = "zoneinfo/";
    if (auto at = tz.rfind(marker); at != std::string::npos)
        tz.erase(0, at + marker.size());
    return tz;
}

// The zone of TZ (as it was read), else the system's.
std::unique_ptr<const icu::TimeZone> currentZone(const std::optional<std::string>& tz) {
    if (tz) {
        if (auto zone = knownZone(zoneIdFromTz(*tz)))
            return zone;
    }
    // ICU names a zone it cannot place after TZ even so; only a zone it knows is taken.
    std::unique_ptr<const icu::TimeZone> host(icu::TimeZone::detectHostTimeZone());
    if (host) {
        icu::UnicodeString id;
        host->getID(id);
        if (auto zone = knownZone(toUtf8(id)))
            return zone;
    }
    // The C library, too, reads a zone it cannot find as UTC.
    if (auto utc = knownZone("Etc/UTC"))
        return utc;
    return std::unique_ptr<const icu::TimeZone>(icu::TimeZone::getGMT()->clone());
}

// "de_DE.UTF-8@euro" -> "de_DE"; "C" and "POSIX" -> the POSIX locale.
std::string localeIdFromPosix(std::string name) {
    if (auto at = name.find_first_of(".@"); at != std::string::npos)
        name.erase(at);
    if (name.empty() || name == "C" || name == "POSIX")
        return kPosixLocale;
    return name;
}

// The first of LC_ALL, LC_TIME and LANG that is set, as an ICU locale id.
std::string currentLocaleId() {
    for (const char* name : {"LC_ALL", "LC_TIME", "LANG"}) {
        if (auto value = environment(name))
            return localeIdFromPosix(*value);
    }
    return kPosixLocale;
}

icu::Locale localeOrPosix(const std::string& id) {
    icu::Locale locale(id.c_str());
    if (locale.isBogus())
        return icu::Locale(kPosixLocale);
    return locale;
}

}  // namespace

// The machine's calendar reads the environment when it is made, but looks its zone and locale up
// in ICU only when first asked: the look-up takes a fifth of a millisecond in a fresh helper, and
// most commands need no clock (a length like "2h" does not). A made calendar is resolved at once.
struct Calendar::Impl {
    std::optional<std::string> localeId;
    // Only for the machine's calendar, until resolved: the TZ value it was made with.
    std::optional<std::string> tz;
    bool resolvedOnUse = false;

    mutable std::once_flag resolving;
    mutable std::unique_ptr<const icu::TimeZone> zone;
    mutable icu::Locale locale;

    void resolve() const {
        if (!resolvedOnUse)
            return;
        std::call_once(resolving, [this] {
            zone = currentZone(tz);
            locale = localeOrPosix(*localeId);
        });
    }
};

Calendar Calendar::current() {
    auto impl = std::make_shared<Impl>();
    impl->localeId = currentLocaleId();
    impl->tz = environment("TZ");
    impl->resolvedOnUse = true;
    return Calendar(std::move(impl));
}

std::optional<Calendar> Calendar::make(std::string_view zoneId,
                                       std::optional<std::string_view> localeId) {
    auto zone = knownZone(zoneId);
    if (!zone)
        return std::nullopt;
    auto impl = std::make_shared<Impl>();
    impl->zone = std::move(zone);
    if (localeId) {
        impl->localeId = std::string(*localeId);
        impl->locale = icu::Locale(impl->localeId->c_str());
        if (impl->locale.isBogus())
            return std::nullopt;
    } else {
        impl->locale = localeOrPosix(currentLocaleId());
    }
    return Calendar(std::move(impl));
}

std::string Calendar::zoneId() const {
    m_impl->resolve();
    icu::UnicodeString id;
    m_impl->zone->getID(id);
    return toUtf8(id);
}

std::optional<std::string> Calendar::localeId() const {
    return m_impl->localeId;
}

const icu::TimeZone& Calendar::zone() const {
    m_impl->resolve();
    return *m_impl->zone;
}

const icu::Locale& Calendar::locale() const {
    m_impl->resolve();
    return m_impl->locale;
}

}  // namespace noxa
