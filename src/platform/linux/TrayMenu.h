// The tray item's menu over com.canonical.dbusmenu, for hosts that open an item's menu on a
// click instead of activating it (GNOME's AppIndicator extension among them).
//
// The menu is exported at kPath on the given connection as long as the object lives, and shows
// the rows last given to setItems(). Hosts read it with GetLayout / GetGroupProperties /
// GetProperty and report a click with Event(id, "clicked"); `clicked` is emitted from the event
// loop after the host's call has been answered, so a handler may destroy the menu. A new set of
// rows is announced as hosts expect: LayoutUpdated when rows came or went, ItemsPropertiesUpdated
// when only their texts or marks changed. Labels are shown as given (an underscore is not taken
// as an access-key mark). Every argument a caller passes is bounded (ids and names per call,
// name lengths, depth); past a bound the call is answered with LimitsExceeded and changes
// nothing.
//
//   TrayMenu menu(bus);
//   menu.setItems(TrayMenuModel::itemsFor(state));
//   QObject::connect(&menu, &TrayMenu::clicked, [&](int id) { model.activate(id); });
#pragma once

#include <memory>
#include <vector>

#include <QDBusConnection>
#include <QObject>

#include "engine/TrayMenuModel.h"

namespace nocturo {

class TrayMenuFace;

class TrayMenu final : public QObject {
    Q_OBJECT

public:
    // Where the menu lives on the bus; the item's Menu property names it.
    static constexpr const char* kPath = "/MenuBar";
    // What one call may ask for; the menu itself is far smaller.
    static constexpr int kMaxIdsPerCall = 256;
    static constexpr int kMaxNamesPerCall = 32;
    static constexpr int kMaxNameLength = 64;
    static constexpr int kMaxDepth = 16;

    // Exports an empty menu (the root alone) on `bus`.
    explicit TrayMenu(QDBusConnection bus);
    // Withdraws the menu from the bus.
    ~TrayMenu() override;

    TrayMenu(const TrayMenu&) = delete;
    TrayMenu& operator=(const TrayMenu&) = delete;

    // Shows `items` under the root; tells hosts only when something changed.
    void setItems(const std::vector<TrayMenuItem>& items);
    // The layout's revision: it grows each time rows come or go.
    [[nodiscard]] quint32 revision() const;
    // False when the bus is not connected or another object already holds kPath on it.
    [[nodiscard]] bool isExported() const { return m_exported; }

Q_SIGNALS:
    // A host reported a click on the row `id` (never the root).
    void clicked(int id);

private:
    QDBusConnection m_bus;
    std::unique_ptr<TrayMenuFace> m_face;
    bool m_exported = false;
};

}  // namespace nocturo
