// Nocturo's entry point: builds the Linux platform, wires the session keeper, the agents'
// requests, the login item, the agents model and the update steps to it and runs the Qt event
// loop.
//
//   Nocturo                     the tray app on a desktop; headless without a display
//   Nocturo --headless          serve agents through the mailbox, log to standard error
//   Nocturo --preview [NAME]    show the panel in a window in a chosen state, serving nothing
//           [--dark | --light] [--offscreen] [--snapshot PATH]
//   Nocturo --install-login-item    open this copy at login (scripts/install asks it), exit
//   Nocturo --version | --help
//
// SIGINT, SIGTERM and SIGHUP end the session ("quit") and exit with 0. One copy serves a
// mailbox: a second desktop launch shows the first one's panel; any other second copy says so
// and exits with 1.
#include <signal.h>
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

#include "app/AppBus.h"
#include "app/QuitSignals.h"
#include "app/StatusNotifierTrayHost.h"
#include "core/AgentConnector.h"
#include "core/Calendar.h"
#include "core/Mailbox.h"
#include "core/Timings.h"
#include "engine/AgentRequests.h"
#include "engine/AgentsModel.h"
#include "engine/LoginItemModel.h"
#include "engine/Notifier.h"
#include "engine/PreviewScenario.h"
#include "engine/SessionKeeper.h"
#include "engine/TrayColors.h"
#include "engine/UpdateFlow.h"
#include "engine/UpdateFlowHooks.h"
#include "engine/platform/DesktopAppearance.h"
#include "platform/fake/FakeNotificationCenter.h"
#include "platform/fake/FakePowerManager.h"
#include "platform/fake/FakeScreenState.h"
#include "platform/linux/FreedesktopNotifications.h"
#include "platform/linux/JournalLog.h"
#include "platform/linux/LinuxDesktopAppearance.h"
#include "platform/linux/LinuxLidSensor.h"
#include "platform/linux/LinuxOtherHolds.h"
#include "platform/linux/LinuxPowerManager.h"
#include "platform/linux/LinuxScreenState.h"
#include "platform/linux/LogindWorkspace.h"
#include "platform/linux/SessionBus.h"
#include "platform/linux/StatusNotifierItem.h"
#include "platform/linux/SystemTimeZoneWatch.h"
#include "platform/linux/X11Compositing.h"
#include "platform/linux/XdgAutostart.h"
#include "platform/qt/InotifyDirectoryWatcher.h"
#include "platform/qt/QSettingsDefaults.h"
#include "platform/qt/QtRunLoop.h"
#include "platform/qt/StderrLog.h"
#include "ui/ConnectWindow.h"
#include "ui/PanelView.h"
#include "ui/PreviewWindow.h"
#include "ui/SystemTrayHost.h"
#include "ui/TrayApp.h"
#if NOCTURO_SELF_UPDATE
#include "TrustedSigningKey.h"
#include "engine/Updater.h"
#include "platform/linux/LinuxBundleSwap.h"
#include "platform/linux/LinuxRelauncher.h"
#include "platform/linux/ManifestSignature.h"
#include "platform/qt/QtHttpClient.h"
#include "platform/qt/QtProcesses.h"
#endif

namespace {

constexpr const char* usage =
    "usage: Nocturo [--headless]\n"
    "       Nocturo --preview [on|screen|forever|screen-forever|update|off] [--dark | --light]\n"
    "               [--offscreen] [--snapshot PATH]\n"
    "       Nocturo --install-login-item\n"
    "       Nocturo --version | --help\n"
    "\n"
    "Keeps this computer awake while your agents work. Without --headless it runs in the tray\n"
    "on a desktop (and headless when there is no display); agents use the noxa helper.\n"
    "\n"
    "A preview shows the panel in the desktop's colour scheme; --dark or --light picks one.\n"
    "With --offscreen it is drawn but never shown, for --snapshot to write it to PATH as PNG.\n"
    "\n"
    "--install-login-item makes this copy open at login, as the panel's switch does, and exits.\n";

struct Options {
    bool headless = false;
    bool preview = false;
    std::string scenario = "off";
    bool offscreen = false;
    std::optional<bool> dark;  // none: as the desktop says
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
    return std::make_unique<nocturo::JournalLog>(noxa::Mailbox::bundleIdentifier);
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

// Said once at start: what the windows are drawn on, and why where the app chose it.
std::string displayLine(bool onXWayland) {
    const std::string platform = QGuiApplication::platformName().toStdString();
    if (onXWayland) {
        return "Display: " + platform +
               " on XWayland. Wayland and X are both here, and on X the panel opens at the tray "
               "(QT_QPA_PLATFORM=wayland chooses Wayland).";
    }
    if (platform == "wayland") {
        return "Display: wayland. The compositor places windows, so the panel opens in the "
               "middle of the screen.";
    }
    return "Display: " + platform + ".";
}

// Where hosts find the bundle's own icons (the symbolic one among them) when it is not
// installed; empty outside a bundle.
QString iconThemePath() {
    const std::string bundle = bundlePath();
    if (bundle.empty())
        return {};
    const std::filesystem::path icons =
        std::filesystem::path(bundle) / "Contents" / "Resources" / "share" / "icons";
    std::error_code error;
    return std::filesystem::is_directory(icons, error) ? QString::fromStdString(icons.string())
                                                       : QString();
}

// What the desktop says of its colours, read now and followed on `sessionBus`.
std::unique_ptr<nocturo::LinuxDesktopAppearance> makeAppearance(const QDBusConnection& sessionBus) {
    return std::make_unique<nocturo::LinuxDesktopAppearance>(
        sessionBus,
        nocturo::LinuxDesktopAppearance::desktopFrom(std::getenv("XDG_CURRENT_DESKTOP")),
        nocturo::LinuxDesktopAppearance::kdeGlobalsPath(std::getenv("XDG_CONFIG_HOME"),
                                                        std::getenv("HOME")));
}

// The tray item's host: a StatusNotifierItem where a watcher with a host runs, Qt's tray icon on
// other trays, none without a tray. `statusNotifier` is set to the StatusNotifierItem host when
// that is the one, so that a new session-bus connection can be handed to it (rebind).
std::unique_ptr<nocturo::TrayHost> makeTrayHost(const QDBusConnection& sessionBus,
                                                nocturo::Log& log,
                                                nocturo::StatusNotifierTrayHost*& statusNotifier) {
    statusNotifier = nullptr;
    if (sessionBus.isConnected() && nocturo::StatusNotifierItem::watcherAvailable(sessionBus)) {
        auto host =
            std::make_unique<nocturo::StatusNotifierTrayHost>(sessionBus, log, iconThemePath());
        statusNotifier = host.get();
        return host;
    }
    if (nocturo::SystemTrayHost::available())
        return std::make_unique<nocturo::SystemTrayHost>();
    return nullptr;
}

#if NOCTURO_SELF_UPDATE
// The part of the environment the updater reads: the server, and what systemd says of the
// service this process may be the main process of.
noxa::UpdateFeed::Environment updateEnvironment() {
    noxa::UpdateFeed::Environment environment;
    for (const char* key :
         {noxa::UpdateFeed::environmentKey, "INVOCATION_ID", "SYSTEMD_EXEC_PID"}) {
        if (const char* value = std::getenv(key))
            environment.emplace(key, value);
    }
    return environment;
}

#if NOCTURO_TEST_HOOKS
// Stops this process (SIGSTOP) when an update reaches the step named by NOCTURO_TEST_STOP_AT,
// so that a test can kill it there.
nocturo::UpdateInstaller::StepHook testStopHook() {
    const char* wanted = std::getenv("NOCTURO_TEST_STOP_AT");
    if (wanted == nullptr || wanted[0] == '\0')
        return nullptr;
    return [step = std::string(wanted)](std::string_view reached) {
        if (reached == step)
            ::raise(SIGSTOP);
    };
}
#endif
#endif

// --install-login-item: this copy opens at login from now on, through the one writer of that
// entry (the panel's switch uses it too). Says what happened in one line; gives the exit status.
int installLoginItem() {
    std::error_code error;
    const std::filesystem::path executable = std::filesystem::canonical("/proc/self/exe", error);
    const std::string bundle =
        error ? std::string() : nocturo::XdgAutostart::bundleOfExecutable(executable.string());
    nocturo::XdgAutostart login(
        nocturo::XdgAutostart::configHome(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME")),
        bundle);
    if (const auto done = login.registerApp(); !done) {
        std::fprintf(stderr, "Nocturo: %s\n", done.error().c_str());
        return 1;
    }
    std::printf("Nocturo opens at login from %s now.\n", bundle.c_str());
    return 0;
}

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
        if (argument == "--install-login-item")
            return installLoginItem();
        if (argument == "--headless") {
            options.headless = true;
        } else if (argument == "--preview") {
            options.preview = true;
            // The scenario is the next word unless that is an option of its own.
            if (i + 1 < argc && !std::string_view(argv[i + 1]).starts_with("--"))
                options.scenario = argv[++i];
        } else if (argument == "--offscreen") {
            options.offscreen = true;
        } else if (argument == "--dark" || argument == "--light") {
            const bool dark = argument == "--dark";
            if (options.dark && *options.dark != dark) {
                std::fprintf(stderr, "Nocturo: --dark and --light exclude each other\n%s", usage);
                return 2;
            }
            options.dark = dark;
        } else if (argument == "--snapshot") {
            // Without a path there is no snapshot.
            if (i + 1 < argc && !std::string_view(argv[i + 1]).starts_with("--"))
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
    const bool onXWayland =
        desktop && isSet("WAYLAND_DISPLAY") && isSet("DISPLAY") && !isSet("QT_QPA_PLATFORM");
    if (onXWayland)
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
        QGuiApplication::setDesktopFileName(QStringLiteral(NOCTURO_BUNDLE_ID));
    }

    const std::unique_ptr<nocturo::Log> log = makeLog(options.headless || options.preview);
    nocturo::QtRunLoop loop;
    // Ours, so that it can come back when the bus drops it.
    nocturo::SessionBus session(loop, *log);
    const QDBusConnection& sessionBus = session.connection();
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
    if (const auto* journal = dynamic_cast<const nocturo::JournalLog*>(log.get());
        journal && journal->usesJournal())
        std::fputs("Nocturo: logging to the journal (journalctl -t Nocturo).\n", stderr);

    // First in, last out: a second signal during shutdown still only asks to quit.
    nocturo::QuitSignals quitSignals([] { QCoreApplication::quit(); });

    const QDBusConnection systemBus = QDBusConnection::systemBus();
    if (!options.preview && !systemBus.isConnected() && !sessionBus.isConnected()) {
        // Said once at start, so that the refusals that follow have an obvious cause.
        log->write("power", nocturo::LogLevel::error,
                   "No D-Bus system or session bus: this machine can't be kept awake, and "
                   "requests will be answered that way.");
    }
    if (desktop && !options.preview)
        log->write("session", nocturo::LogLevel::info, displayLine(onXWayland));
    // A preview shows states without holding the machine awake or posting anything.
    std::unique_ptr<nocturo::PowerManager> power;
    nocturo::LinuxPowerManager* linuxPower = nullptr;
    std::unique_ptr<nocturo::ScreenState> screen;
    nocturo::LinuxScreenState* linuxScreen = nullptr;
    std::unique_ptr<nocturo::NotificationCenter> notifications;
    nocturo::FreedesktopNotifications* linuxNotifications = nullptr;
    if (options.preview) {
        power = std::make_unique<nocturo::FakePowerManager>();
        screen = std::make_unique<nocturo::FakeScreenState>();
        notifications = std::make_unique<nocturo::FakeNotificationCenter>();
    } else {
        auto backend =
            std::make_unique<nocturo::LinuxPowerManager>(systemBus, sessionBus, loop, *log);
        linuxPower = backend.get();
        power = std::move(backend);
        auto reading = std::make_unique<nocturo::LinuxScreenState>(systemBus, sessionBus);
        linuxScreen = reading.get();
        screen = std::move(reading);
        auto posting = std::make_unique<nocturo::FreedesktopNotifications>(sessionBus);
        linuxNotifications = posting.get();
        notifications = std::move(posting);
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
    // The standard waits; a build with the tests takes shorter ones from NOCTURO_TIMINGS.
    const noxa::Timings timings = noxa::Timings::fromEnvironment();
#if NOCTURO_SELF_UPDATE
    nocturo::QtHttpClient http;
    nocturo::ManifestSignature signature(nocturo::trustedSigningKey);
    nocturo::QtProcesses processes;
    nocturo::LinuxBundleSwap bundleSwap;
    const noxa::UpdateFeed::Environment environment = updateEnvironment();
    // The restarted copy gets this one's arguments, so a headless copy comes back headless.
    nocturo::LinuxRelauncherSettings relaunchSettings = nocturo::LinuxRelauncher::settingsFor(
        bundlePath(), environment, pid, arguments, timings.holdWait);
    nocturo::UpdaterSettings updateSettings =
        nocturo::Updater::settingsFor(bundlePath(), environment);
#if NOCTURO_TEST_HOOKS
    updateSettings.onStep = testStopHook();
    relaunchSettings.onStep = updateSettings.onStep;
#endif
    nocturo::LinuxRelauncher relauncher(loop, processes, *log, std::move(relaunchSettings));
    nocturo::Updater updater(nocturo::UpdaterServices{.runLoop = loop,
                                                      .http = http,
                                                      .signature = signature,
                                                      .swap = bundleSwap,
                                                      .relauncher = relauncher,
                                                      .defaults = defaults,
                                                      .log = *log},
                             std::move(updateSettings));
    nocturo::UpdateService* const updates = &updater;
#else
    nocturo::UpdateService* const updates = nullptr;
#endif
    // Agents are connected to the helper of this bundle; outside a bundle there is none to name.
    std::optional<noxa::AgentConnector> agentConnector;
    if (const std::string bundle = bundlePath(); !bundle.empty())
        agentConnector =
            noxa::AgentConnector::live(nocturo::AgentsModel::helperPathIn(bundle), timings);
    // Reads the agents' statuses; refreshed when the panel opens.
    std::unique_ptr<nocturo::AgentsModel> agents;
    if (agentConnector)
        agents = std::make_unique<nocturo::AgentsModel>(*agentConnector, loop, defaults, *log);

    nocturo::Notifier notifier(*notifications, *log);
    nocturo::SessionKeeper keeper(nocturo::SessionServices{.runLoop = loop,
                                                           .power = *power,
                                                           .lidSensor = lid,
                                                           .workspace = workspace,
                                                           .defaults = defaults,
                                                           .notifier = notifier,
                                                           .log = *log,
                                                           .calendar = noxa::Calendar::current(),
                                                           .pid = pid,
                                                           .otherHolds = &otherHolds});
    nocturo::LoginItemModel loginItem(loginItems);
    nocturo::AgentRequests requests(keeper,
                                    nocturo::RequestServices{.runLoop = loop,
                                                             .screen = *screen,
                                                             .directoryWatcher = watcher,
                                                             .notifier = notifier,
                                                             .log = *log,
                                                             .mailbox = mailbox,
                                                             .mailboxLock = std::move(servingLock),
                                                             .timings = timings});
    // The update orchestration: update requests, the panel's Update button, the hand-off
    // across the restart and the updater's start.
    nocturo::UpdateFlow updateFlow(nocturo::UpdateFlowServices{.runLoop = loop,
                                                               .defaults = defaults,
                                                               .notifier = notifier,
                                                               .log = *log,
                                                               .updater = updates},
                                   nocturo::updateFlowHooks(keeper, requests, workspace));

    keeper.startWatching();
    loginItem.refresh();
    if (options.preview) {
        nocturo::Theme theme;
        // The desktop's scheme, followed while the preview runs, unless one was asked for.
        std::unique_ptr<nocturo::LinuxDesktopAppearance> appearance;
        std::unique_ptr<nocturo::Subscription> following;
        if (options.dark) {
            theme.setDark(*options.dark);
        } else {
            appearance = makeAppearance(sessionBus);
            const auto follow = [&theme, &appearance] {
                theme.setDark(nocturo::TrayColors::windowsAreDark(appearance->facts()));
            };
            follow();
            following = appearance->observe(follow);
        }
        nocturo::PanelModel model({.session = keeper,
                                   .loginItem = loginItem,
                                   .agents = agents.get(),
                                   .updates = &updateFlow},
                                  loop, defaults);
        nocturo::PanelView view(model, theme);
        nocturo::PreviewScenario::apply(options.scenario, keeper, updates);
        // The panel as it opens: with what else keeps the computer awake.
        keeper.refreshOtherHolds();
        nocturo::PreviewWindow::Options shown{.offscreen = options.offscreen, .snapshotPath = {}};
        if (options.snapshot)
            shown.snapshotPath = QString::fromStdString(*options.snapshot);
        nocturo::PreviewWindow window(view, theme, shown);
        auto redraw = model.observe([&view] { view.render(); });
        // Quit and closing the window both end a preview: nothing else of it would remain.
        QObject::connect(&view, &nocturo::PanelView::quitRequested, app.get(),
                         &QCoreApplication::quit, Qt::QueuedConnection);
        QObject::connect(&window, &nocturo::PreviewWindow::closed, app.get(),
                         &QCoreApplication::quit, Qt::QueuedConnection);
        window.present();
        const int status = app->exec();
        keeper.turnOff(noxa::changedBy::quit, false);
        return status;
    }

    std::unique_ptr<nocturo::ConnectWindow> connectWindow;
    nocturo::RequestHooks requestHooks{
        // A copy that another one has pushed out of the mailbox has nothing left to do.
        .mailboxLost = [] { QCoreApplication::exit(1); },
        // The session an update carried over is back before this copy's first state.
        .startedServing = [&updateFlow] { updateFlow.start(); }};
    if (updates)
        requestHooks.update = [&updateFlow](const noxa::Request& r) { updateFlow.install(r); };
    requests.setHooks(std::move(requestHooks));
    // Headlines and typed times follow the machine's time zone when it changes.
    nocturo::SystemTimeZoneWatch timeZone(systemBus, watcher, [&keeper](const std::string& zone) {
        keeper.setCalendar(noxa::Calendar::current(zone));
    });
    requests.start();
    std::unique_ptr<nocturo::Compositing> compositing;
    std::unique_ptr<nocturo::LinuxDesktopAppearance> appearance;
    // Owned by the tray; kept here for a session-bus connection made anew.
    nocturo::StatusNotifierTrayHost* statusNotifier = nullptr;
    if (desktop) {
        compositing = nocturo::X11Compositing::forThisApplication();
        appearance = makeAppearance(sessionBus);
        tray = std::make_unique<nocturo::TrayApp>(
            nocturo::PanelParts{.session = keeper,
                                .loginItem = loginItem,
                                .agents = agents.get(),
                                .updates = &updateFlow,
                                .openAgents =
                                    [&connectWindow] {
                                        if (connectWindow)
                                            connectWindow->show(true);
                                    }},
            loop, defaults, *appearance, *compositing,
            makeTrayHost(sessionBus, *log, statusNotifier));
        QObject::connect(tray.get(), &nocturo::TrayApp::quitRequested, app.get(),
                         &QCoreApplication::quit, Qt::QueuedConnection);
        tray->start();
        connectWindow = std::make_unique<nocturo::ConnectWindow>(agents.get(), loginItem, defaults,
                                                                 tray->theme());
        connectWindow->launched();
    } else if (agents) {
        // Headless: the same quiet repair, and no window to offer.
        agents->repairMovedConnections();
    }
    // The session bus dropped and came back: the holds, the name and the tray item are taken
    // again there. Meanwhile the state file and the panel leave out what is no longer held.
    QObject::connect(&session, &nocturo::SessionBus::lost, app.get(), [linuxPower] {
        if (linuxPower)
            linuxPower->sessionBusLost();
    });
    QObject::connect(
        &session, &nocturo::SessionBus::reconnected, app.get(), [&](const QDBusConnection& now) {
            if (linuxPower)
                linuxPower->setSessionBus(now);
            if (linuxNotifications)
                linuxNotifications->setSessionBus(now);
            if (linuxScreen)
                linuxScreen->setSessionBus(now);
            lid.setSessionBus(now);
            if (appBus.rebind(now) == nocturo::AppBus::Claim::taken) {
                log->write("session", nocturo::LogLevel::error,
                           std::string("Another copy owns ") + nocturo::AppBus::serviceName +
                               " now; a second launch finds that one.");
            }
            if (appearance)
                appearance->setSessionBus(now);
            if (statusNotifier)
                statusNotifier->rebind(now);
        });
    const int status = app->exec();
    // The state file then says that nothing runs.
    keeper.turnOff(noxa::changedBy::quit, false);
    tray.reset();
    compositing.reset();
#if NOCTURO_SELF_UPDATE
    // Run as a service, an update ends with the status the unit restarts on.
    if (const std::optional<int> restart = relauncher.exitStatus())
        return *restart;
#endif
    return status;
}
