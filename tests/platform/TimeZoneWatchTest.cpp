// SystemTimeZoneWatch against a timedated mock on the private system bus and a localtime link
// in a temporary folder.
#include "platform/linux/SystemTimeZoneWatch.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/qt/InotifyDirectoryWatcher.h"
#include "tests/platform/DbusMock.h"
#include "tests/platform/EventLoop.h"
#include "tests/platform/PrivateBuses.h"
#include "tests/platform/TempFolder.h"

namespace nocturo {
namespace {

namespace fs = std::filesystem;

// Tests change the link or the mock, then spin the event loop with runUntil until m_reported holds
// what the watch passed to its callback.
class SystemTimeZoneWatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(onPrivateBuses()) << privateBusesHint;
        ASSERT_FALSE(m_folder.path().empty());
        m_localtime = m_folder.path() + "/localtime";
    }

    // Points the link at `target` the way timedatectl does: a new link renamed over the old.
    void link(const std::string& target) {
        // create_symlink fails on a name that is taken, so the new link gets its own name first.
        // The rename then replaces m_localtime without a moment in which it is missing.
        const std::string fresh = m_folder.path() + "/.localtime.new";
        fs::create_symlink(target, fresh);
        fs::rename(fresh, m_localtime);
    }

    // The callback captures this fixture, so the watch must not outlive it; the tests keep it in a
    // local variable.
    std::unique_ptr<SystemTimeZoneWatch> watch() {
        return std::make_unique<SystemTimeZoneWatch>(
            QDBusConnection::systemBus(), m_watcher,
            [this](const std::string& zone) { m_reported.push_back(zone); }, m_localtime);
    }

    TempFolder m_folder;
    std::string m_localtime;
    InotifyDirectoryWatcher m_watcher;
    std::vector<std::string> m_reported;
};

TEST_F(SystemTimeZoneWatchTest, NamesTheZoneALinkPointsInto) {
    struct Case {
        const char* label;
        const char* target;  // null: a plain file
        const char* zone;
    };
    // The zone must come from the text of the link: create_symlink doesn't need its target to
    // exist, and the relative one doesn't lead to the system's zone folder from here. The posix/
    // and right/ prefixes are not part of the name.
    const Case cases[] = {
        {"relative", "../usr/share/zoneinfo/Europe/Berlin", "Europe/Berlin"},
        {"absolute", "/usr/share/zoneinfo/America/Argentina/Buenos_Aires",
         "America/Argentina/Buenos_Aires"},
        {"posix variant", "/usr/share/zoneinfo/posix/Asia/Tokyo", "Asia/Tokyo"},
        {"leap-second variant", "/usr/share/zoneinfo/right/UTC", "UTC"},
        {"elsewhere", "/opt/zones/Berlin", ""},
        {"plain file", nullptr, ""},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.label);
        // Clears the previous row's file, since create_symlink won't replace one. On the first row
        // there is nothing to remove, which is no error.
        fs::remove(m_localtime);
        if (row.target != nullptr)
            fs::create_symlink(row.target, m_localtime);
        else
            std::ofstream(m_localtime) << "TZif";
        EXPECT_EQ(SystemTimeZoneWatch::zoneOfLink(m_localtime), row.zone);
    }
    fs::remove(m_localtime);
    EXPECT_EQ(SystemTimeZoneWatch::zoneOfLink(m_localtime), "");
}

TEST_F(SystemTimeZoneWatchTest, ReportsEachNewZoneOfTheLinkOnce) {
    link("/usr/share/zoneinfo/Europe/Berlin");
    const auto zone = watch();
    // The zone found at the start is readable at once but is not reported: the list compared at
    // the end doesn't contain it.
    EXPECT_EQ(zone->zone(), "Europe/Berlin");

    link("/usr/share/zoneinfo/Asia/Tokyo");
    EXPECT_TRUE(runUntil([&] { return !m_reported.empty(); }));
    // Another file of the folder, and the same zone linked again, change nothing.
    std::ofstream(m_folder.path() + "/hostname") << "machine\n";
    link("/usr/share/zoneinfo/Asia/Tokyo");
    // Chicago also marks the end of the wait: a wrong report for the hostname file or the repeated
    // Tokyo would come before it and spoil the comparison below.
    link("/usr/share/zoneinfo/America/Chicago");
    EXPECT_TRUE(runUntil([&] { return m_reported.size() == 2; }));
    EXPECT_EQ(m_reported, (std::vector<std::string>{"Asia/Tokyo", "America/Chicago"}));
}

TEST_F(SystemTimeZoneWatchTest, AReplacedZoneFileWithoutANameIsReported) {
    std::ofstream(m_localtime) << "TZif one";
    const auto zone = watch();
    EXPECT_EQ(zone->zone(), "");

    const std::string fresh = m_folder.path() + "/.localtime.new";
    std::ofstream(fresh) << "TZif two, longer";
    fs::rename(fresh, m_localtime);
    // The name is empty before and after, so comparing names alone would miss this change; the
    // replaced file itself has to count.
    EXPECT_TRUE(runUntil([&] { return m_reported == std::vector<std::string>{""}; }));
}

TEST_F(SystemTimeZoneWatchTest, FollowsTimedatedsTimezone) {
    // The mock starts with the same zone as the link, so neither source gives the watch a change
    // to report at first.
    auto started = DbusMock::fromTemplate(DbusMock::Bus::system, "timedated",
                                          R"({"Timezone": "Europe/Berlin"})");
    ASSERT_TRUE(started) << started.error();
    const auto timedated = std::move(started).value();
    link("/usr/share/zoneinfo/Europe/Berlin");
    const auto zone = watch();

    // Tokyo is set twice but may be reported once: three calls, two reports.
    for (const char* next : {"Asia/Tokyo", "Asia/Tokyo", "America/Chicago"}) {
        const QDBusMessage set =
            timedated->call("org.freedesktop.timedate1", "SetTimezone", {QString(next), false});
        ASSERT_EQ(set.type(), QDBusMessage::ReplyMessage) << set.errorMessage().toStdString();
    }
    EXPECT_TRUE(runUntil([&] { return m_reported.size() == 2; }));
    EXPECT_EQ(m_reported, (std::vector<std::string>{"Asia/Tokyo", "America/Chicago"}));
    // The link still points to Berlin here, so timedated's answer takes precedence over it.
    EXPECT_EQ(zone->zone(), "America/Chicago");
}

}  // namespace
}  // namespace nocturo
