#include "app/StatusNotifierTrayHost.h"

#include <utility>

namespace nocturo {

StatusNotifierTrayHost::StatusNotifierTrayHost(QDBusConnection bus, Log& log, QString iconThemePath)
    : m_log(log), m_iconThemePath(std::move(iconThemePath)) {
    build(std::move(bus));
}

StatusNotifierTrayHost::~StatusNotifierTrayHost() = default;

void StatusNotifierTrayHost::build(QDBusConnection bus) {
    m_item.reset();
    m_item = std::make_unique<StatusNotifierItem>(std::move(bus), m_log);
    m_item->setIconThemePath(m_iconThemePath);
    m_item->setIcon(m_themedName, m_images);
    m_item->setLabel(m_label, m_guide);
    m_item->setToolTip(m_toolTip);
    m_item->menu().setItems(m_menu);
    // The item's signals come from the event loop; the events may be set later.
    QObject::connect(m_item.get(), &StatusNotifierItem::activated, m_item.get(), [this](QPoint at) {
        if (m_events.activated)
            m_events.activated(at);
    });
    QObject::connect(m_item.get(), &StatusNotifierItem::secondaryActivated, m_item.get(),
                     [this](QPoint at) {
                         if (m_events.secondaryActivated)
                             m_events.secondaryActivated(at);
                     });
    QObject::connect(m_item.get(), &StatusNotifierItem::contextMenuRequested, m_item.get(),
                     [this](QPoint at) {
                         if (m_events.contextMenu)
                             m_events.contextMenu(at);
                     });
    QObject::connect(&m_item->menu(), &TrayMenu::clicked, m_item.get(), [this](int id) {
        if (m_events.menuChosen)
            m_events.menuChosen(id);
    });
}

void StatusNotifierTrayHost::rebind(QDBusConnection bus) {
    build(std::move(bus));
}

void StatusNotifierTrayHost::setEvents(Events events) {
    m_events = std::move(events);
}

void StatusNotifierTrayHost::setIcon(const QString& themedName, const std::vector<QImage>& images) {
    m_themedName = themedName;
    m_images = images;
    m_item->setIcon(themedName, images);
}

void StatusNotifierTrayHost::setLabel(const QString& label, const QString& guide) {
    m_label = label;
    m_guide = guide;
    m_item->setLabel(label, guide);
}

void StatusNotifierTrayHost::setToolTip(const QString& sentence) {
    m_toolTip = sentence;
    m_item->setToolTip(sentence);
}

void StatusNotifierTrayHost::setMenu(const std::vector<TrayMenuItem>& items) {
    m_menu = items;
    m_item->menu().setItems(items);
}

void StatusNotifierTrayHost::show() {
    // The item is on the bus from the start; the host shows it once it is registered.
}

}  // namespace nocturo
