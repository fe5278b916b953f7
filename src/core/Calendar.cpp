#include "core/Calendar.h"

#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include <unicode/datefmt.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/putil.h>
#include <unicode/simpletz.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/ucal.h>
#include <unicode/uloc.h>
#include <unicode/unistr.h>

#include "core/UniqueFd.h"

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
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(
        icu::StringPiece(zoneId.data(), static_cast<std::int32_t>(zoneId.size())))));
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

// Reads the parts of a POSIX TZ rule ("EST5EDT,M3.2.0,M11.1.0"), front to back.
class PosixRule final {
public:
    explicit PosixRule(std::string_view text) : m_rest(text) {}

    [[nodiscard]] bool atEnd() const { return m_rest.empty(); }
    bool take(char c) {
        if (m_rest.empty() || m_rest.front() != c)
            return false;
        m_rest.remove_prefix(1);
        return true;
    }

    // A zone abbreviation: three or more letters, or "<...>" of letters, digits, '+' and '-'.
    bool name() {
        std::size_t length = 0;
        if (take('<')) {
            while (length < m_rest.size() && m_rest[length] != '>') {
                const char c = m_rest[length];
                if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-')
                    return false;
                ++length;
            }
            if (length < 3 || length == m_rest.size())
                return false;
            m_rest.remove_prefix(length + 1);
            return true;
        }
        while (length < m_rest.size() && std::isalpha(static_cast<unsigned char>(m_rest[length])))
            ++length;
        m_rest.remove_prefix(length);
        return length >= 3;
    }

    // A number of at most `digits` digits.
    std::optional<int> number(std::size_t digits) {
        int value = 0;
        const char* end = m_rest.data() + std::min(digits, m_rest.size());
        const auto [stop, error] = std::from_chars(m_rest.data(), end, value);
        if (error != std::errc() || stop == m_rest.data())
            return std::nullopt;
        m_rest.remove_prefix(static_cast<std::size_t>(stop - m_rest.data()));
        return value;
    }

    // [+-]hh[:mm[:ss]] in seconds, hours at most `maxHours`.
    std::optional<int> clock(int maxHours) {
        int sign = 1;
        if (take('-'))
            sign = -1;
        else
            take('+');
        const auto hours = number(3);
        if (!hours || *hours > maxHours)
            return std::nullopt;
        int seconds = *hours * 3600;
        for (int unit : {60, 1}) {
            if (!take(':'))
                break;
            const auto part = number(2);
            if (!part || *part > 59)
                return std::nullopt;
            seconds += *part * unit;
        }
        return sign * seconds;
    }

private:
    std::string_view m_rest;
};

constexpr int kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

// One change of a POSIX rule ("M3.2.0/2", "J60") set as the start or end of daylight time.
bool readChange(PosixRule& rule, icu::SimpleTimeZone& zone, bool start) {
    UErrorCode status = U_ZERO_ERROR;
    int month = 0;
    int week = 0;
    int weekday = 0;
    int dayOfMonth = 0;
    if (rule.take('M')) {
        const auto m = rule.number(2);
        const auto w = rule.take('.') ? rule.number(1) : std::nullopt;
        const auto d = rule.take('.') ? rule.number(1) : std::nullopt;
        if (!m || !w || !d || *m < 1 || *m > 12 || *w < 1 || *w > 5 || *d > 6)
            return false;
        month = *m - 1;
        week = *w == 5 ? -1 : *w;  // week 5 is the last one
        weekday = *d + UCAL_SUNDAY;
    } else if (rule.take('J')) {
        // Day 1 to 365, never counting February 29.
        const auto day = rule.number(3);
        if (!day || *day < 1 || *day > 365)
            return false;
        while (month < 11 && kDaysBefore[month + 1] < *day) ++month;
        dayOfMonth = *day - kDaysBefore[month];
    } else {
        // Days counted from 0 with February 29 in leap years have no fixed date.
        return false;
    }
    int seconds = 2 * 3600;
    if (rule.take('/')) {
        const auto time = rule.clock(24);
        // ICU takes a time of day from midnight to midnight.
        if (!time || *time < 0)
            return false;
        seconds = *time;
    }
    const int32_t millis = seconds * 1000;
    const auto mode = icu::SimpleTimeZone::WALL_TIME;
    if (dayOfMonth != 0) {
        if (start)
            zone.setStartRule(month, dayOfMonth, millis, mode, status);
        else
            zone.setEndRule(month, dayOfMonth, millis, mode, status);
    } else if (start) {
        zone.setStartRule(month, week, weekday, millis, mode, status);
    } else {
        zone.setEndRule(month, week, weekday, millis, mode, status);
    }
    return U_SUCCESS(status);
}

// The zone of a POSIX TZ rule as the C library reads it: a standard time and its offset (hours
// west of UTC), then optionally a daylight time, its offset (an hour less by default) and when
// it starts and ends (by default on the second Sunday of March and the first of November).
std::unique_ptr<const icu::TimeZone> posixRuleZone(std::string_view text) {
    PosixRule rule(text);
    if (!rule.name())
        return nullptr;
    const auto standard = rule.clock(24);
    if (!standard)
        return nullptr;
    const icu::UnicodeString id = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    auto zone = std::make_unique<icu::SimpleTimeZone>(-*standard * 1000, id);
    if (rule.atEnd())
        return zone;
    if (!rule.name())
        return nullptr;
    int daylight = *standard - 3600;
    bool ownChanges = rule.take(',');
    if (!ownChanges && !rule.atEnd()) {
        const auto offset = rule.clock(24);
        if (!offset)
            return nullptr;
        daylight = *offset;
        ownChanges = rule.take(',');
        if (!ownChanges && !rule.atEnd())
            return nullptr;
    }
    PosixRule defaults("M3.2.0,M11.1.0");
    PosixRule& changes = ownChanges ? rule : defaults;
    if (!readChange(changes, *zone, true) || !changes.take(',') ||
        !readChange(changes, *zone, false) || !changes.atEnd())
        return nullptr;
    if (daylight == *standard)
        return std::make_unique<icu::SimpleTimeZone>(-*standard * 1000, id);
    UErrorCode status = U_ZERO_ERROR;
    zone->setDSTSavings((*standard - daylight) * 1000, status);
    if (U_FAILURE(status))
        return nullptr;
    return zone;
}

// A zone ICU knows by its id, or one a POSIX TZ rule describes.
std::unique_ptr<const icu::TimeZone> namedOrRuleZone(std::string_view id) {
    if (auto zone = knownZone(id))
        return zone;
    return posixRuleZone(id);
}

// The zone the C library uses now, as the fixed offset it has at this moment: for a zone that
// neither ICU nor a rule can name. An unreadable zone is UTC to the C library as well.
std::unique_ptr<const icu::TimeZone> cLibraryZone() {
    ::tzset();
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    const long offset = ::localtime_r(&now, &local) != nullptr ? local.tm_gmtoff : 0;
    if (offset == 0)
        return knownZone("Etc/UTC");
    // ICU reads "GMT+05:30" as a zone of that fixed offset.
    const long minutes = std::min((offset < 0 ? -offset : offset) / 60, 23L * 60 + 59);
    char id[32];
    std::snprintf(id, sizeof id, "GMT%c%02ld:%02ld", offset < 0 ? '-' : '+', minutes / 60,
                  minutes % 60);
    if (auto zone = knownZone(id))
        return zone;
    return knownZone("Etc/UTC");
}

// The zone of TZ (as it was read), else the system's: `systemZone` when given, else the one ICU
// finds. Like the C library, an empty TZ means UTC, and a zone nobody can name is the C
// library's.
std::unique_ptr<const icu::TimeZone> currentZone(const std::optional<std::string>& tz,
                                                 const std::optional<std::string>& systemZone) {
    std::unique_ptr<const icu::TimeZone> zone;
    if (tz) {
        if (tz->empty()) {
            zone = knownZone("Etc/UTC");
        } else {
            zone = knownZone(zoneIdFromTz(*tz));
            if (!zone)
                zone = posixRuleZone(tz->front() == ':' ? tz->substr(1) : *tz);
        }
    } else if (systemZone) {
        zone = knownZone(*systemZone);
    } else {
        std::unique_ptr<const icu::TimeZone> host(icu::TimeZone::detectHostTimeZone());
        if (host) {
            icu::UnicodeString id;
            host->getID(id);
            zone = knownZone(toUtf8(id));
        }
    }
    if (!zone)
        zone = cLibraryZone();
    if (!zone)
        zone.reset(icu::TimeZone::getGMT()->clone());
    return zone;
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

// How a process tells which ICU data file it uses.
enum class DataFileSeen {
    // The file it maps, from /proc/self/maps: right even when the file at the path was replaced
    // since (an upgrade while the app runs).
    mapped,
    // The file now at the path it was loaded from: right for a process that has just started,
    // and costs one system call.
    atLoadedPath,
};

bool isIcuDataFile(std::string_view path) {
    const auto slash = path.rfind('/');
    return path.substr(slash == std::string_view::npos ? 0 : slash + 1).starts_with("libicudata.");
}

std::string fileIdentity(unsigned long major, unsigned long minor, unsigned long long inode) {
    return std::to_string(major) + ":" + std::to_string(minor) + ":" + std::to_string(inode);
}

// The bytes of a file that cannot be sized beforehand (one under /proc); empty when unreadable.
std::string wholeFile(const char* path) {
    std::string bytes;
    const UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (!fd)
        return bytes;
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
}

// The device and inode of libicudata, which holds ICU's data; nothing without one.
std::optional<std::string> icuDataFile(DataFileSeen seen) {
    if (seen == DataFileSeen::mapped) {
        // "start-end perms offset major:minor inode path", the numbers of the device in hex.
        const std::string maps = wholeFile("/proc/self/maps");
        for (std::size_t start = 0, end = 0; start < maps.size(); start = end + 1) {
            end = maps.find('\n', start);
            if (end == std::string::npos)
                end = maps.size();
            const std::string line = maps.substr(start, end - start);
            const auto path = line.find('/');
            if (path == std::string::npos)
                continue;
            std::string name = line.substr(path);
            if (name.ends_with(" (deleted)"))
                name.erase(name.size() - 10);
            if (!isIcuDataFile(name))
                continue;
            unsigned long major = 0, minor = 0;
            unsigned long long inode = 0;
            if (std::sscanf(line.c_str(), "%*s %*s %*s %lx:%lx %llu", &major, &minor, &inode) != 3)
                return std::nullopt;
            return fileIdentity(major, minor, inode);
        }
        return std::nullopt;
    }
    std::string found;
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* out) {
            if (info->dlpi_name == nullptr || !isIcuDataFile(info->dlpi_name))
                return 0;
            *static_cast<std::string*>(out) = info->dlpi_name;
            return 1;
        },
        &found);
    struct stat file {};
    if (found.empty() || ::stat(found.c_str(), &file) != 0)
        return std::nullopt;
    return fileIdentity(major(file.st_dev), minor(file.st_dev), file.st_ino);
}

// Whether a date format pattern shows nothing but the time of day (hours, minutes, seconds,
// fractions, AM/PM and day periods): its text then follows from the local time alone.
bool showsTimeOfDayOnly(const icu::UnicodeString& pattern) {
    bool quoted = false;
    for (int32_t i = 0; i < pattern.length(); ++i) {
        const char16_t c = pattern.charAt(i);
        if (c == u'\'')
            quoted = !quoted;
        else if (!quoted && ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')) &&
                 std::u16string_view(u"hHkKmsSaBb").find(c) == std::u16string_view::npos)
            return false;
    }
    return true;
}

}  // namespace

// The machine's calendar reads the environment when it is made, but looks its zone and locale up
// in ICU only when first asked: the look-up takes a fifth of a millisecond in a fresh helper, and
// most commands need no clock (a length like "2h" does not). A made calendar is resolved at once.
struct Calendar::Impl {
    std::optional<std::string> localeId;
    // Only for the machine's calendar, until resolved: the TZ value it was made with (empty
    // when set but empty), and the system's zone when it was given.
    std::optional<std::string> tz;
    std::optional<std::string> systemZone;
    bool resolvedOnUse = false;

    mutable std::once_flag resolving;
    mutable std::unique_ptr<const icu::TimeZone> zone;
    // Absent until resolved: even an empty icu::Locale looks up the process's default locale.
    mutable std::optional<icu::Locale> locale;

    // Made on first use, for every copy of the calendar (an empty formatter: the locale gives
    // none). They are used by one thread at a time.
    mutable std::mutex formatting;
    mutable std::optional<std::unique_ptr<icu::DateFormat>> shortTime;
    mutable std::optional<std::unique_ptr<icu::DateFormat>> weekday;
    // Whether the short time shows the time of day alone (known once it is made).
    mutable bool shortTimeShareable = false;
    // The clock texts' key, as each way of seeing ICU's data gives it; made on first use.
    mutable std::optional<std::optional<ClockTextsKey>> keys[2];
    mutable std::once_flag makingGregorian;
    mutable std::unique_ptr<const icu::Calendar> gregorian;

    void resolve() const {
        if (!resolvedOnUse)
            return;
        std::call_once(resolving, [this] {
            zone = currentZone(tz, systemZone);
            locale = localeOrPosix(*localeId);
        });
    }
};

Calendar Calendar::machine(std::optional<std::string> systemZone) {
    auto impl = std::make_shared<Impl>();
    impl->localeId = currentLocaleId();
    if (const char* tz = std::getenv("TZ"))
        impl->tz = std::string(tz);
    impl->systemZone = std::move(systemZone);
    impl->resolvedOnUse = true;
    return Calendar(std::move(impl));
}

Calendar Calendar::current() {
    return machine(std::nullopt);
}

Calendar Calendar::current(std::string_view systemZone) {
    return machine(std::string(systemZone));
}

std::optional<Calendar> Calendar::make(std::string_view zoneId,
                                       std::optional<std::string_view> localeId) {
    auto zone = namedOrRuleZone(zoneId);
    if (!zone)
        return std::nullopt;
    auto impl = std::make_shared<Impl>();
    impl->zone = std::move(zone);
    if (localeId) {
        impl->localeId = std::string(*localeId);
        impl->locale.emplace(impl->localeId->c_str());
        if (impl->locale->isBogus())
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

bool Calendar::hasSameZone(const Calendar& other) const {
    return zone() == other.zone();
}

const icu::TimeZone& Calendar::zone() const {
    m_impl->resolve();
    return *m_impl->zone;
}

const icu::Locale& Calendar::locale() const {
    m_impl->resolve();
    return *m_impl->locale;
}

icu::UnicodeString Calendar::shortTime(double date) const {
    if (const ClockText* known = knownText(date))
        return icu::UnicodeString::fromUTF8(known->time);
    return formattedShortTime(date);
}

icu::UnicodeString Calendar::weekday(double date) const {
    if (const ClockText* known = knownText(date))
        return icu::UnicodeString::fromUTF8(known->weekday);
    return formattedWeekday(date);
}

icu::UnicodeString Calendar::formattedShortTime(double date) const {
    const std::lock_guard lock(m_impl->formatting);
    auto& format = m_impl->shortTime;
    if (!format) {
        std::unique_ptr<icu::DateFormat> made(
            icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, locale()));
        if (!made) {
            UErrorCode status = U_ZERO_ERROR;
            made = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString(u"HH:mm"),
                                                           icu::Locale::getRoot(), status);
        }
        made->setTimeZone(zone());
        if (const auto* simple = dynamic_cast<const icu::SimpleDateFormat*>(made.get())) {
            icu::UnicodeString pattern;
            m_impl->shortTimeShareable = showsTimeOfDayOnly(simple->toPattern(pattern));
        }
        format = std::move(made);
    }
    icu::UnicodeString text;
    (*format)->format(date, text);
    return text;
}

icu::UnicodeString Calendar::formattedWeekday(double date) const {
    const std::lock_guard lock(m_impl->formatting);
    auto& format = m_impl->weekday;
    if (!format) {
        UErrorCode status = U_ZERO_ERROR;
        auto made =
            std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString(u"EEE"), locale(), status);
        if (U_FAILURE(status))
            made.reset();
        else
            made->setTimeZone(zone());
        format = std::move(made);
    }
    icu::UnicodeString text;
    if (*format)
        (*format)->format(date, text);
    return text;
}

std::optional<ClockTextsKey> Calendar::clockTextsKey() const {
    return key(false);
}

std::optional<ClockTextsKey> Calendar::key(bool mapped) const {
    const icu::Locale& formattedIn = locale();
    const icu::TimeZone& in = zone();
    const std::lock_guard lock(m_impl->formatting);
    auto& key = m_impl->keys[mapped ? 1 : 0];
    if (!key) {
        key.emplace();
        const auto dataFile =
            icuDataFile(mapped ? DataFileSeen::mapped : DataFileSeen::atLoadedPath);
        if (dataFile) {
            UVersionInfo version;
            u_getVersion(version);
            char versionText[U_MAX_VERSION_STRING_LENGTH];
            u_versionToString(version, versionText);
            icu::UnicodeString zoneId;
            in.getID(zoneId);
            *key = ClockTextsKey{.icu = "ICU " + std::string(versionText) + ", data " + *dataFile +
                                        (*u_getDataDirectory() != '\0'
                                             ? ", directory " + std::string(u_getDataDirectory())
                                             : std::string()),
                                 .locale = formattedIn.getName(),
                                 .fallbackLocale = uloc_getDefault(),
                                 .zone = toUtf8(zoneId)};
        }
    }
    return *key;
}

std::optional<ClockTexts> Calendar::clockTexts(const std::vector<TimePoint>& instants) const {
    ClockTexts texts;
    for (const TimePoint instant : instants) {
        const TimePoint at = wholeSeconds(instant);
        const double date = unixSeconds(at) * 1000.0;
        int32_t raw = 0;
        int32_t dst = 0;
        UErrorCode status = U_ZERO_ERROR;
        zone().getOffset(date, false, raw, dst, status);
        if (U_FAILURE(status))
            return std::nullopt;
        if (texts.find(at, raw + dst))
            continue;
        texts.times.push_back(ClockText{.at = at,
                                        .offset = raw + dst,
                                        .time = toUtf8(formattedShortTime(date)),
                                        .weekday = toUtf8(formattedWeekday(date))});
    }
    if (texts.times.empty())
        return std::nullopt;
    {
        const std::lock_guard lock(m_impl->formatting);
        if (!m_impl->shortTimeShareable)
            return std::nullopt;
    }
    auto key = this->key(true);
    if (!key)
        return std::nullopt;
    texts.key = std::move(*key);
    if (!texts.isValid())
        return std::nullopt;
    return texts;
}

Calendar Calendar::knowing(ClockTexts texts) const {
    Calendar copy = *this;
    copy.m_known = std::make_shared<const ClockTexts>(std::move(texts));
    return copy;
}

const ClockText* Calendar::knownText(double date) const {
    if (!m_known)
        return nullptr;
    const auto own = key(false);
    if (!own || *own != m_known->key)
        return nullptr;
    int32_t raw = 0;
    int32_t dst = 0;
    UErrorCode status = U_ZERO_ERROR;
    zone().getOffset(date, false, raw, dst, status);
    if (U_FAILURE(status))
        return nullptr;
    return m_known->find(fromUnixSeconds(date / 1000.0), raw + dst);
}

std::unique_ptr<icu::Calendar> Calendar::gregorian() const {
    std::call_once(m_impl->makingGregorian, [this] {
        UErrorCode status = U_ZERO_ERROR;
        auto made = std::make_unique<icu::GregorianCalendar>(zone(), status);
        if (U_SUCCESS(status))
            m_impl->gregorian = std::move(made);
    });
    if (!m_impl->gregorian)
        return nullptr;
    return std::unique_ptr<icu::Calendar>(m_impl->gregorian->clone());
}

}  // namespace noxa
