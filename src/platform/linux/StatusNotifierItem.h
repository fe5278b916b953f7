// Nocturo's tray item: an org.kde.StatusNotifierItem of its own on the session bus, with the
// countdown as an application-indicator label, a themed symbolic icon beside drawn pixmaps, and
// the menu (TrayMenu) for hosts that open menus on a click.
//
// The item exports itself at kPath, takes the bus name "org.kde.StatusNotifierItem-{pid}-{n}"
// (the first n from 1 that is free), then registers with org.kde.StatusNotifierWatcher by its
// connection's unique name (which every watcher accepts, and which spares GNOME's extension a
// race of its own around well-known names).
// A watcher that accepts the call may still drop the item (GNOME's AppIndicator extension does
// when it fails to read the item at once), so the item then checks that the watcher lists it,
// and hears the watcher's Registered/Unregistered signals; when it is not listed it registers
// again, a bounded number of times with a growing delay, and logs that once. Whenever the
// watcher's name gets a new owner (the desktop shell restarted) it registers again from the
// start. Everything it sends is asynchronous: no call here waits for another program, except
// the short question of watcherAvailable(). Host calls (Activate, ...) become Qt signals
// emitted from the event loop after the host has its answer.
//
// The connection is given, never looked up: to go on after the bus connection was lost, make a
// new item on the new connection (and set its icon, texts and menu again).
//
//   StatusNotifierItem item(sessionBus, log);
//   QObject::connect(&item, &StatusNotifierItem::activated, &panel, &Panel::toggleAt);
//   QObject::connect(&item.menu(), &TrayMenu::clicked, &menuModel, &Model::activate);
//   item.setIcon(QStringLiteral("app.nocturo.Nocturo-symbolic"), {image22, image44});
//   item.setToolTip("Nocturo on, 2 hours left");
//   item.setLabel("2:00");
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QByteArray>
#include <QDBusConnection>
#include <QImage>
#include <QObject>
#include <QPoint>
#include <QString>

#include "engine/platform/Log.h"
#include "platform/linux/TrayMenu.h"

class QDBusServiceWatcher;
class QDBusMessage;

namespace nocturo {

class StatusNotifierItemFace;

class StatusNotifierItem final : public QObject {
    Q_OBJECT

public:
    // One size of the icon as it travels: `argb32` holds width × height pixels, 4 bytes each,
    // A R G B in that order (network byte order), rows top to bottom.
    struct Pixmap {
        int width = 0;
        int height = 0;
        QByteArray argb32;
        friend bool operator==(const Pixmap&, const Pixmap&) = default;
    };

    // How patient the item is with a watcher that drops it after accepting it.
    struct Timings {
        // How long after an accepted registration the watcher must list the item.
        int confirmMs = 1500;
        // The delay before the first registration again; each next one waits twice as long.
        int reregisterMs = 500;
        // How many times the item registers again after being dropped, per watcher.
        int reregisterLimit = 5;
    };

    // Where the item lives on the bus.
    static constexpr const char* kPath = "/StatusNotifierItem";
    // The watcher's bus name, object and interface.
    static constexpr const char* kWatcherService = "org.kde.StatusNotifierWatcher";
    static constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
    static constexpr const char* kWatcherInterface = "org.kde.StatusNotifierWatcher";
    // How long the watcher may take to answer a registration; nothing waits for it.
    static constexpr int kRegisterTimeoutMs = 5000;
    // How often, and how far apart, a refused registration is asked again.
    static constexpr int kRegisterRetries = 5;
    static constexpr int kRegisterRetryMs = 400;
    // The longest text a host may pass (Scroll's orientation).
    static constexpr int kMaxArgumentLength = 64;

    // Exports the item and its menu on `bus` and starts taking its name and registering; with
    // no icon, no label and an empty tool-tip sentence until the setters say otherwise. On a bus
    // that is not connected, or where kPath is already taken, the item never registers. `log`
    // gets the one line about a host that dropped the item; it must outlive the item.
    StatusNotifierItem(QDBusConnection bus, Log& log);
    StatusNotifierItem(QDBusConnection bus, Log& log, Timings timings);
    // Withdraws the item and its menu and gives up the bus name; hosts drop the item.
    ~StatusNotifierItem() override;

    StatusNotifierItem(const StatusNotifierItem&) = delete;
    StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

    // Whether a watcher owns its name on `bus` and says a host (a tray that shows items) is
    // registered with it. Blocks for at most DBusQuery::kDefaultTimeoutMs; never starts one.
    static bool watcherAvailable(const QDBusConnection& bus);

    // IconName: a themed icon hosts look up first ("" for none); IconPixmap: `images` packed as
    // the hosts read them, for the host to pick a size from. Emits NewIcon when either changed.
    void setIcon(const QString& themedName, const std::vector<QImage>& images);
    // IconPixmap from pixmaps already packed; those whose byte count is not width × height × 4
    // are left out. Emits NewIcon when the list changed.
    void setPixmaps(std::vector<Pixmap> pixmaps);
    // IconThemePath: a folder of icon themes where IconName is found when it is not installed.
    void setIconThemePath(const QString& path);
    // ToolTip: title "Nocturo" and `sentence` below it. Emits NewToolTip when it changed.
    void setToolTip(const QString& sentence);
    // XAyatanaLabel: the text shown beside the icon ("" for none), and XAyatanaLabelGuide: the
    // widest text the label will take, so that the host can keep its room steady ("" for no
    // guidance). Emits XAyatanaNewLabel(label, guide) when either changed.
    void setLabel(const QString& label, const QString& guide = {});

    // `image` as IconPixmap carries it.
    static Pixmap pack(const QImage& image);

    // True while the current watcher lists the item.
    [[nodiscard]] bool isRegistered() const { return m_registered; }
    // The bus name the item holds ("" until the bus gave one).
    [[nodiscard]] const QString& serviceName() const { return m_serviceName; }
    // The item's menu.
    TrayMenu& menu() { return *m_menu; }

Q_SIGNALS:
    // Activate(x, y): the primary click, at that point of the screen.
    void activated(QPoint point);
    // SecondaryActivate(x, y): usually the middle click.
    void secondaryActivated(QPoint point);
    // ContextMenu(x, y): a host asks for a menu of the item's own.
    void contextMenuRequested(QPoint point);
    // isRegistered() changed: false when the watcher left the bus, refused or dropped the item,
    // true again once a watcher (the same or a new one) lists it.
    void registrationChanged(bool registered);

private Q_SLOTS:
    void itemRegistered(const QString& name);
    void itemUnregistered(const QString& name);

private:
    void requestName(int instance);
    void registerWithWatcher();
    void confirmListed(quint64 attempt);
    void dropped();
    [[nodiscard]] bool isOurs(const QString& entry) const;
    void watcherOwnerChanged(const QString& newOwner);
    void setRegistered(bool registered);
    void whenAnswered(const QDBusMessage& call, int timeoutMs,
                      std::function<void(const QDBusMessage& reply)> onReply);

    QDBusConnection m_bus;
    Log& m_log;
    Timings m_timings;
    std::unique_ptr<TrayMenu> m_menu;
    std::unique_ptr<StatusNotifierItemFace> m_face;
    std::unique_ptr<QDBusServiceWatcher> m_watcher;
    bool m_exported = false;
    QString m_serviceName;
    bool m_registered = false;
    // Counts registrations asked for, so that the answer to an older one is ignored.
    quint64 m_attempt = 0;
    int m_retries = 0;
    // Registrations made again after the current watcher dropped the item.
    int m_reregistrations = 0;
    bool m_toldDrop = false;
};

}  // namespace nocturo
