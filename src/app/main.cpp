// Nocturo's entry point: builds the Linux platform, wires the keep-awake controller to it and
// runs the Qt event loop.
//
//   Nocturo --headless     serve agents through the mailbox, log to standard error
//   Nocturo --version      print the version
//
// The tray interface is not part of this build, so without --headless the app also runs
// headless, and says so. SIGINT and SIGTERM end the session ("quit") and exit with 0.
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "AwakeController.h"
#include "Calendar.h"
#include "InotifyDirectoryWatcher.h"
#include "LinuxPowerManager.h"
#include "Mailbox.h"
#include "QSettingsDefaults.h"
#include "QtRunLoop.h"
#include "QuitSignals.h"
#include "Standins.h"
#include "StderrLog.h"

namespace {

constexpr const char* usage = "usage: Nocturo [--headless | --version]\n";

bool hasDisplay() {
    for (const char* name : {"WAYLAND_DISPLAY", "DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && value[0] != '\0')
            return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    bool headless = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--version") {
            std::printf("Nocturo %s\n", NOCTURO_VERSION);
            return 0;
        }
        if (argument == "--headless") {
            headless = true;
            continue;
        }
        std::fprintf(stderr, "Nocturo: unknown argument %s\n%s", argv[i], usage);
        return 2;
    }
    if (!headless) {
        std::fputs(hasDisplay()
                       ? "Nocturo: the tray interface is not in this build; running headless.\n"
                       : "Nocturo: no display found; running headless.\n",
                   stderr);
    }

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Nocturo"));
    QCoreApplication::setApplicationVersion(QStringLiteral(NOCTURO_VERSION));
    // First in, last out: a second signal during shutdown still only asks to quit.
    nocturo::QuitSignals quitSignals([] { QCoreApplication::quit(); });

    nocturo::StderrLog log;
    nocturo::QtRunLoop loop;
    nocturo::LinuxPowerManager power(QDBusConnection::systemBus(), QDBusConnection::sessionBus(),
                                     loop, log);
    nocturo::StandinScreenState screen;
    nocturo::StandinLidSensor lid;
    nocturo::StandinNotificationCenter notifications;
    nocturo::StandinLoginItems loginItems;
    nocturo::StandinWorkspace workspace;
    nocturo::QSettingsDefaults defaults(nocturo::QSettingsDefaults::defaultPath());
    nocturo::InotifyDirectoryWatcher watcher;

    nocturo::AwakeController controller(
        nocturo::ControllerServices{.runLoop = loop,
                                    .power = power,
                                    .screen = screen,
                                    .lidSensor = lid,
                                    .notifications = notifications,
                                    .loginItems = loginItems,
                                    .workspace = workspace,
                                    .defaults = defaults,
                                    .directoryWatcher = watcher,
                                    .log = log,
                                    .mailbox = noxa::Mailbox::live(),
                                    .calendar = noxa::Calendar::current(),
                                    .pid = static_cast<std::int32_t>(::getpid())});
    controller.start(true);
    app.exec();
    // The state file then says that nothing runs.
    controller.stop("quit", false);
    return 0;
}
