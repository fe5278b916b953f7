/*
 * Turns the tray's structured values into D-Bus messages and back, one pair of stream operators
 * per struct. The registration call hands these operators to QtDBus, which runs them when such a
 * value travels in a call, a reply or a signal. The order of the fields is the wire format, so a
 * writer and its reader must stream the same fields in the same order. Lists rely on the operators
 * of their element type.
 */
#include "platform/linux/TrayDBusTypes.h"

#include <QDBusMetaType>

namespace nocturo::tray {

// The list types are registered beside their elements because QtDBus looks up each type in a
// signature by its own metatype. A struct used in an exported method or signal has to be added
// here too.
void registerTrayDBusTypes() {
    qDBusRegisterMetaType<DBusImage>();
    qDBusRegisterMetaType<DBusImageList>();
    qDBusRegisterMetaType<DBusToolTip>();
    qDBusRegisterMetaType<DBusMenuNode>();
    qDBusRegisterMetaType<DBusMenuItemProperties>();
    qDBusRegisterMetaType<DBusMenuItemPropertiesList>();
    qDBusRegisterMetaType<DBusMenuItemPropertyNames>();
    qDBusRegisterMetaType<DBusMenuItemPropertyNamesList>();
    qDBusRegisterMetaType<DBusMenuEvent>();
    qDBusRegisterMetaType<DBusMenuEventList>();
}

// Gives (iiay): the two sizes as 32-bit integers, then the pixels as one byte array.
QDBusArgument& operator<<(QDBusArgument& argument, const DBusImage& image) {
    argument.beginStructure();
    argument << image.width << image.height << image.argb32;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusImage& image) {
    argument.beginStructure();
    argument >> image.width >> image.height >> image.argb32;
    argument.endStructure();
    return argument;
}

// The image list is streamed as an array of the image structure above, which makes the whole
// (sa(iiay)ss).
QDBusArgument& operator<<(QDBusArgument& argument, const DBusToolTip& toolTip) {
    argument.beginStructure();
    argument << toolTip.iconName << toolTip.images << toolTip.title << toolTip.description;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusToolTip& toolTip) {
    argument.beginStructure();
    argument >> toolTip.iconName >> toolTip.images >> toolTip.title >> toolTip.description;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuNode& node) {
    argument.beginStructure();
    argument << node.id << node.properties;
    // Each child travels in a variant that holds another node of the same form.
    argument.beginArray(QMetaType::fromType<QDBusVariant>());
    // Wrapping the child as a QVariant brings QtDBus back to this operator for it, so the tree is
    // written depth first. A node without children still writes an empty array, which keeps the
    // signature (ia{sv}av).
    for (const DBusMenuNode& child : node.children)
        argument << QDBusVariant(QVariant::fromValue(child));
    argument.endArray();
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuNode& node) {
    argument.beginStructure();
    argument >> node.id >> node.properties;
    // Drops the children a reused node may hold, since the loop below only appends.
    node.children.clear();
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        DBusMenuNode childNode;
        // QtDBus leaves a structure inside a variant undecoded, as a QDBusArgument. Streaming from
        // it calls this operator again for the child's own subtree.
        child.variant().value<QDBusArgument>() >> childNode;
        node.children.push_back(std::move(childNode));
    }
    argument.endArray();
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuItemProperties& item) {
    argument.beginStructure();
    argument << item.id << item.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuItemProperties& item) {
    argument.beginStructure();
    argument >> item.id >> item.properties;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuItemPropertyNames& item) {
    argument.beginStructure();
    argument << item.id << item.names;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuItemPropertyNames& item) {
    argument.beginStructure();
    argument >> item.id >> item.names;
    argument.endStructure();
    return argument;
}

// The event's data is a QDBusVariant and so goes out as "v", which gives (isvu).
QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuEvent& event) {
    argument.beginStructure();
    argument << event.id << event.eventId << event.data << event.timestamp;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuEvent& event) {
    argument.beginStructure();
    argument >> event.id >> event.eventId >> event.data >> event.timestamp;
    argument.endStructure();
    return argument;
}

}  // namespace nocturo::tray
