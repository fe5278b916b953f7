/*
 * Follows the system's time zone through timedated's signal and through the folder of the
 * localtime link. Both lead to report(), which compares with m_zone and m_stamp, so when both tell
 * of the same named zone, the second finds nothing new. The constructor reads the starting values
 * before it listens, so the zone at startup is not reported as a change.
 */
#include "platform/linux/SystemTimeZoneWatch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <utility>

#include "platform/linux/DBusQuery.h"

namespace nocturo {

namespace {

const QString kTimedated = QStringLiteral("org.freedesktop.timedate1");

}  // namespace

SystemTimeZoneWatch::SystemTimeZoneWatch(QDBusConnection systemBus, DirectoryWatcher& watcher,
                                         std::function<void(const std::string& zone)> changed,
                                         std::string localtime)
    : m_watcher(watcher), m_changed(std::move(changed)), m_localtime(std::move(localtime)) {
    m_zone = zoneOfLink(m_localtime);
    m_stamp = stampOf();
    watchFolder();
    m_timedated = std::make_unique<DBusSignalSubscription>(
        std::move(systemBus),
        DBusSignalMatch{kTimedated,
                        QStringLiteral("/org/freedesktop/timedate1"),
                        QStringLiteral("org.freedesktop.DBus.Properties"),
                        QStringLiteral("PropertiesChanged"),
                        {kTimedated}},
        [this](const QDBusMessage& signal) {
            const auto change = PropertiesChange::read(signal, kTimedated);
            if (!change)
                return;
            const auto zone =
                DBusQuery::exactly<QString>(change->changed.value(QStringLiteral("Timezone")));
            // The signal's own value is used when it carries one; if the property was only
            // invalidated, the link is read instead.
            if (zone && !zone->isEmpty())
                report(zone->toStdString(), stampOf());
            else if (change->invalidated.contains(QStringLiteral("Timezone")))
                look();
        });
}

std::string SystemTimeZoneWatch::zoneOfLink(const std::string& path) {
    std::error_code error;
    // Reads one link without following further ones; a plain or absent file sets the error and
    // gives an empty zone.
    const std::filesystem::path target = std::filesystem::read_symlink(path, error);
    if (error)
        return {};
    const std::string text = target.lexically_normal().string();
    const std::string marker = "zoneinfo/";
    const auto at = text.rfind(marker);
    if (at == std::string::npos)
        return {};
    // For "/usr/share/zoneinfo/right/Europe/Berlin" this leaves "right/Europe/Berlin", and the
    // loop cuts it to "Europe/Berlin".
    std::string zone = text.substr(at + marker.size());
    // The zoneinfo folder's variants with and without leap seconds name the same zones.
    for (const char* variant : {"posix/", "right/"}) {
        if (zone.rfind(variant, 0) == 0)
            zone.erase(0, std::char_traits<char>::length(variant));
    }
    return zone;
}

void SystemTimeZoneWatch::look() {
    report(zoneOfLink(m_localtime), stampOf());
}

void SystemTimeZoneWatch::report(std::string zone, Stamp stamp) {
    // A zone file without a name counts as changed when it was replaced or written.
    const bool changed = zone != m_zone || (zone.empty() && stamp != m_stamp);
    m_stamp = stamp;
    if (!changed)
        return;
    m_zone = std::move(zone);
    // A copy, so that the callback may do anything with this object.
    const auto callback = m_changed;
    const std::string now = m_zone;
    callback(now);
}

SystemTimeZoneWatch::Stamp SystemTimeZoneWatch::stampOf() const {
    struct stat info {};
    // stat() follows the link, so the stamp describes the zone file itself. A failure gives the
    // all-zero stamp.
    if (::stat(m_localtime.c_str(), &info) != 0)
        return {};
    return {info.st_ino, info.st_mtime, info.st_size};
}

void SystemTimeZoneWatch::watchFolder() {
    // The folder is watched because replacing the link creates a new entry in it.
    const std::string folder = std::filesystem::path(m_localtime).parent_path().string();
    m_folderWatch = m_watcher.watch(folder, [this] {
        // A folder that went away is watched anew if it is back.
        if (m_folderWatch && !m_folderWatch->isLive())
            watchFolder();
        look();
    });
}

}  // namespace nocturo
