// Nocturo's entry point: builds the Linux platform, wires the keep-awake controller to it and
// runs the Qt event loop.
//
//   Nocturo                     the tray app on a desktop; headless without a display
//   Nocturo --headless          serve agents through the mailbox, log to standard error
//   Nocturo --preview [NAME]    show the panel in a window in a chosen state, serving nothing
//           [--offscreen] [--snapshot PATH]
//   Nocturo --version | --help
//
// SIGINT, SIGTERM and SIGHUP end the session ("quit") and exit with 0. One copy serves a
// mailbox: a second desktop launch shows the first one's panel; any other second copy says so
// and exits with 1.
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDBusConnection>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "AgentConnector.h"
#include "AgentsModel.h"
#include "AppBus.h"
#include "AwakeController.h"
#include "Calendar.h"
#include "ConnectWindow.h"
#include "FakeNotificationCenter.h"
#include "FakePowerManager.h"
#include "FakeScreenState.h"
#include "FreedesktopNotifications.h"
#include "InotifyDirectoryWatcher.h"
#include "JournalLog.h"
#include "LinuxLidSensor.h"
#include "LinuxOtherHolds.h"
#include "LinuxPowerManager.h"
#include "LinuxScreenState.h"
#include "LogindWorkspace.h"
#include "Mailbox.h"
#include "PanelView.h"
#include "PreviewScenario.h"
#include "PreviewWindow.h"
#include "QSettingsDefaults.h"
#include "QtRunLoop.h"
#include "QuitSignals.h"
#include "StderrLog.h"
#include "SystemTimeZoneWatch.h"
#include "TrayApp.h"
#include "XdgAutostart.h"
#if NOCTURO_SELF_UPDATE
#include "ManifestSignature.h"
#include "QtHttpClient.h"
#include "QtProcesses.h"
#include "TrustedSigningKey.h"
#include "Updater.h"
#endif

namespace {

constexpr const char* usage =
    "usage: Nocturo [--headless]\n"
    "       Nocturo --preview [on|screen|forever|screen-forever|update|off] [--offscreen]\n"
    "               [--snapshot PATH]\n"
    "       Nocturo --version | --help\n"
    "\n"
    "Keeps this computer awake while your agents work. Without --headless it runs in the tray\n"
    "on a desktop (and headless when there is no display); agents use the noxa helper.\n";

struct Options {
    bool headless = false;
    bool preview = false;
    std::string scenario = "off";
    bool offscreen = false;
    std::optional<std::string> snapshot;
};

bool hasDisplay() {
    for (const char* name : {"WAYLAND_DISPLAY", "DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && value[0] != '\0')
            return true;
    }
    return false;
}

bool isSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0';
}

// A headless copy runs in a terminal or under a supervisor that keeps its standard error; the
// desktop app has neither when the session starts it, so its lines go to the journal.
std::unique_ptr<nocturo::Log> makeLog(bool headless) {
    if (headless)
        return std::make_unique<nocturo::StderrLog>();
    auto journal = std::make_unique<nocturo::JournalLog>(noxa::Mailbox::bundleIdentifier);
    if (journal->usesJournal())
        std::fputs("Nocturo: logging to the journal (journalctl -t Nocturo).\n", stderr);
    return journal;
}

// The bundle this executable sits in, through any symbolic links; empty when it is not in one.
std::string bundlePath() {
    std::error_code error;
    const std::filesystem::path executable =
        std::filesystem::canonical(QCoreApplication::applicationFilePath().toStdString(), error);
    if (error)
        return {};
    return nocturo::XdgAutostart::bundleOfExecutable(executable.string());
}

#if NOCTURO_SELF_UPDATE
// The part of the environment the updater reads.
noxa::UpdateFeed::Environment updateEnvironment() {
    noxa::UpdateFeed::Environment environment;
    if (const char* url = std::getenv(noxa::UpdateFeed::environmentKey))
        environment.emplace(noxa::UpdateFeed::environmentKey, url);
    return environment;
}
#endif

// Everything after the program's name; gives an exit status when the app should not run.
std::optional<int> parse(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--version") {
            std::printf("Nocturo %s\n", NOCTURO_VERSION);
            return 0;
        }
        if (argument == "--help" || argument == "-h") {
            std::fputs(usage, stdout);
            return 0;
        }
        if (argument == "--headless") {
            options.headless = true;
        } else if (argument == "--preview") {
            options.preview = true;
            if (i + 1 < argc)
                options.scenario = argv[++i];
        } else if (argument == "--offscreen") {
            options.offscreen = true;
        } else if (argument == "--snapshot") {
            // Without a path there is no snapshot.
            if (i + 1 < argc)
                options.snapshot = argv[++i];
        } else {
            std::fprintf(stderr, "Nocturo: unknown argument %s\n%s", argv[i], usage);
            return 2;
        }
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    // As given, before Qt takes its own options out of argv: a restart after an update gets them.
    [[maybe_unused]] const std::vector<std::string> arguments(argv + 1, argv + argc);
    Options options;
    if (auto status = parse(argc, argv, options))
        return *status;

    bool desktop = options.preview || !options.headless;
    const bool noDisplay = desktop && !options.preview && !hasDisplay();
    if (noDisplay)
        desktop = false;
    // A Wayland client cannot place its own windows; XWayland lets the panel open where the
    // placement says. A platform the user chose stays.
    if (desktop && isSet("WAYLAND_DISPLAY") && isSet("DISPLAY") && !isSet("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);

    std::unique_ptr<QCoreApplication> app;
    if (desktop)
        app = std::make_unique<QApplication>(argc, argv);
    else
        app = std::make_unique<QCoreApplication>(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Nocturo"));
    QCoreApplication::setApplicationVersion(QStringLiteral(NOCTURO_VERSION));
    if (desktop) {
        QApplication::setQuitOnLastWindowClosed(false);
        // Lets compositors match our windows with the installed desktop entry.
        QGuiApplication::setDesktopFileName(QStringLiteral("app.nocturo.Nocturo"));
    }

    const QDBusConnection sessionBus = QDBusConnection::sessionBus();
    // One desktop app per user: a second launch shows the first one's panel.
    std::unique_ptr<nocturo::TrayApp> tray;
    nocturo::AppBus appBus(sessionBus, [&tray] {
        if (tray)
            tray->showPanel();
    });
    if (desktop && !options.preview && appBus.claim() == nocturo::AppBus::Claim::taken) {
        if (nocturo::AppBus::askToShowPanel(sessionBus))
            return 0;
        std::fputs("Nocturo: another copy is starting; try again in a moment.\n", stderr);
        return 1;
    }

    // Before any service starts, so that a second copy touches nothing of the first one's and
    // says only that. A preview serves nothing and takes no lock.
    const noxa::Mailbox mailbox = noxa::Mailbox::live();
    std::optional<noxa::MailboxLock> servingLock;
    if (!options.preview) {
        noxa::MailboxLockResult lock = mailbox.lockServing();
        if (!lock && lock.error().kind() == noxa::MailboxError::Kind::alreadyServed) {
            std::fprintf(stderr, "Nocturo: another copy is already running for %s.\n",
                         mailbox.directory().c_str());
            return 1;
        }
        // Any other problem with the folder is logged by the mailbox server, which keeps trying.
        if (lock)
            servingLock = std::move(lock).value();
    }

    // Said once this copy is the one that serves.
    if (noDisplay)
        std::fputs("Nocturo: no display found; running headless.\n", stderr);

    // First in, last out: a second signal during shutdown still only asks to quit.
    nocturo::QuitSignals quitSignals([] { QCoreApplication::quit(); });

    const std::unique_ptr<nocturo::Log> log = makeLog(options.headless || options.preview);
    const QDBusConnection systemBus = QDBusConnection::systemBus();
    if (!options.preview && !systemBus.isConnected() && !sessionBus.isConnected()) {
        // Said once at start, so that the refusals that follow have an obvious cause.
        log->write("power", nocturo::LogLevel::error,
                   "No D-Bus system or session bus: this machine can't be kept awake, and "
                   "requests will be answered that way.");
    }
    nocturo::QtRunLoop loop;
    // A preview shows states without holding the machine awake or posting anything.
    std::unique_ptr<nocturo::PowerManager> power;
    std::unique_ptr<nocturo::ScreenState> screen;
    std::unique_ptr<nocturo::NotificationCenter> notifications;
    if (options.preview) {
        power = std::make_unique<nocturo::FakePowerManager>();
        screen = std::make_unique<nocturo::FakeScreenState>();
        notifications = std::make_unique<nocturo::FakeNotificationCenter>();
    } else {
        power = std::make_unique<nocturo::LinuxPowerManager>(systemBus, sessionBus, loop, *log);
        screen = std::make_unique<nocturo::LinuxScreenState>(systemBus, sessionBus);
        notifications = std::make_unique<nocturo::FreedesktopNotifications>(sessionBus);
    }
    nocturo::LinuxLidSensor lid(systemBus, sessionBus);
    nocturo::XdgAutostart loginItems(
        nocturo::XdgAutostart::configHome(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME")),
        bundlePath());
    nocturo::LogindWorkspace workspace(systemBus);
    // Read-only, so a preview lists them too.
    nocturo::LinuxOtherHolds otherHolds(systemBus, sessionBus, loop);
    nocturo::QSettingsDefaults defaults(nocturo::QSettingsDefaults::defaultPath());
    nocturo::InotifyDirectoryWatcher watcher;
    const auto pid = static_cast<std::int32_t>(::getpid());
#if NOCTURO_SELF_UPDATE
    nocturo::QtHttpClient http;
    nocturo::ManifestSignature signature(nocturo::trustedSigningKey);
    nocturo::QtProcesses processes;
    // The restarted copy gets this one's arguments, so a headless copy comes back headless.
    nocturo::Updater updater(
        nocturo::UpdaterServices{.runLoop = loop,
                                 .http = http,
                                 .signature = signature,
                                 .defaults = defaults,
                                 .processes = processes,
                                 .log = *log},
        nocturo::Updater::settingsFor(bundlePath(), updateEnvironment(), pid, arguments));
    nocturo::UpdateService* const updates = &updater;
#else
    nocturo::UpdateService* const updates = nullptr;
#endif
    // Agents are connected to the helper of this bundle; outside a bundle there is none to name.
    std::optional<noxa::AgentConnector> agentConnector;
    if (const std::string bundle = bundlePath(); !bundle.empty())
        agentConnector = noxa::AgentConnector::live(nocturo::AgentsModel::helperPathIn(bundle));

    nocturo::AwakeController controller(
        nocturo::ControllerServices{.runLoop = loop,
                                    .power = *power,
                                    .screen = *screen,
                                    .lidSensor = lid,
                                    .notifications = *notifications,
                                    .loginItems = loginItems,
                                    .workspace = workspace,
                                    .defaults = defaults,
                                    .directoryWatcher = watcher,
                                    .log = *log,
                                    .mailbox = mailbox,
                                    .calendar = noxa::Calendar::current(),
                                    .pid = pid,
                                    .updater = updates,
                                    .agentConnector = std::move(agentConnector),
                                    .mailboxLock = std::move(servingLock),
                                    .otherHolds = &otherHolds});

    if (options.preview) {
        controller.start(false);
        nocturo::Theme theme;
        nocturo::PanelModel model(controller, loop, defaults);
        nocturo::PanelView view(model, theme);
        nocturo::PreviewScenario::apply(options.scenario, controller, updates);
        // The panel as it opens: with what else keeps the computer awake.
        controller.refreshOtherHolds();
        nocturo::PreviewWindow::Options shown{.offscreen = options.offscreen, .snapshotPath = {}};
        if (options.snapshot)
            shown.snapshotPath = QString::fromStdString(*options.snapshot);
        nocturo::PreviewWindow window(view, theme, shown);
        auto redraw = model.observe([&view] { view.render(); });
        window.present();
        const int status = app->exec();
        controller.stop("quit", false);
        return status;
    }

    std::unique_ptr<nocturo::ConnectWindow> connectWindow;
    controller.setHooks({.openAgents =
                             [&connectWindow] {
                                 if (connectWindow)
                                     connectWindow->show(true);
                             },
                         // A copy that another one has pushed out of the mailbox has nothing
                         // left to do.
                         .mailboxLost = [] { QCoreApplication::exit(1); }});
    // Headlines and typed times follow the machine's time zone when it changes.
    nocturo::SystemTimeZoneWatch timeZone(systemBus, watcher,
                                          [&controller](const std::string& zone) {
                                              controller.setCalendar(noxa::Calendar::current(zone));
                                          });
    controller.start(true);
    if (desktop) {
        tray = std::make_unique<nocturo::TrayApp>(controller, loop, defaults, sessionBus);
        QObject::connect(tray.get(), &nocturo::TrayApp::quitRequested, app.get(),
                         &QCoreApplication::quit, Qt::QueuedConnection);
        tray->start();
        connectWindow =
            std::make_unique<nocturo::ConnectWindow>(controller, defaults, tray->theme());
        connectWindow->launched();
    } else if (nocturo::AgentsModel* agents = controller.agents()) {
        // Headless: the same quiet repair, and no window to offer.
        agents->repairMovedConnections();
    }
    const int status = app->exec();
    // The state file then says that nothing runs.
    controller.stop("quit", false);
    tray.reset();
    return status;
}
