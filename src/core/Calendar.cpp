#include "Calendar.h"

#include <cstdlib>

#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/ucal.h>
#include <unicode/unistr.h>

namespace noxa {

struct Calendar::Impl {
    std::unique_ptr<const icu::TimeZone> zone;
    std::optional<std::string> localeId;
    icu::Locale locale;
};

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

std::unique_ptr<const icu::TimeZone> currentZone() {
    if (auto tz = environment("TZ")) {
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

Calendar Calendar::current() {
    const std::string localeId = currentLocaleId();
    auto impl = std::make_shared<Impl>();
    impl->zone = currentZone();
    impl->localeId = localeId;
    impl->locale = localeOrPosix(localeId);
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
    icu::UnicodeString id;
    m_impl->zone->getID(id);
    return toUtf8(id);
}

std::optional<std::string> Calendar::localeId() const {
    return m_impl->localeId;
}

const icu::TimeZone& Calendar::zone() const {
    return *m_impl->zone;
}

const icu::Locale& Calendar::locale() const {
    return m_impl->locale;
}

}  // namespace noxa
