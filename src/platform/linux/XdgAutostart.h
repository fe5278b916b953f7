// Opening the app at login through an XDG autostart entry, "autostart/nocturo.desktop" in the
// user's config folder, that starts this bundle's Contents/MacOS/Nocturo.
//
// An entry is Nocturo's when its [Desktop Entry] group has the key X-Nocturo-Bundle (the path of
// the bundle it starts); any other file of that name belongs to someone else and is never
// changed or removed. The status is enabled when Nocturo's entry starts this bundle and is
// neither Hidden=true nor X-GNOME-Autostart-enabled=false; notFound when this copy is not an
// installed bundle ("<name>.app/Contents/MacOS/Nocturo"). There is no approval step.
//
//   XdgAutostart login(XdgAutostart::configHome(getenv("XDG_CONFIG_HOME"), getenv("HOME")),
//                      XdgAutostart::bundleOfExecutable(realExecutablePath));
//   if (auto done = login.registerApp(); !done) show(done.error());
#pragma once

#include <string>

#include "core/Result.h"
#include "engine/platform/LoginItems.h"

namespace nocturo {

class XdgAutostart final : public LoginItems {
public:
    // The key that marks an entry as Nocturo's; its value is the bundle path.
    static constexpr const char* kMarkerKey = "X-Nocturo-Bundle";

    // Keeps the entry under `configHome` (the XDG config folder) for the bundle at `bundlePath`.
    XdgAutostart(std::string configHome, std::string bundlePath);

    // $XDG_CONFIG_HOME when it is an absolute path, else "$HOME/.config" (the passwd home
    // when HOME is unset or relative). Either argument may be null.
    static std::string configHome(const char* xdgConfigHome, const char* home);
    // The bundle folder two levels above the executable's folder, e.g. "/opt/Nocturo.app"
    // for "/opt/Nocturo.app/Contents/MacOS/Nocturo"; empty when the executable is not in a
    // "<name>.app/Contents/MacOS" folder.
    static std::string bundleOfExecutable(const std::string& executable);

    // The path of the entry: "<configHome>/autostart/nocturo.desktop".
    [[nodiscard]] std::string entryPath() const { return m_entryPath; }
    // The full text of the entry that starts this bundle.
    [[nodiscard]] std::string entryText() const;

    [[nodiscard]] LoginItemStatus status() const override;
    // Writes the entry atomically (0644); refuses when a foreign entry is in the way or this
    // copy is not an installed bundle.
    noxa::Status<std::string> registerApp() override;
    // Removes Nocturo's entry; leaves a foreign one alone. Nothing to remove is success.
    noxa::Status<std::string> unregisterApp() override;
    // Does nothing: desktops have no common settings page for autostart entries.
    void openSettings() override;

private:
    [[nodiscard]] bool isInstalledBundle() const;
    [[nodiscard]] std::string executablePath() const;

    std::string m_configHome;
    std::string m_bundlePath;
    std::string m_entryPath;
};

}  // namespace nocturo
