// The desktop's appearance facts on Linux: the desktop named by XDG_CURRENT_DESKTOP, the desktop
// portal's "org.freedesktop.appearance" "color-scheme" (1 prefers dark, 2 prefers light) and its
// SettingChanged signal, KDE's colour scheme from kdeglobals (the panel is drawn in the scheme's
// window colours) re-read when KDE announces a change, and the lightness of the application
// palette's window colour, read again whenever the palette changes. Nothing here waits for
// another program: the portal is asked asynchronously and the facts follow when it answers.
//
//   LinuxDesktopAppearance appearance(sessionBus, LinuxDesktopAppearance::desktopFrom(
//       std::getenv("XDG_CURRENT_DESKTOP")), LinuxDesktopAppearance::kdeGlobalsPath(...));
//   auto subscription = appearance.observe([&] { redraw(appearance.facts()); });
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QVariant>

#include <optional>
#include <string_view>

#include "engine/Observable.h"
#include "engine/platform/DesktopAppearance.h"

namespace nocturo {

class LinuxDesktopAppearance final : public QObject, public DesktopAppearance {
    Q_OBJECT

public:
    // Reads what is there now and starts listening on `sessionBus` (which may be unconnected).
    // `kdeGlobals` is the path of KDE's kdeglobals file ("" where there is none to read).
    LinuxDesktopAppearance(QDBusConnection sessionBus, DesktopKind desktop, QString kdeGlobals);
    ~LinuxDesktopAppearance() override;

    // The session bus came back on a new connection: listen and read there.
    void setSessionBus(QDBusConnection sessionBus);

    [[nodiscard]] AppearanceFacts facts() const override { return m_facts; }
    std::unique_ptr<Subscription> observe(std::function<void()> changed) override;

    // The desktop in a value of XDG_CURRENT_DESKTOP (a colon-separated list; null for none).
    static DesktopKind desktopFrom(const char* currentDesktop);
    // Where kdeglobals is: in XDG_CONFIG_HOME, else in ~/.config.
    static QString kdeGlobalsPath(const char* configHome, const char* home);
    // Whether the colour scheme in a kdeglobals text is dark (its window background), or none
    // when the text names no window background.
    static std::optional<bool> darkFromKdeGlobals(std::string_view text);
    // The portal's wish: dark, light, or none (no preference, or not a scheme at all).
    static std::optional<bool> darkFromColorScheme(const QVariant& value);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private Q_SLOTS:
    // SettingChanged(group, key, value) of the portal.
    void settingChanged(const QDBusMessage& signal);
    void kdeChanged();

private:
    // Subscribes to the desktop's change notices on `m_bus` and reads the portal's scheme.
    void listen(DesktopKind desktop);
    void readKdeGlobals();
    void readPalette();
    void update(const AppearanceFacts& facts);

    QDBusConnection m_bus;
    QString m_kdeGlobals;
    AppearanceFacts m_facts;
    Listeners m_listeners;
};

}  // namespace nocturo
