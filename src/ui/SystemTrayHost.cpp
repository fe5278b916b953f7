/*
 * Puts a QSystemTrayIcon and its context menu behind the tray interface. Clicks and menu choices
 * go out through the handlers in `m_events`, which are looked up at the moment of the event, so
 * they can be set or replaced after construction, and an unset one is skipped. The menu is rebuilt
 * from a list of items only when that list differs from the last one.
 */
#include "ui/SystemTrayHost.h"

#include <QAction>
#include <QActionGroup>
#include <QIcon>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>

namespace nocturo {

SystemTrayHost::SystemTrayHost()
    : m_icon(std::make_unique<QSystemTrayIcon>()), m_menu(std::make_unique<QMenu>()) {
    // setContextMenu() does not take ownership; `m_menu` keeps the menu alive.
    m_icon->setContextMenu(m_menu.get());
    QObject::connect(
        m_icon.get(), &QSystemTrayIcon::activated, m_icon.get(),
        [this](QSystemTrayIcon::ActivationReason reason) {
            // An empty geometry has its centre at 0, 0, the point that QtScreens::click() treats
            // as unknown.
            const QPoint at = m_icon->geometry().center();
            if (reason == QSystemTrayIcon::Trigger && m_events.activated)
                m_events.activated(at);
            else if (reason == QSystemTrayIcon::MiddleClick && m_events.secondaryActivated)
                m_events.secondaryActivated(at);
        });
}

// Defined here because the header only declares QMenu and QSystemTrayIcon, and unique_ptr needs
// the complete types to delete them.
SystemTrayHost::~SystemTrayHost() = default;

bool SystemTrayHost::available() {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void SystemTrayHost::setEvents(Events events) {
    m_events = std::move(events);
}

void SystemTrayHost::setIcon(const QString& themedName, const std::vector<QImage>& images) {
    // These trays draw what they are given, without recolouring a themed symbolic icon.
    Q_UNUSED(themedName);
    QIcon icon;
    for (const QImage& image : images) icon.addPixmap(QPixmap::fromImage(image));
    m_icon->setIcon(icon);
}

void SystemTrayHost::setLabel(const QString& label, const QString& guide) {
    Q_UNUSED(label);
    Q_UNUSED(guide);
}

void SystemTrayHost::setToolTip(const QString& sentence) {
    m_icon->setToolTip(sentence);
}

void SystemTrayHost::setMenu(const std::vector<TrayMenuItem>& items) {
    // An unchanged list leaves the existing actions alone, so a menu that is open is not emptied
    // under the pointer.
    if (items == m_items)
        return;
    m_items = items;
    m_menu->clear();
    fill(*m_menu, m_items);
}

void SystemTrayHost::show() {
    m_icon->show();
}

// Calls itself for submenus. An item with children becomes a submenu only: its id, enabled and
// checked values are not used.
void SystemTrayHost::fill(QMenu& menu, const std::vector<TrayMenuItem>& items) {
    using Kind = TrayMenuItem::Kind;
    // One group for each menu level, made at its first radio item; a separator does not split it.
    QActionGroup* radios = nullptr;
    for (const TrayMenuItem& item : items) {
        if (item.kind == Kind::separator) {
            menu.addSeparator();
            continue;
        }
        // QMenu takes '&' as an access-key mark; the label is shown as given.
        QString label = QString::fromStdString(item.label);
        label.replace(QLatin1Char('&'), QStringLiteral("&&"));
        if (!item.children.empty()) {
            QMenu* sub = menu.addMenu(label);
            fill(*sub, item.children);
            continue;
        }
        QAction* action = menu.addAction(label);
        action->setEnabled(item.enabled);
        if (item.kind == Kind::toggle || item.kind == Kind::radio) {
            action->setCheckable(true);
            // setChecked() does not emit `triggered`, so filling the menu reports no choice.
            action->setChecked(item.checked);
        }
        if (item.kind == Kind::radio) {
            if (radios == nullptr)
                radios = new QActionGroup(&menu);
            radios->addAction(action);
        }
        // Copied, because the queued call may run after `m_items` and this action have been
        // replaced. Its receiver is the top menu, which outlives a rebuild.
        const int id = item.id;
        // Later, not inside the action's own signal: the choice rebuilds this menu.
        QObject::connect(
            action, &QAction::triggered, m_menu.get(),
            [this, id] {
                if (m_events.menuChosen)
                    m_events.menuChosen(id);
            },
            Qt::QueuedConnection);
    }
}

}  // namespace nocturo
