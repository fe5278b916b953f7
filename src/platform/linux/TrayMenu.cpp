/*
 * Serves the tray's rows as a tree of nodes over D-Bus and passes clicks back. setItems() builds a
 * new tree from the rows, compares it with the one being served, swaps it in and then signals the
 * differences. The host's calls read that same tree, after their arguments have been checked
 * against the limits. A click is queued to the event loop, emitted by the exported object and
 * forwarded by TrayMenu's own signal.
 */
#include "platform/linux/TrayMenu.h"

#include <algorithm>
#include <utility>

#include <QDBusContext>
#include <QDBusError>
#include <QList>
#include <QMetaObject>
#include <QSet>
#include <QStringList>
#include <QVariant>

#include "platform/linux/TrayDBusTypes.h"

namespace nocturo {

namespace {

// The version of the dbusmenu interface this menu follows.
constexpr quint32 kDBusMenuVersion = 3;

// A label's underscores would otherwise be read as access-key marks and vanish.
QString literalLabel(const std::string& label) {
    // "a_b" becomes "a__b", which a host shows as "a_b".
    return QString::fromStdString(label).replace(QLatin1Char('_'), QStringLiteral("__"));
}

// Builds the full property set of one row. setItems() compares these sets between two trees, so a
// property that depends on the row's state has to be set here to be announced.
QVariantMap propertiesOf(const TrayMenuItem& item) {
    using Kind = TrayMenuItem::Kind;
    // A separator has neither label nor toggle keys, so it returns before they are added.
    if (item.kind == Kind::separator)
        return {{QStringLiteral("type"), QStringLiteral("separator")},
                {QStringLiteral("visible"), true}};
    QVariantMap properties{{QStringLiteral("label"), literalLabel(item.label)},
                           {QStringLiteral("enabled"), item.enabled},
                           {QStringLiteral("visible"), true}};
    if (item.kind == Kind::toggle || item.kind == Kind::radio) {
        properties.insert(QStringLiteral("toggle-type"), item.kind == Kind::toggle
                                                             ? QStringLiteral("checkmark")
                                                             : QStringLiteral("radio"));
        // Sent as an integer rather than a bool, since the D-Bus type follows the type held in the
        // variant.
        properties.insert(QStringLiteral("toggle-state"), item.checked ? 1 : 0);
    }
    // Set only on a row that has children. A row that gains its first child thus shows up as a
    // property change as well as a layout change.
    if (!item.children.empty())
        properties.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
    return properties;
}

// Recurses through the children and keeps the row's own id, so the id a host reports in an event
// is the one the caller gave.
tray::DBusMenuNode nodeOf(const TrayMenuItem& item) {
    tray::DBusMenuNode node{item.id, propertiesOf(item), {}};
    for (const TrayMenuItem& child : item.children) node.children.push_back(nodeOf(child));
    return node;
}

// Only the properties a host asked for; asking for none means all of them.
QVariantMap selected(const QVariantMap& properties, const QStringList& names) {
    if (names.isEmpty())
        return properties;
    QVariantMap chosen;
    for (const QString& name : names) {
        // A name the node lacks is skipped without an error, and a name asked for twice still
        // gives one entry in the map.
        if (const auto found = properties.constFind(name); found != properties.constEnd())
            chosen.insert(name, *found);
    }
    return chosen;
}

// The tree's shape: each node's id with its children's ids, depth first.
void shapeOf(const tray::DBusMenuNode& node, QList<QList<int>>& shape) {
    // With rows 1 and 2 under the root and 3 under 2, the result is [0,1,2], [1], [2,3], [3].
    // Order counts, so swapping rows 1 and 2 changes the shape, while a new label does not.
    QList<int> entry{node.id};
    for (const tray::DBusMenuNode& child : node.children) entry.append(child.id);
    shape.append(entry);
    for (const tray::DBusMenuNode& child : node.children) shapeOf(child, shape);
}

// Collects pointers into the tree, parents before their children. They are valid only as long as
// the tree is neither changed nor replaced.
void flatten(const tray::DBusMenuNode& node, QList<const tray::DBusMenuNode*>& all) {
    all.append(&node);
    for (const tray::DBusMenuNode& child : node.children) flatten(child, all);
}

}  // namespace

// What a host sees at TrayMenu::kPath: the root (id 0) holding the rows.
class TrayMenuFace final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
    Q_PROPERTY(quint32 Version READ version)
    Q_PROPERTY(QString TextDirection READ textDirection)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(QStringList IconThemePath READ iconThemePath)

public:
    // Gives the empty root the same properties that setItems() gives a new root, so the first set
    // of rows reports no change on the root itself.
    TrayMenuFace() { m_root.properties = rootProperties(); }

    [[nodiscard]] quint32 version() const { return kDBusMenuVersion; }
    [[nodiscard]] QString textDirection() const { return QStringLiteral("ltr"); }
    [[nodiscard]] QString status() const { return QStringLiteral("normal"); }
    [[nodiscard]] QStringList iconThemePath() const { return {}; }
    [[nodiscard]] quint32 revision() const { return m_revision; }

    void setItems(const std::vector<TrayMenuItem>& items) {
        // Built beside m_root, because the comparison below needs both trees at once.
        tray::DBusMenuNode root{0, rootProperties(), {}};
        for (const TrayMenuItem& item : items) root.children.push_back(nodeOf(item));
        QList<QList<int>> before;
        QList<QList<int>> after;
        shapeOf(m_root, before);
        shapeOf(root, after);
        // What changed in the rows that stay, told first: some hosts keep the properties of a
        // row they know across a new layout.
        QList<const tray::DBusMenuNode*> oldNodes;
        QList<const tray::DBusMenuNode*> newNodes;
        flatten(m_root, oldNodes);
        flatten(root, newNodes);
        tray::DBusMenuItemPropertiesList updated;
        tray::DBusMenuItemPropertyNamesList removed;
        for (const tray::DBusMenuNode* node : newNodes) {
            // Rows are matched by id, not by place, so a row that moved is still compared with its
            // former self. A row with a new id is skipped here: the layout signal makes hosts
            // fetch it whole.
            const auto old = std::find_if(oldNodes.cbegin(), oldNodes.cend(),
                                          [node](const auto* was) { return was->id == node->id; });
            if (old == oldNodes.cend())
                continue;
            const QVariantMap& was = (*old)->properties;
            const QVariantMap& now = node->properties;
            QVariantMap changed;
            for (auto it = now.constBegin(); it != now.constEnd(); ++it) {
                // A key the old row lacked reads as an invalid variant, which differs from the new
                // value, so added properties count as changed too.
                if (was.value(it.key()) != it.value())
                    changed.insert(it.key(), it.value());
            }
            QStringList gone;
            // The other direction: a toggle that becomes a plain row loses "toggle-type" and
            // "toggle-state", and both names are listed here.
            for (auto it = was.constBegin(); it != was.constEnd(); ++it) {
                if (!now.contains(it.key()))
                    gone.append(it.key());
            }
            if (!changed.isEmpty())
                updated.append({node->id, changed});
            if (!gone.isEmpty())
                removed.append({node->id, gone});
        }
        // Swapped in before the signals, so a host that reads the menu in response gets the new
        // values. The lists to be sent hold copies, not references into either tree.
        m_root = std::move(root);
        if (!updated.isEmpty() || !removed.isEmpty())
            Q_EMIT ItemsPropertiesUpdated(updated, removed);
        // Raised before the signal so that the signal carries the new number; parent 0 means the
        // layout changed from the root down. The first row added to an empty menu takes the
        // revision from 1 to 2.
        if (before != after) {
            ++m_revision;
            Q_EMIT LayoutUpdated(m_revision, 0);
        }
    }

public Q_SLOTS:
    // The return value is the revision and `layout` a second output of the same reply. After a
    // refusal the error has already been sent as the reply, so the value returned then goes
    // nowhere.
    Q_SCRIPTABLE quint32 GetLayout(int parentId, int recursionDepth,
                                   const QStringList& propertyNames,
                                   nocturo::tray::DBusMenuNode& layout) {
        if (recursionDepth < -1 || recursionDepth > TrayMenu::kMaxDepth) {
            refuseLimits(
                QStringLiteral("the depth is -1 (all) or 0 to %1").arg(TrayMenu::kMaxDepth));
            return m_revision;
        }
        if (!namesWithinBounds(propertyNames))
            return m_revision;
        const tray::DBusMenuNode* parent = find(parentId);
        if (parent == nullptr) {
            refuseUnknown(parentId);
            return m_revision;
        }
        QList<int> unsent;
        // Depth 0 gives the parent alone, 1 adds its direct children, and -1 gives the whole
        // subtree.
        layout = copied(*parent, recursionDepth, propertyNames, unsent);
        // Some hosts (Plasma 5) fetch one level and fill a submenu only when told that its
        // layout changed: an empty submenu never opens for them, so it never asks for its rows.
        // Told after this answer, they ask for each submenu whose rows were left out.
        if (!unsent.isEmpty()) {
            // With `this` as the context, the queued call is dropped if the object is destroyed
            // first. The revision is read when the call runs, so it is the current one even if the
            // rows changed in between.
            QMetaObject::invokeMethod(
                this,
                [this, unsent] {
                    for (const int id : unsent) Q_EMIT LayoutUpdated(m_revision, id);
                },
                Qt::QueuedConnection);
        }
        return m_revision;
    }

    // Ids that name no item are left out of the answer without an error, unlike in GetProperty().
    Q_SCRIPTABLE QList<nocturo::tray::DBusMenuItemProperties> GetGroupProperties(
        const QList<int>& ids, const QStringList& propertyNames) {
        if (!idsWithinBounds(ids.size()) || !namesWithinBounds(propertyNames))
            return {};
        tray::DBusMenuItemPropertiesList found;
        // No ids asks for every item.
        if (ids.isEmpty()) {
            QList<const tray::DBusMenuNode*> all;
            flatten(m_root, all);
            for (const tray::DBusMenuNode* node : all)
                found.append({node->id, selected(node->properties, propertyNames)});
            return found;
        }
        // Answers a repeated id once: for 2, 2, 5 the reply has at most two entries, in the order
        // first asked.
        QSet<int> seen;
        for (const int id : ids) {
            if (seen.contains(id))
                continue;
            seen.insert(id);
            if (const tray::DBusMenuNode* node = find(id))
                found.append({id, selected(node->properties, propertyNames)});
        }
        return found;
    }

    Q_SCRIPTABLE QDBusVariant GetProperty(int id, const QString& name) {
        if (!nameWithinBounds(name))
            return {};
        const tray::DBusMenuNode* node = find(id);
        if (node == nullptr) {
            refuseUnknown(id);
            return {};
        }
        // An unknown property is an error here, since a single value has no way to say that it is
        // missing.
        const auto value = node->properties.constFind(name);
        if (value == node->properties.constEnd()) {
            sendErrorReply(QDBusError::InvalidArgs,
                           QStringLiteral("menu item %1 has no property %2").arg(id).arg(name));
            return {};
        }
        return QDBusVariant(*value);
    }

    // Answers a known id without an error whatever the event's name is; handle() decides whether
    // it has an effect.
    Q_SCRIPTABLE void Event(int id, const QString& eventId, const QDBusVariant& data,
                            quint32 timestamp) {
        Q_UNUSED(data);
        Q_UNUSED(timestamp);
        if (!nameWithinBounds(eventId))
            return;
        if (find(id) == nullptr) {
            refuseUnknown(id);
            return;
        }
        handle(id, eventId);
    }

    // Gives the ids that name no item.
    Q_SCRIPTABLE QList<int> EventGroup(const QList<nocturo::tray::DBusMenuEvent>& events) {
        if (!idsWithinBounds(events.size()))
            return {};
        // All names are checked before the first event is handled, so a refused group triggers no
        // click.
        for (const tray::DBusMenuEvent& event : events) {
            if (!nameWithinBounds(event.eventId))
                return {};
        }
        QList<int> unknown;
        for (const tray::DBusMenuEvent& event : events) {
            // One unknown id does not stop the rest: with events for 3 and 99 where only 3 exists,
            // 3 is handled and 99 is returned.
            if (find(event.id) == nullptr)
                unknown.append(event.id);
            else
                handle(event.id, event.eventId);
        }
        return unknown;
    }

    // The menu is always up to date, so no host needs to fetch it again.
    Q_SCRIPTABLE bool AboutToShow(int id) {
        if (find(id) == nullptr)
            refuseUnknown(id);
        return false;
    }

    // The returned list names the menus that need fetching again, which is none; ids without an
    // item go to the second output, `idErrors`.
    Q_SCRIPTABLE QList<int> AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors) {
        if (!idsWithinBounds(ids.size()))
            return {};
        for (const int id : ids) {
            if (find(id) == nullptr)
                idErrors.append(id);
        }
        return {};
    }

Q_SIGNALS:
    // The signals marked scriptable go out on the bus. `clicked` lacks the mark and stays inside
    // the process, because the object is exported with its scriptable contents only.
    Q_SCRIPTABLE void LayoutUpdated(uint revision, int parent);
    Q_SCRIPTABLE void ItemsPropertiesUpdated(
        const QList<nocturo::tray::DBusMenuItemProperties>& updatedProps,
        const QList<nocturo::tray::DBusMenuItemPropertyNames>& removedProps);

    // An item was clicked; emitted from the event loop, after the host has its answer.
    void clicked(int id);

private:
    static QVariantMap rootProperties() {
        return {{QStringLiteral("children-display"), QStringLiteral("submenu")}};
    }

    // The pointer leads into m_root and is valid until the next setItems(), so it must not be kept
    // past the current call.
    [[nodiscard]] const tray::DBusMenuNode* find(int id) const { return find(m_root, id); }

    static const tray::DBusMenuNode* find(const tray::DBusMenuNode& node, int id) {
        if (node.id == id)
            return &node;
        for (const tray::DBusMenuNode& child : node.children) {
            if (const tray::DBusMenuNode* found = find(child, id))
                return found;
        }
        return nullptr;
    }

    // `node` with the chosen properties, down to `depth` levels of children (-1: all); the ids
    // of the nodes whose children were left out go to `unsent`.
    static tray::DBusMenuNode copied(const tray::DBusMenuNode& node, int depth,
                                     const QStringList& names, QList<int>& unsent) {
        tray::DBusMenuNode copy{node.id, selected(node.properties, names), {}};
        if (depth == 0) {
            // A node without children is complete as sent, so only one that really has rows is
            // noted as unsent.
            if (!node.children.empty())
                unsent.append(node.id);
            return copy;
        }
        // -1 is passed on unchanged and so never reaches 0; a depth of 2 becomes 1 for the
        // children and 0 for theirs, where the copying stops.
        for (const tray::DBusMenuNode& child : node.children)
            copy.children.push_back(copied(child, depth < 0 ? depth : depth - 1, names, unsent));
        return copy;
    }

    // Other event names, and a click on the root, are accepted and dropped.
    void handle(int id, const QString& eventId) {
        if (eventId != QLatin1String("clicked") || id == m_root.id)
            return;
        // Queued so that the D-Bus call returns before a handler runs; a handler that destroys the
        // menu would otherwise destroy this object in the middle of its own method.
        QMetaObject::invokeMethod(
            this, [this, id] { Q_EMIT clicked(id); }, Qt::QueuedConnection);
    }

    // The limit itself is allowed: 256 ids pass and 257 are refused. On false the error reply has
    // been sent, so the caller only has to return.
    [[nodiscard]] bool idsWithinBounds(qsizetype count) const {
        if (count <= TrayMenu::kMaxIdsPerCall)
            return true;
        refuseLimits(QStringLiteral("at most %1 items in one call").arg(TrayMenu::kMaxIdsPerCall));
        return false;
    }

    [[nodiscard]] bool nameWithinBounds(const QString& name) const {
        if (name.size() <= TrayMenu::kMaxNameLength)
            return true;
        refuseLimits(
            QStringLiteral("a name is at most %1 characters long").arg(TrayMenu::kMaxNameLength));
        return false;
    }

    // The number of names is checked first, which bounds the loop over their lengths.
    [[nodiscard]] bool namesWithinBounds(const QStringList& names) const {
        if (names.size() > TrayMenu::kMaxNamesPerCall) {
            refuseLimits(QStringLiteral("at most %1 property names in one call")
                             .arg(TrayMenu::kMaxNamesPerCall));
            return false;
        }
        for (const QString& name : names) {
            if (!nameWithinBounds(name))
                return false;
        }
        return true;
    }

    // sendErrorReply() answers the D-Bus call being handled, so this and the checks that use it
    // belong only in methods called over the bus.
    void refuseLimits(const QString& what) const {
        sendErrorReply(QDBusError::LimitsExceeded, what);
    }

    void refuseUnknown(int id) const {
        sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("there is no menu item %1").arg(id));
    }

    // The tree now served: the root with id 0 and the rows below it. It is replaced as a whole,
    // never edited in place.
    tray::DBusMenuNode m_root;
    quint32 m_revision = 1;
};

TrayMenu::TrayMenu(QDBusConnection bus)
    : m_bus(std::move(bus)), m_face(std::make_unique<TrayMenuFace>()) {
    // Has to come before registerObject(), which needs the types to work out the signatures of the
    // exported methods.
    tray::registerTrayDBusTypes();
    connect(m_face.get(), &TrayMenuFace::clicked, this, &TrayMenu::clicked);
    // Without a connection the registration is not tried. The menu then still takes rows and
    // counts revisions, but no host sees it.
    m_exported =
        m_bus.isConnected() && m_bus.registerObject(QString::fromLatin1(kPath), m_face.get(),
                                                    QDBusConnection::ExportScriptableContents);
}

TrayMenu::~TrayMenu() {
    // Done only if the registration succeeded, since the path may otherwise belong to another
    // object. m_face is still alive here, as members are destroyed after this body.
    if (m_exported)
        m_bus.unregisterObject(QString::fromLatin1(kPath));
}

void TrayMenu::setItems(const std::vector<TrayMenuItem>& items) {
    m_face->setItems(items);
}

quint32 TrayMenu::revision() const {
    return m_face->revision();
}

}  // namespace nocturo

#include "TrayMenu.moc"
