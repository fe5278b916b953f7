// One desktop app per user: the app owns the session-bus name NOCTURO_BUNDLE_ID (the build's
// setting, "app.nocturo.Nocturo" unless configured otherwise) and offers
// ShowPanel on it; a second desktop launch finds the name taken, asks the first copy to show its
// panel, and ends.
//
//   AppBus bus(sessionBus, [&] { tray.showPanel(); });
//   if (bus.claim() == AppBus::Claim::taken) return AppBus::askToShowPanel(sessionBus) ? 0 : 1;
#pragma once

#include <QDBusConnection>
#include <QObject>

#include <functional>
#include <optional>

namespace nocturo {

class AppBus final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", NOCTURO_BUNDLE_ID)

public:
    static constexpr const char* serviceName = NOCTURO_BUNDLE_ID;
    static constexpr const char* objectPath = NOCTURO_BUNDLE_OBJECT_PATH;

    enum class Claim { owned, taken, noBus };

    AppBus(QDBusConnection bus, std::function<void()> showPanel);
    ~AppBus() override;

    // Takes the name (and exports ShowPanel) unless another copy has it.
    Claim claim();
    // The session bus came back on `bus`: the name and the object went with the old connection,
    // so a copy that owned them claims them there again and gives how that went; one that did
    // not (a headless copy) only moves, and gives none.
    std::optional<Claim> rebind(QDBusConnection bus);
    // Asks the copy that owns the name to show its panel; gives whether it answered.
    static bool askToShowPanel(const QDBusConnection& bus);

public Q_SLOTS:
    Q_SCRIPTABLE void ShowPanel();

private:
    QDBusConnection m_bus;
    std::function<void()> m_showPanel;
    bool m_owned = false;
};

}  // namespace nocturo
