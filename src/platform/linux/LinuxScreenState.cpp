#include "LinuxScreenState.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <utility>

#include <QDBusObjectPath>

namespace nocturo {

namespace {

const DBusObject kLogind = logindManager();
const QString kSessionInterface = QStringLiteral("org.freedesktop.login1.Session");
const DBusObject kGnomeScreenSaver{QStringLiteral("org.gnome.ScreenSaver"),
                                   QStringLiteral("/org/gnome/ScreenSaver"),
                                   QStringLiteral("org.gnome.ScreenSaver")};
const DBusObject kFreedesktopScreenSaver{QStringLiteral("org.freedesktop.ScreenSaver"),
                                         QStringLiteral("/org/freedesktop/ScreenSaver"),
                                         QStringLiteral("org.freedesktop.ScreenSaver")};
const DBusObject kMutterDisplayConfig{QStringLiteral("org.gnome.Mutter.DisplayConfig"),
                                      QStringLiteral("/org/gnome/Mutter/DisplayConfig"),
                                      QStringLiteral("org.gnome.Mutter.DisplayConfig")};

// The first line of a small sysfs file, without its line end.
std::optional<std::string> readLine(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::string line;
    if (!file || !std::getline(file, line))
        return std::nullopt;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    return line;
}

// Connector folders are named "card<N>-<connector>", e.g. "card0-eDP-1"; "card0" itself and
// render nodes are not connectors.
bool isConnectorName(const std::string& name) {
    return name.rfind("card", 0) == 0 && name.find('-') != std::string::npos;
}

}  // namespace

LinuxScreenState::LinuxScreenState(QDBusConnection systemBus, QDBusConnection sessionBus,
                                   std::string drmRoot)
    : m_system(std::move(systemBus)),
      m_session(std::move(sessionBus)),
      m_drmRoot(std::move(drmRoot)) {}

bool LinuxScreenState::isLocked() const {
    if (const auto path = sessionPath()) {
        const DBusObject session{kLogind.service, *path, kSessionInterface};
        if (m_system.property<bool>(session, QStringLiteral("LockedHint")).value_or(false))
            return true;
    }
    for (const DBusObject& saver : {kGnomeScreenSaver, kFreedesktopScreenSaver}) {
        if (m_session.call<bool>(saver, QStringLiteral("GetActive")).value_or(false))
            return true;
    }
    return false;
}

bool LinuxScreenState::isDisplayAsleep() const {
    // 0 is on; 1 to 3 are standby, suspend and off; -1 means Mutter cannot tell.
    const auto mode =
        m_session.property<int>(kMutterDisplayConfig, QStringLiteral("PowerSaveMode"));
    if (mode && *mode >= 0)
        return *mode != 0;
    return connectorsAsleep().value_or(false);
}

std::optional<QString> LinuxScreenState::sessionPath() const {
    // A process started outside a session (a user service, say) has none of its own; "auto"
    // then names the user's display session.
    auto path =
        m_system.call<QDBusObjectPath>(kLogind, QStringLiteral("GetSessionByPID"),
                                       {QVariant::fromValue(static_cast<quint32>(::getpid()))});
    if (!path)
        path = m_system.call<QDBusObjectPath>(kLogind, QStringLiteral("GetSession"),
                                              {QStringLiteral("auto")});
    if (!path)
        return std::nullopt;
    return path->path();
}

std::optional<bool> LinuxScreenState::connectorsAsleep() const {
    std::error_code error;
    bool anyConnected = false;
    for (std::filesystem::directory_iterator entry(m_drmRoot, error), end; !error && entry != end;
         entry.increment(error)) {
        const std::filesystem::path& folder = entry->path();
        const std::string name = folder.filename().string();
        if (!isConnectorName(name))
            continue;
        if (readLine(folder / "status") != "connected")
            continue;
        // A connected display the user switched off shows nothing either way.
        const auto enabled = readLine(folder / "enabled");
        if (enabled && *enabled != "enabled")
            continue;
        const auto dpms = readLine(folder / "dpms");
        if (!dpms)
            continue;
        if (*dpms == "On")
            return false;
        anyConnected = true;
    }
    if (!anyConnected)
        return std::nullopt;
    return true;
}

}  // namespace nocturo
