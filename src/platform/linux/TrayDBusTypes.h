// The structured D-Bus values of the tray item and its menu, with their marshalling:
//   an image (iiay) and a list of them a(iiay)      — width, height, ARGB32 in network byte order
//   the tool tip (sa(iiay)ss)                       — icon name, images, title, description
//   a menu node (ia{sv}av)                          — id, properties, children each in a variant
//   one menu item's properties (ia{sv}), and the names of those it lost (ias)
//   one menu event (isvu)                           — id, event, data, timestamp
// They are the wire form only; StatusNotifierItem and TrayMenu build them. Exporting an object
// that uses them needs registerTrayDBusTypes() first (calling it again does nothing).
#pragma once

#include <vector>

#include <QByteArray>
#include <QDBusArgument>
#include <QDBusVariant>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace nocturo::tray {

struct DBusImage {
    qint32 width = 0;
    qint32 height = 0;
    QByteArray argb32;
    friend bool operator==(const DBusImage&, const DBusImage&) = default;
};
using DBusImageList = QList<DBusImage>;

struct DBusToolTip {
    QString iconName;
    DBusImageList images;
    QString title;
    QString description;
};

struct DBusMenuNode {
    qint32 id = 0;
    QVariantMap properties;
    std::vector<DBusMenuNode> children;
};

struct DBusMenuItemProperties {
    qint32 id = 0;
    QVariantMap properties;
};
using DBusMenuItemPropertiesList = QList<DBusMenuItemProperties>;

struct DBusMenuItemPropertyNames {
    qint32 id = 0;
    QStringList names;
};
using DBusMenuItemPropertyNamesList = QList<DBusMenuItemPropertyNames>;

struct DBusMenuEvent {
    qint32 id = 0;
    QString eventId;
    QDBusVariant data;
    quint32 timestamp = 0;
};
using DBusMenuEventList = QList<DBusMenuEvent>;

// Makes the types above known to QtDBus.
void registerTrayDBusTypes();

QDBusArgument& operator<<(QDBusArgument& argument, const DBusImage& image);
const QDBusArgument& operator>>(const QDBusArgument& argument, DBusImage& image);
QDBusArgument& operator<<(QDBusArgument& argument, const DBusToolTip& toolTip);
const QDBusArgument& operator>>(const QDBusArgument& argument, DBusToolTip& toolTip);
QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuNode& node);
const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuNode& node);
QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuItemProperties& item);
const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuItemProperties& item);
QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuItemPropertyNames& item);
const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuItemPropertyNames& item);
QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuEvent& event);
const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuEvent& event);

}  // namespace nocturo::tray

Q_DECLARE_METATYPE(nocturo::tray::DBusImage)
Q_DECLARE_METATYPE(nocturo::tray::DBusToolTip)
Q_DECLARE_METATYPE(nocturo::tray::DBusMenuNode)
Q_DECLARE_METATYPE(nocturo::tray::DBusMenuItemProperties)
Q_DECLARE_METATYPE(nocturo::tray::DBusMenuItemPropertyNames)
Q_DECLARE_METATYPE(nocturo::tray::DBusMenuEvent)
