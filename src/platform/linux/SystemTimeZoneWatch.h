// Tells when the system's time zone changes while the app runs: timedated's Timezone property
// on the system bus, and the /etc/localtime link, which an administrator may also change by
// hand. Each change is reported once, on the main thread, with the zone's IANA id; the id is
// empty when /etc/localtime is no link into a zoneinfo folder (a copied zone file, which is then
// reported whenever it is replaced).
//
//   SystemTimeZoneWatch zone(QDBusConnection::systemBus(), directoryWatcher,
//                            [&](const std::string& id) {
//                                keeper.setCalendar(noxa::Calendar::current(id));
//                            });
#pragma once

#include <sys/types.h>

#include <ctime>
#include <functional>
#include <memory>
#include <string>

#include <QDBusConnection>

#include "engine/platform/DirectoryWatcher.h"
#include "platform/linux/DBusSignalSubscription.h"

namespace nocturo {

class SystemTimeZoneWatch final {
public:
    // Where the system's zone is linked.
    static constexpr const char* kLocaltime = "/etc/localtime";

    // Listens to timedated on `systemBus` and watches the folder of `localtime` through
    // `watcher` (which must outlive this object); calls `changed` with each new zone.
    SystemTimeZoneWatch(QDBusConnection systemBus, DirectoryWatcher& watcher,
                        std::function<void(const std::string& zone)> changed,
                        std::string localtime = kLocaltime);

    SystemTimeZoneWatch(const SystemTimeZoneWatch&) = delete;
    SystemTimeZoneWatch& operator=(const SystemTimeZoneWatch&) = delete;

    // The zone last seen: "" until one is known or when it has no name.
    [[nodiscard]] const std::string& zone() const { return m_zone; }

    // The zone the link at `path` names: "Europe/Berlin" for a link to
    // "../usr/share/zoneinfo/Europe/Berlin" (or ".../zoneinfo/posix/Europe/Berlin"); empty when
    // `path` is no link into a zoneinfo folder.
    static std::string zoneOfLink(const std::string& path);

private:
    // What identifies the file at the path, so that a replaced zone file is noticed.
    struct Stamp {
        ino_t inode = 0;
        std::time_t modified = 0;
        off_t size = 0;
        bool operator==(const Stamp&) const = default;
    };

    void look();
    void report(std::string zone, Stamp stamp);
    [[nodiscard]] Stamp stampOf() const;
    void watchFolder();

    DirectoryWatcher& m_watcher;
    std::function<void(const std::string& zone)> m_changed;
    std::string m_localtime;
    std::string m_zone;
    Stamp m_stamp;
    std::unique_ptr<DirectoryWatch> m_folderWatch;
    std::unique_ptr<DBusSignalSubscription> m_timedated;
};

}  // namespace nocturo
