// StatusNotifierItem and TrayMenu on the private session bus, against a dbusmock watcher
// (dbusmock/status_notifier_watcher.py). The item has a connection of its own, as in the app;
// the test plays the host on QDBusConnection::sessionBus() and reads everything over the bus.
#include "platform/linux/StatusNotifierItem.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QObject>
#include <QRegularExpression>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

#include "engine/TrayMenuModel.h"
#include "platform/fake/CapturingLog.h"
#include "platform/linux/TrayMenu.h"
#include "tests/platform/DbusMock.h"
#include "tests/platform/EventLoop.h"
#include "tests/platform/PrivateBuses.h"

// One event of a host's EventGroup call, (isvu), marshalled here apart from the menu's own code.
namespace tray_test {
// The members stand in the order of the signature (isvu). The type has a named namespace of its
// own so that the metatype declaration below, which must stand at global scope, can name it.
struct HostMenuEvent {
    int id = 0;
    QString eventId;
    // A QDBusVariant goes over the bus as v and carries its own inner type. Sent as a bare
    // QString, the member would be marshalled as s and the signature would no longer match.
    QDBusVariant data;
    uint timestamp = 0;
};

// The begin and end calls bind the four values into one structure. Without them an array of events
// would be a flat run of values instead of a(isvu).
QDBusArgument& operator<<(QDBusArgument& argument, const HostMenuEvent& event) {
    argument.beginStructure();
    argument << event.id << event.eventId << event.data << event.timestamp;
    argument.endStructure();
    return argument;
}

// The tests only send events, but qDBusRegisterMetaType takes the reading operator along with the
// writing one, so both must exist. The order of reading has to mirror the order of writing.
const QDBusArgument& operator>>(const QDBusArgument& argument, HostMenuEvent& event) {
    argument.beginStructure();
    argument >> event.id >> event.eventId >> event.data >> event.timestamp;
    argument.endStructure();
    return argument;
}
}  // namespace tray_test

// This lets a QVariant hold the type. Marshalling needs more: a test that sends events calls
// qDBusRegisterMetaType for the event and for its list first, at run time.
Q_DECLARE_METATYPE(tray_test::HostMenuEvent)

namespace nocturo {
namespace {

using tray_test::HostMenuEvent;

// Qt hands back the same connection whenever this name is used again, so itemBus() can be called
// repeatedly within a test. TearDown closes the connection by the same name.
const QString kItemConnection = QStringLiteral("nocturo-tray-item");
const QString kItemInterface = QStringLiteral("org.kde.StatusNotifierItem");
const QString kMenuInterface = QStringLiteral("com.canonical.dbusmenu");
// The standard interface whose Get call itemProperty() uses, so properties are read the way a host
// reads them and not through the C++ object.
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
// Quick to notice a dropped item, so the tests do not wait long.
const StatusNotifierItem::Timings kQuick{
    .confirmMs = 200, .reregisterMs = 100, .reregisterLimit = 3};

// Every D-Bus signal one match delivered, in order.
class SignalLog final : public QObject {
    Q_OBJECT
public:
    // Filled only while the event loop runs, so tests wait on its size with runUntil before they
    // look inside.
    std::vector<QDBusMessage> heard;
public Q_SLOTS:
    // Taking the whole QDBusMessage makes the slot fit a signal of any signature and keeps the
    // arguments for later checks. The tests connect by the string SLOT(hear(QDBusMessage)), so a
    // change of name or parameter type here breaks those connections at run time, not at compile
    // time.
    void hear(const QDBusMessage& signal) { heard.push_back(signal); }
};

// The answer to `message`, sent from the host's connection while the event loop runs, so that
// the item (served by this same thread) can answer.
QDBusMessage ask(const QDBusMessage& message) {
    // A blocking call would stop the thread that has to produce the answer. A call without an
    // answer ends after 10000 ms with an error message as its reply, so callers check the reply's
    // type.
    QDBusPendingCallWatcher watcher(QDBusConnection::sessionBus().asyncCall(message, 10000));
    bool answered = false;
    QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, [&] { answered = true; });
    // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value. If
    // the wait fails, the reply below is of type InvalidMessage, and the caller's own checks fail
    // too.
    EXPECT_TRUE(runUntil([&] { return answered; })) << message.member().toStdString();
    return watcher.reply();
}

// Calls a method of the item's interface at its fixed path and returns the reply as it came,
// errors included. The service may be the item's well-known name or the unique name of its
// connection.
QDBusMessage callItem(const QString& service, const QString& method,
                      const QVariantList& arguments = {}) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        service, QString::fromLatin1(StatusNotifierItem::kPath), kItemInterface, method);
    // One QVariant becomes one argument, and its C++ type decides the D-Bus type: {120,
    // QStringLiteral("vertical")} is sent as (is). A caller must therefore pass an int where i is
    // expected and an unsigned value where u is.
    call.setArguments(arguments);
    return ask(call);
}

// The counterpart of callItem() for the menu's path and interface. The menu tests pass a
// connection's unique name, since a menu without an item owns no well-known name.
QDBusMessage callMenu(const QString& service, const QString& method,
                      const QVariantList& arguments = {}) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        service, QString::fromLatin1(TrayMenu::kPath), kMenuInterface, method);
    call.setArguments(arguments);
    return ask(call);
}

// A property of the item as a host reads it: plain values unwrapped, structures as arguments.
QVariant itemProperty(const QString& service, const QString& name) {
    QDBusMessage get =
        QDBusMessage::createMethodCall(service, QString::fromLatin1(StatusNotifierItem::kPath),
                                       kProperties, QStringLiteral("Get"));
    // Get expects the interface first and the property second; both are strings, so a swap would
    // be noticed only as an error reply.
    get << kItemInterface << name;
    const QDBusMessage reply = ask(get);
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage)
        << name.toStdString() << ": " << reply.errorMessage().toStdString();
    // The reply holds one v, which arrives as a QDBusVariant around the real value. Using value(0)
    // means that a reply without arguments yields an invalid QVariant instead of an access past
    // the end.
    return reply.arguments().value(0).value<QDBusVariant>().variant();
}

// Makes sure the bus applies the host's new match rules before anything else happens.
void flushMatchRules() {
    // The bus handles messages of one connection in order, so once GetId is answered, the match
    // rules sent before it are in force. Blocking is fine here because the bus daemon answers, not
    // this thread. A test that skips this step could change the item before the bus forwards its
    // signals.
    QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId")));
}

// One entry of an icon list, a(iiay). The defaulted comparison lets a test compare a whole list at
// once, sizes, bytes and order together.
struct Image {
    int width = 0;
    int height = 0;
    // Four bytes a pixel in the order A, R, G, B, so an image of 2 x 1 has 2 * 1 * 4 = 8 bytes.
    QByteArray argb32;
    friend bool operator==(const Image&, const Image&) = default;
};

// Reads from wherever the argument currently stands and leaves it just behind the array. That is
// why it serves both for IconPixmap, where the array is the whole value, and for the tool tip,
// where it sits in the middle of a structure.
std::vector<Image> imagesOf(const QDBusArgument& argument) {
    std::vector<Image> images;
    argument.beginArray();
    // An empty array is at its end at once, so the result is an empty vector and no structure is
    // opened.
    while (!argument.atEnd()) {
        Image image;
        argument.beginStructure();
        argument >> image.width >> image.height >> image.argb32;
        argument.endStructure();
        images.push_back(image);
    }
    argument.endArray();
    return images;
}

// The parts of (sa(iiay)ss) in their order on the bus: icon name, images, title, description.
struct ToolTip {
    QString iconName;
    std::vector<Image> images;
    QString title;
    QString description;
};

// Values must be taken in exactly the order of the signature, as the argument is a stream and not
// a record. The caller checks currentSignature() before handing the argument over.
ToolTip toolTipOf(const QDBusArgument& argument) {
    ToolTip toolTip;
    argument.beginStructure();
    argument >> toolTip.iconName;
    toolTip.images = imagesOf(argument);
    argument >> toolTip.title >> toolTip.description;
    argument.endStructure();
    return toolTip;
}

// One node of a layout reply, (ia{sv}av), with the whole tree below it.
struct MenuNode {
    // The root of the menu has id 0, so the default is -1: a node that was never read cannot pass
    // for the root.
    int id = -1;
    QVariantMap properties;
    std::vector<MenuNode> children;
};

// Builds the tree by recursion, one call for a node and one for each of its children. A node whose
// child array is empty ends the recursion.
MenuNode menuNodeOf(const QDBusArgument& argument) {
    MenuNode node;
    argument.beginStructure();
    argument >> node.id >> node.properties;
    argument.beginArray();
    while (!argument.atEnd()) {
        // D-Bus signatures cannot refer to themselves, so the protocol wraps a child in a variant
        // and the variant holds another (ia{sv}av). It has to be unwrapped before it can be read
        // as a node.
        QDBusVariant child;
        argument >> child;
        EXPECT_EQ(child.variant().value<QDBusArgument>().currentSignature(), "(ia{sv}av)");
        node.children.push_back(menuNodeOf(child.variant().value<QDBusArgument>()));
    }
    argument.endArray();
    argument.endStructure();
    return node;
}

// Parameters are a JSON object for the mock, such as {"DropFirst": 1}; without them the template's
// defaults apply. The watcher lives as long as the returned pointer, which tests use to restart
// it. On failure the result is null and the failure is already recorded, so callers assert the
// pointer before going on.
std::unique_ptr<DbusMock> startWatcher(const QString& parameters = {}) {
    auto started = DbusMock::fromTemplateFile(
        DbusMock::Bus::session,
        QStringLiteral(NOCTURO_DBUSMOCK_TEMPLATES "/status_notifier_watcher.py"),
        QString::fromLatin1(StatusNotifierItem::kWatcherService),
        QString::fromLatin1(StatusNotifierItem::kWatcherPath), parameters);
    // ADD_FAILURE records the error without returning, which FAIL could not do here, since this
    // function returns a value.
    if (!started) {
        ADD_FAILURE() << started.error();
        return nullptr;
    }
    return std::move(started).value();
}

// The service names the watcher was asked to register, oldest first.
QStringList registeredNames(DbusMock& watcher) {
    // The list is read afresh from the mock's call log, so a repeated registration shows up as a
    // second entry with the same text. A restarted watcher begins with an empty log.
    QStringList names;
    for (const DbusMock::Call& call : watcher.calls(QStringLiteral("RegisterStatusNotifierItem")))
        names << call.arguments.value(0).toString();
    return names;
}

// Shared ground for the item and menu tests: two connections to the same private bus, one for the
// code under test and one for the host that the test plays.
class StatusNotifierItemTest : public ::testing::Test {
protected:
    // The tests claim the watcher's well-known name and register items, which must not happen on a
    // desktop's real session bus. A fatal failure in SetUp keeps the test body from running.
    void SetUp() override { ASSERT_TRUE(onPrivateBuses()) << privateBusesHint; }
    // Runs after the test body's locals, the item among them, are gone. The next test in the
    // process then gets a fresh connection with another unique name.
    void TearDown() override { QDBusConnection::disconnectFromBus(kItemConnection); }

    // The app's connection, apart from the host's.
    static QDBusConnection itemBus() {
        // Connects on the first call and afterwards returns the existing connection, so
        // baseService() stays the same throughout a test and can be compared with what the watcher
        // was given.
        return QDBusConnection::connectToBus(QDBusConnection::SessionBus, kItemConnection);
    }

    // An item that holds its bus name, with every change of isRegistered() recorded.
    std::unique_ptr<StatusNotifierItem> startItem(StatusNotifierItem::Timings timings = kQuick) {
        // Returns once the item owns a bus name, which says nothing yet about the watcher. Tests
        // that need a registered item wait for isRegistered() themselves.
        auto item = std::make_unique<StatusNotifierItem>(itemBus(), m_log, timings);
        // Connected before the event loop runs again, so a change that arrives with a reply from
        // the bus is not missed.
        QObject::connect(item.get(), &StatusNotifierItem::registrationChanged,
                         [this](bool registered) { m_registrations.push_back(registered); });
        EXPECT_TRUE(runUntil([&] { return !item->serviceName().isEmpty(); }));
        return item;
    }

    // The order and number of entries matter: {true} means registered once without a lapse, {true,
    // false, true} means lost and regained.
    std::vector<bool> m_registrations;
    // A member of the fixture, so that it outlives the item that is given it.
    CapturingLog m_log;
};

TEST_F(StatusNotifierItemTest, RegistersItsOwnBusNameWithTheWatcher) {
    const auto watcher = startWatcher();
    ASSERT_TRUE(watcher);
    const auto item = startItem();

    ASSERT_TRUE(runUntil([&] { return item->isRegistered(); }));
    // With process id 4242 this accepts org.kde.StatusNotifierItem-4242-1 and also a higher last
    // number, but not one that starts with 0.
    const QRegularExpression name(QStringLiteral("^org\\.kde\\.StatusNotifierItem-%1-[1-9][0-9]*$")
                                      .arg(QCoreApplication::applicationPid()));
    EXPECT_TRUE(name.match(item->serviceName()).hasMatch()) << item->serviceName().toStdString();
    // The watcher is given the connection's unique name, of the form :1.7, and not the well-known
    // name checked above.
    EXPECT_EQ(registeredNames(*watcher), QStringList{itemBus().baseService()});
    EXPECT_EQ(m_registrations, std::vector<bool>{true});
}

TEST_F(StatusNotifierItemTest, TakesTheNextNameWhenTheFirstIsTaken) {
    const QString first =
        QStringLiteral("org.kde.StatusNotifierItem-%1-1").arg(QCoreApplication::applicationPid());
    // The host's connection takes the name ending in 1 before the item starts. That forces the
    // item to find it occupied and go on to the one ending in 2.
    ASSERT_TRUE(QDBusConnection::sessionBus().registerService(first));
    const auto watcher = startWatcher();
    ASSERT_TRUE(watcher);
    const auto item = startItem();

    ASSERT_TRUE(runUntil([&] { return item->isRegistered(); }));
    EXPECT_EQ(
        item->serviceName(),
        QStringLiteral("org.kde.StatusNotifierItem-%1-2").arg(QCoreApplication::applicationPid()));
    EXPECT_EQ(registeredNames(*watcher), QStringList{itemBus().baseService()});
    // The session connection is shared by the tests of a process, so a name kept here would still
    // be occupied for later items.
    QDBusConnection::sessionBus().unregisterService(first);
}

TEST_F(StatusNotifierItemTest, RegistersAgainWhenTheWatcherRestarts) {
    auto watcher = startWatcher();
    ASSERT_TRUE(watcher);
    const auto item = startItem();
    ASSERT_TRUE(runUntil([&] { return item->isRegistered(); }));

    // Ending the mock takes the watcher's name off the bus, and that is what the item has to
    // notice.
    watcher.reset();
    // Waiting for the loss first matters: otherwise the later wait for isRegistered() could
    // succeed on the old registration before the new watcher was asked at all.
    ASSERT_TRUE(runUntil([&] { return !item->isRegistered(); }));
    watcher = startWatcher();
    ASSERT_TRUE(watcher);

    ASSERT_TRUE(runUntil([&] { return item->isRegistered(); }));
    // This log belongs to the second watcher, so one entry means one registration after the
    // restart, not one in total.
    EXPECT_EQ(registeredNames(*watcher), QStringList{itemBus().baseService()});
    EXPECT_EQ(m_registrations, (std::vector<bool>{true, false, true}));
}

TEST_F(StatusNotifierItemTest, RegistersWithAWatcherThatComesLater) {
    const auto item = startItem();
    // Owning a bus name does not make the item registered. With no watcher it stays unregistered,
    // and since false is also where it starts, no change is recorded.
    EXPECT_FALSE(item->isRegistered());

    const auto watcher = startWatcher();
    ASSERT_TRUE(watcher);

    ASSERT_TRUE(runUntil([&] { return item->isRegistered(); }));
    EXPECT_EQ(registeredNames(*watcher), QStringList{itemBus().baseService()});
    EXPECT_EQ(m_registrations, std::vector<bool>{true});
}

TEST_F(StatusNotifierItemTest, AnEndedItemLeavesTheBusAndANewOneTakesItsPlace) {
    const auto watcher = startWatcher();
    ASSERT_TRUE(watcher);
    auto item = startItem();
    // Copied now, because the item is destroyed before the name is needed for the last time.
    const QString name = item->serviceName();
    ASSERT_TRUE(runUntil([&] { return item->isRegistered(); }));

    QDBusServiceWatcher gone(name, QDBusConnection::sessionBus(),
                             QDBusServiceWatcher::WatchForUnregistration);
    bool released = false;
    QObject::connect(&gone, &QDBusServiceWatcher::serviceUnregistered, [&] { released = true; });
    // The rule that reports a lost name must be in force before the item goes. If it came later,
    // the signal would be missed and the wait below would fail.
    flushMatchRules();
    item.reset();
    // The connection stays, as in the app: the name is given back, not dropped with it.
    ASSERT_TRUE(runUntil([&] { return released; }));

    // The new item uses the same connection and the same object path, so this works only if the
    // old one gave up both its name and its path. Reading Id shows that the path is served again.
    item = startItem();
    ASSERT_TRUE(runUntil([&] { return item->isRegistered(); }));
    EXPECT_EQ(itemProperty(item->serviceName(), QStringLiteral("Id")), QStringLiteral("nocturo"));
    // Both items share the connection, so the watcher sees the same unique name twice, once for
    // each.
    EXPECT_EQ(registeredNames(*watcher),
              (QStringList{itemBus().baseService(), itemBus().baseService()}));
}

TEST_F(StatusNotifierItemTest, AWatcherIsAvailableOnlyWithAHost) {
    EXPECT_FALSE(StatusNotifierItem::watcherAvailable(QDBusConnection::sessionBus()));
    {
        // The inner scope ends this watcher before the next one starts, as both use the same bus
        // name.
        const auto withHost = startWatcher();
        ASSERT_TRUE(withHost);
        EXPECT_TRUE(StatusNotifierItem::watcherAvailable(QDBusConnection::sessionBus()));
    }
    // A watcher is running here but says that no host is registered. Nothing would draw the item
    // then, so the answer is the same as without a watcher.
    const auto withoutHost = startWatcher(R"({"HostRegistered": false})");
    ASSERT_TRUE(withoutHost);
    EXPECT_FALSE(StatusNotifierItem::watcherAvailable(QDBusConnection::sessionBus()));
}

TEST_F(StatusNotifierItemTest, HostsReadTheItemsFixedProperties) {
    // No watcher is started: the item answers property reads as soon as it owns its name,
    // registered or not.
    const auto item = startItem();
    const QString service = item->serviceName();

    struct Fixed {
        const char* name;
        QVariant expected;
    };
    const Fixed rows[] = {
        {"Id", QStringLiteral("nocturo")},
        {"Title", QStringLiteral("Nocturo")},
        {"Category", QStringLiteral("ApplicationStatus")},
        {"Status", QStringLiteral("Active")},
        {"IconName", QString()},
        {"ItemIsMenu", false},
        {"WindowId", 0},
        {"XAyatanaLabel", QString()},
        {"XAyatanaLabelGuide", QString()},
    };
    for (const Fixed& row : rows) {
        SCOPED_TRACE(row.name);
        const QVariant value = itemProperty(service, QString::fromLatin1(row.name));
        // The type is compared apart from the value, because QVariant may find numbers of
        // different types equal, such as an int 0 and an unsigned 0. Hosts go by the D-Bus type,
        // so such a mix-up has to fail here.
        EXPECT_EQ(value.metaType(), row.expected.metaType()) << value.metaType().name();
        EXPECT_EQ(value, row.expected);
    }
    const QVariant menu = itemProperty(service, QStringLiteral("Menu"));
    // The menu must be sent as an object path, o. A plain string with the same text would be
    // another type on the bus.
    ASSERT_EQ(menu.metaType(), QMetaType::fromType<QDBusObjectPath>());
    EXPECT_EQ(menu.value<QDBusObjectPath>().path(), QString::fromLatin1(TrayMenu::kPath));
    // With no image set the property is still an array of the full signature, just with nothing in
    // it.
    const auto icon = itemProperty(service, QStringLiteral("IconPixmap")).value<QDBusArgument>();
    EXPECT_EQ(icon.currentSignature(), "a(iiay)");
    EXPECT_TRUE(imagesOf(icon).empty());
}

TEST_F(StatusNotifierItemTest, HostsReadWhatWasSet) {
    const auto item = startItem();
    const QString service = item->serviceName();
    // The length is passed because the data contains zero bytes: taken as a C string, it would end
    // after the fifth byte, 0x80. Two pixels need 8 bytes.
    const QByteArray twoByOne("\xff\x10\x20\x30\x80\x00\x00\x00", 8);
    const QByteArray oneByOne("\xff\xfe\xfd\xfc", 4);

    item->setToolTip(QStringLiteral("Nocturo on, 2 hours left"));
    item->setLabel(QStringLiteral("2:00"), QStringLiteral("00:00"));
    // The middle one has a byte too few and is left out.
    item->setPixmaps({{2, 1, twoByOne}, {1, 1, QByteArray(3, '\0')}, {1, 1, oneByOne}});

    const auto toolTipArgument =
        itemProperty(service, QStringLiteral("ToolTip")).value<QDBusArgument>();
    EXPECT_EQ(toolTipArgument.currentSignature(), "(sa(iiay)ss)");
    // setToolTip() fills the description alone; the title stays the app's name, and icon name and
    // images stay empty.
    const ToolTip toolTip = toolTipOf(toolTipArgument);
    EXPECT_EQ(toolTip.iconName, "");
    EXPECT_TRUE(toolTip.images.empty());
    EXPECT_EQ(toolTip.title, "Nocturo");
    EXPECT_EQ(toolTip.description, "Nocturo on, 2 hours left");
    EXPECT_EQ(itemProperty(service, QStringLiteral("XAyatanaLabel")), QStringLiteral("2:00"));
    EXPECT_EQ(itemProperty(service, QStringLiteral("XAyatanaLabelGuide")), QStringLiteral("00:00"));
    const auto icon = itemProperty(service, QStringLiteral("IconPixmap")).value<QDBusArgument>();
    EXPECT_EQ(icon.currentSignature(), "a(iiay)");
    // Three images were set and two come back. The middle one is 1 x 1 and needs 4 bytes but has
    // 3, and leaving it out does not disturb the order of the others.
    EXPECT_EQ(imagesOf(icon), (std::vector<Image>{{2, 1, twoByOne}, {1, 1, oneByOne}}));
}

TEST_F(StatusNotifierItemTest, ChangeSignalsComeOnlyWhenAValueChanged) {
    // Both images are 1 x 1 and differ only in their colour bytes, so an item that compared sizes
    // or counts alone would miss the change.
    const std::vector<StatusNotifierItem::Pixmap> dot{{1, 1, QByteArray("\xff\x00\x00\x00", 4)}};
    const std::vector<StatusNotifierItem::Pixmap> lit{{1, 1, QByteArray("\xff\xff\xa0\x00", 4)}};
    // One kind of change: the signal expected, a setter call that leaves the initial state, and
    // one that moves on to another value.
    struct Row {
        const char* signal;
        std::function<void(StatusNotifierItem&)> first;
        std::function<void(StatusNotifierItem&)> second;
    };
    const Row rows[] = {
        {"NewToolTip", [](auto& item) { item.setToolTip(QStringLiteral("Nocturo off")); },
         [](auto& item) { item.setToolTip(QStringLiteral("Nocturo on, 2 hours left")); }},
        {"NewIcon", [&](auto& item) { item.setPixmaps(dot); },
         [&](auto& item) { item.setPixmaps(lit); }},
        {"XAyatanaNewLabel", [](auto& item) { item.setLabel(QStringLiteral("2:00")); },
         [](auto& item) { item.setLabel(QStringLiteral("1:59")); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.signal);
        // A new item for each row, so that the first call really is a change and nothing set by
        // the row before is left over.
        const auto item = startItem();
        SignalLog log;
        ASSERT_TRUE(QDBusConnection::sessionBus().connect(
            item->serviceName(), QString::fromLatin1(StatusNotifierItem::kPath), kItemInterface,
            QString::fromLatin1(row.signal), &log, SLOT(hear(QDBusMessage))));
        flushMatchRules();

        // Four calls make two changes: the first value is new, its repeat is not, the second value
        // is new, its repeat is not.
        row.first(*item);
        row.first(*item);
        row.second(*item);
        row.second(*item);

        // Waits for at least two and not exactly two, so that a surplus signal does not end in a
        // timeout but in the exact comparison below.
        ASSERT_TRUE(runUntil([&] { return log.heard.size() >= 2; }));
        // Whatever the item sent before this answer has arrived by now.
        itemProperty(item->serviceName(), QStringLiteral("Id"));
        // Signals and the answer above came over the same connection in order. Handling what is
        // still queued here makes the count final.
        QCoreApplication::processEvents();
        EXPECT_EQ(log.heard.size(), 2u);
        // The match is removed while the log still exists. The arguments must repeat those of
        // connect(), since they identify the match.
        QDBusConnection::sessionBus().disconnect(
            item->serviceName(), QString::fromLatin1(StatusNotifierItem::kPath), kItemInterface,
            QString::fromLatin1(row.signal), &log, SLOT(hear(QDBusMessage)));
    }
}

TEST_F(StatusNotifierItemTest, TheNewLabelSignalCarriesLabelAndGuide) {
    const auto item = startItem();
    SignalLog log;
    ASSERT_TRUE(QDBusConnection::sessionBus().connect(
        item->serviceName(), QString::fromLatin1(StatusNotifierItem::kPath), kItemInterface,
        QStringLiteral("XAyatanaNewLabel"), &log, SLOT(hear(QDBusMessage))));
    flushMatchRules();

    item->setLabel(QStringLiteral("2:00"), QStringLiteral("00:00"));
    // The guide alone changes, then the label is taken away.
    item->setLabel(QStringLiteral("2:00"), QStringLiteral("0:00:00"));
    // Clearing the label counts as a change like the others: the signal is sent with two empty
    // strings.
    item->setLabel(QString(), QString());

    ASSERT_TRUE(runUntil([&] { return log.heard.size() >= 3; }));
    std::vector<QVariantList> arguments;
    arguments.reserve(log.heard.size());
    for (const QDBusMessage& signal : log.heard) arguments.push_back(signal.arguments());
    // Whole argument lists are compared, so a missing or extra argument fails as well. The second
    // signal repeats the unchanged label, because a host needs both parts to draw the new state.
    EXPECT_EQ(arguments,
              (std::vector<QVariantList>{{QStringLiteral("2:00"), QStringLiteral("00:00")},
                                         {QStringLiteral("2:00"), QStringLiteral("0:00:00")},
                                         {QString(), QString()}}));
}

TEST_F(StatusNotifierItemTest, HostCallsBecomeSignalsWithTheClickPoint) {
    struct Row {
        const char* method;
        // The three signals have the same parameters, so one member pointer type fits them and the
        // table can name them directly.
        void (StatusNotifierItem::*signal)(QPoint);
        QPoint point;
    };
    const Row rows[] = {
        {"Activate", &StatusNotifierItem::activated, {320, 869}},
        {"SecondaryActivate", &StatusNotifierItem::secondaryActivated, {1072, 8}},
        // A screen left of the primary one has negative coordinates.
        {"ContextMenu", &StatusNotifierItem::contextMenuRequested, {-1500, 12}},
    };
    const auto item = startItem();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.method);
        std::vector<std::pair<const char*, QPoint>> heard;
        // Makes a slot that notes which signal fired along with its point. It refers to this
        // round's list, so it must not stay connected after the round.
        auto record = [&heard](const char* what) {
            return [&heard, what](QPoint point) { heard.emplace_back(what, point); };
        };
        // All three signals are connected in each round, not just the expected one, so a call that
        // raises the wrong signal, or two of them, is caught.
        const auto connections = {
            QObject::connect(item.get(), &StatusNotifierItem::activated, record("Activate")),
            QObject::connect(item.get(), &StatusNotifierItem::secondaryActivated,
                             record("SecondaryActivate")),
            QObject::connect(item.get(), &StatusNotifierItem::contextMenuRequested,
                             record("ContextMenu")),
        };

        const QDBusMessage reply = callItem(item->serviceName(), QString::fromLatin1(row.method),
                                            {row.point.x(), row.point.y()});
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();

        // The reply and the signal need not come in a fixed order, so the test waits for the
        // signal separately.
        ASSERT_TRUE(runUntil([&] { return !heard.empty(); }));
        ASSERT_EQ(heard.size(), 1u);
        // Compares the text and not the pointers, as equal string literals need not share an
        // address.
        EXPECT_STREQ(heard[0].first, row.method);
        EXPECT_EQ(heard[0].second, row.point);
        // The item is kept for the next row, while the list that the slots write to ends here.
        // Connections left in place would write to a dead object.
        for (const auto& connection : connections) QObject::disconnect(connection);
    }
}

TEST_F(StatusNotifierItemTest, ScrollingIsAnsweredAndChangesNothing) {
    const auto item = startItem();
    int emitted = 0;
    for (auto signal : {&StatusNotifierItem::activated, &StatusNotifierItem::secondaryActivated,
                        &StatusNotifierItem::contextMenuRequested})
        QObject::connect(item.get(), signal, [&](QPoint) { ++emitted; });

    const QDBusMessage reply =
        callItem(item->serviceName(), QStringLiteral("Scroll"), {120, QStringLiteral("vertical")});
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    // Gives a signal that was queued rather than emitted during the call the chance to be counted
    // before zero is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(emitted, 0);
}

TEST_F(StatusNotifierItemTest, IntrospectionShowsTheInterfacesHostsUse) {
    const auto item = startItem();
    auto introspect = [&](const char* path) {
        const QDBusMessage reply = ask(QDBusMessage::createMethodCall(
            item->serviceName(), QString::fromLatin1(path),
            QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect")));
        return reply.arguments().value(0).toString();
    };
    const QString itemXml = introspect(StatusNotifierItem::kPath);
    // Only fragments are looked for, so the order of the elements does not matter. The property
    // fragments stop before the end of the tag, which lets them match both an element closed at
    // once and one with annotations inside.
    for (const char* part : {
             R"xml(<interface name="org.kde.StatusNotifierItem">)xml",
             R"xml(<property name="IconPixmap" type="a(iiay)" access="read")xml",
             R"xml(<property name="ToolTip" type="(sa(iiay)ss)" access="read")xml",
             R"xml(<property name="Menu" type="o" access="read")xml",
             R"xml(<signal name="XAyatanaNewLabel">)xml",
             R"xml(<arg name="guide" type="s" direction="out"/>)xml",
             R"xml(<method name="Activate">)xml",
         }) {
        EXPECT_TRUE(itemXml.contains(QString::fromLatin1(part))) << part;
    }
    const QString menuXml = introspect(TrayMenu::kPath);
    // Hosts read these types to decide how to call the menu, so the nested signatures have to
    // appear exactly as in the protocol, (ia{sv}av) for the layout among them.
    for (const char* part : {
             R"xml(<interface name="com.canonical.dbusmenu">)xml",
             R"xml(<arg name="layout" type="(ia{sv}av)" direction="out"/>)xml",
             R"xml(<method name="GetGroupProperties">)xml",
             R"xml(<arg type="a(ia{sv})" direction="out"/>)xml",
             R"xml(<method name="Event">)xml",
             R"xml(<method name="EventGroup">)xml",
             R"xml(<method name="AboutToShow">)xml",
             R"xml(<property name="Version" type="u" access="read")xml",
         }) {
        EXPECT_TRUE(menuXml.contains(QString::fromLatin1(part))) << part;
    }
}

TEST_F(StatusNotifierItemTest, AnItemIsKnownInEachWayWatchersListIt) {
    // "none": a watcher that keeps its list to itself; accepted is then all there is to know.
    for (const char* listAs : {"name", "kde", "gnome", "none"}) {
        SCOPED_TRACE(listAs);
        // The list belongs to the fixture and would otherwise still hold the entry of the round
        // before.
        m_registrations.clear();
        const auto watcher =
            startWatcher(QStringLiteral(R"({"ListAs": "%1"})").arg(QLatin1String(listAs)));
        ASSERT_TRUE(watcher);
        // Declared after the watcher and so destroyed before it: in each round the item leaves
        // while its watcher still runs.
        const auto item = startItem();
        ASSERT_TRUE(runUntil([&] { return item->isRegistered(); }));
        // Past the check: registered once, never taken for dropped.
        EXPECT_FALSE(runUntil([&] { return registeredNames(*watcher).size() > 1; }, 600));
        // With kQuick a drop would be noticed after about 200 ms and answered about 100 ms later,
        // so the 600 ms waited above cover a false alarm.
        EXPECT_TRUE(item->isRegistered());
        EXPECT_EQ(m_registrations, std::vector<bool>{true});
        EXPECT_TRUE(m_log.lines().empty());
    }
}

TEST_F(StatusNotifierItemTest, AnItemTheWatcherDropsAfterAcceptingRegistersAgain) {
    const auto watcher = startWatcher(R"({"DropFirst": 1})");
    ASSERT_TRUE(watcher);
    const auto item = startItem();

    ASSERT_TRUE(runUntil([&] { return item->isRegistered(); }));
    EXPECT_EQ(registeredNames(*watcher),
              (QStringList{itemBus().baseService(), itemBus().baseService()}));
    // The lost first attempt leaves no trace here. The item reports itself registered only after
    // the check has found it in the watcher's list, not when the call is accepted.
    EXPECT_EQ(m_registrations, std::vector<bool>{true});
    ASSERT_EQ(m_log.lines().size(), 1u);
    EXPECT_EQ(m_log.lines()[0].category, "tray");
    // The number in the text comes from the limit in kQuick, 3, so changing that constant changes
    // the expected message.
    EXPECT_EQ(m_log.lines()[0].message,
              "The tray host dropped Nocturo's item after accepting it; registering it again (at "
              "most 3 times).");
}

TEST_F(StatusNotifierItemTest, AWatcherThatKeepsDroppingTheItemIsAskedABoundedNumberOfTimes) {
    // A hundred drops are far more than the attempts the item makes, so for this test the watcher
    // never keeps it.
    const auto watcher = startWatcher(R"({"DropFirst": 100})");
    ASSERT_TRUE(watcher);
    const auto item = startItem();

    // The first registration and three more, 100, 200 and 400 ms after each drop.
    ASSERT_TRUE(runUntil([&] { return registeredNames(*watcher).size() == 4; }));
    // Long past the last delay: nothing more comes.
    EXPECT_FALSE(runUntil([&] { return registeredNames(*watcher).size() > 4; }, 1500));
    // The three delays add up to 100 + 200 + 400 = 700 ms, and the wait of 1500 ms began after the
    // fourth registration. The exact count shows that the limit holds.
    EXPECT_EQ(registeredNames(*watcher).size(), 4u);
    EXPECT_FALSE(item->isRegistered());
    EXPECT_EQ(m_log.lines().size(), 1u);  // said once
}

TEST_F(StatusNotifierItemTest, AnItemTheHostLetsGoLaterRegistersAgain) {
    const auto watcher = startWatcher(R"({"ListAs": "gnome"})");
    ASSERT_TRUE(watcher);
    const auto item = startItem();
    ASSERT_TRUE(runUntil([&] { return item->isRegistered(); }));

    // The mock takes the item off its list on request. This happens after the item was confirmed,
    // unlike DropFirst, which acts during registration.
    const QDBusMessage reply =
        watcher->call(QString::fromLatin1(StatusNotifierItem::kWatcherInterface),
                      QStringLiteral("DropItem"), {itemBus().baseService()});
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();

    // The second registration is awaited before isRegistered(), which could still be true from the
    // first one.
    ASSERT_TRUE(runUntil([&] { return registeredNames(*watcher).size() == 2; }));
    ASSERT_TRUE(runUntil([&] { return item->isRegistered(); }));
    // An item that was already confirmed does report the loss, so here the gap is visible, while a
    // drop before confirmation shows as a single true.
    EXPECT_EQ(m_registrations, (std::vector<bool>{true, false, true}));
}

TEST_F(StatusNotifierItemTest, TheThemedIconAndItsFolderAreOffered) {
    const auto item = startItem();
    const QString service = item->serviceName();
    SignalLog log;
    ASSERT_TRUE(QDBusConnection::sessionBus().connect(
        service, QString::fromLatin1(StatusNotifierItem::kPath), kItemInterface,
        QStringLiteral("NewIcon"), &log, SLOT(hear(QDBusMessage))));
    flushMatchRules();

    // Two pixels of half-transparent red: alpha 0x80, red 0xff. On the bus each becomes the bytes
    // 80 ff 00 00, whereas the image itself stores them in the machine's own byte order.
    QImage red(2, 1, QImage::Format_ARGB32);
    red.fill(qRgba(0xff, 0x00, 0x00, 0x80));
    item->setIconThemePath(
        QStringLiteral("/opt/nocturo/Nocturo.app/Contents/Resources/share/icons"));
    item->setIcon(QStringLiteral("app.nocturo.Nocturo-symbolic"), {red});
    // The name alone goes: hosts fall back on the pixmaps.
    item->setIcon(QString(), {red});
    item->setIcon(QString(), {red});

    // Four setter calls came before this. The folder, the name with its image, and the removal of
    // the name are changes; the last call repeats the one before and must stay silent.
    ASSERT_TRUE(runUntil([&] { return log.heard.size() >= 3; }));
    EXPECT_EQ(itemProperty(service, QStringLiteral("IconName")), QString());
    EXPECT_EQ(itemProperty(service, QStringLiteral("IconThemePath")),
              QStringLiteral("/opt/nocturo/Nocturo.app/Contents/Resources/share/icons"));
    const auto icon = itemProperty(service, QStringLiteral("IconPixmap")).value<QDBusArgument>();
    // Packed as A R G B, whatever the image's own pixel format.
    EXPECT_EQ(imagesOf(icon),
              (std::vector<Image>{{2, 1, QByteArray("\x80\xff\x00\x00\x80\xff\x00\x00", 8)}}));
    itemProperty(service, QStringLiteral("Id"));
    QCoreApplication::processEvents();
    // Checked before the name is set again below, as that is a further change and would add to the
    // count.
    EXPECT_EQ(log.heard.size(), 3u);

    item->setIcon(QStringLiteral("app.nocturo.Nocturo-symbolic"), {red});
    EXPECT_EQ(itemProperty(service, QStringLiteral("IconName")),
              QStringLiteral("app.nocturo.Nocturo-symbolic"));
}

TEST_F(StatusNotifierItemTest, AnOverlongArgumentIsRefused) {
    const auto item = startItem();
    const QDBusMessage reply = callItem(item->serviceName(), QStringLiteral("Scroll"),
                                        {120, QString(100000, QLatin1Char('v'))});
    EXPECT_EQ(reply.type(), QDBusMessage::ErrorMessage);
    // The call is answered with an error that names the bound, so a host learns why it was refused
    // instead of running into a timeout.
    EXPECT_EQ(reply.errorName(), "org.freedesktop.DBus.Error.LimitsExceeded");
    EXPECT_EQ(reply.errorMessage(), "the orientation is at most 64 characters long");
}

// The menu alone, on the item's connection, reached at that connection's unique name.
constexpr int kOpenId = 1;
// Item ids start above 0, because 0 stands for the root of the menu.
constexpr int kQuitId = 2;

// Sets the id and label and leaves the rest at its defaults, which describe a plain row that is
// enabled and has no children.
TrayMenuItem action(int id, const char* label) {
    TrayMenuItem item;
    item.id = id;
    item.label = label;
    return item;
}

// Uses the fixture for its two connections but creates no StatusNotifierItem, so the menu is
// tested without registration or watcher.
class TrayMenuTest : public StatusNotifierItemTest {
protected:
    void SetUp() override {
        StatusNotifierItemTest::SetUp();
        m_menu = std::make_unique<TrayMenu>(itemBus());
        // Without an exported object every call of these tests would fail for the same reason, so
        // setup stops here.
        ASSERT_TRUE(m_menu->isExported());
        m_menu->setItems({action(kOpenId, "Open Nocturo"), action(kQuitId, "Quit")});
        // Turns ids into words that read well in a failure. A click on a row other than these two
        // is still recorded, as "other", so unexpected clicks are not lost.
        QObject::connect(m_menu.get(), &TrayMenu::clicked, [this](int id) {
            m_requests.push_back(id == kOpenId ? "open" : id == kQuitId ? "quit" : "other");
        });
    }
    void TearDown() override {
        // The menu is exported on the item's connection, so it has to go before the base class
        // closes that connection.
        m_menu.reset();
        StatusNotifierItemTest::TearDown();
    }

    QString service() const { return itemBus().baseService(); }

    // Asks for the tree below a parent: depth -1 means all levels, 0 the parent alone, and an
    // empty list of names means every property. It also checks the revision and signature, so the
    // tests using it need not repeat that.
    MenuNode layout(int parent, int depth, const QStringList& names) {
        const QDBusMessage reply =
            callMenu(service(), QStringLiteral("GetLayout"), {parent, depth, names});
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        // The reply is the revision followed by the tree. Comparing with the menu's current value
        // ties the answer to the state the test has just set.
        EXPECT_EQ(reply.arguments().value(0), QVariant(m_menu->revision()));
        const auto argument = reply.arguments().value(1).value<QDBusArgument>();
        EXPECT_EQ(argument.currentSignature(), "(ia{sv}av)");
        return menuNodeOf(argument);
    }

    // The arguments have to form (isvu): the data is wrapped in a QDBusVariant so that it goes as
    // v, and the time is written 0u so that it goes as u and not i.
    QDBusMessage event(int id, const char* eventId) {
        return callMenu(
            service(), QStringLiteral("Event"),
            {id, QString::fromLatin1(eventId), QVariant::fromValue(QDBusVariant(QString())), 0u});
    }

    std::unique_ptr<TrayMenu> m_menu;
    // Clicks in the order in which they were reported. A test that expects none must run the event
    // loop before it looks.
    std::vector<std::string> m_requests;
};

// What a plain row sends when no property names are given. Enabled and visible are stated even
// though they are true.
const QVariantMap kOpenItem{{QStringLiteral("label"), QStringLiteral("Open Nocturo")},
                            {QStringLiteral("enabled"), true},
                            {QStringLiteral("visible"), true}};
const QVariantMap kQuitItem{{QStringLiteral("label"), QStringLiteral("Quit")},
                            {QStringLiteral("enabled"), true},
                            {QStringLiteral("visible"), true}};

TEST_F(TrayMenuTest, TheLayoutListsTheItems) {
    const MenuNode root = layout(0, -1, {});
    EXPECT_EQ(root.id, 0);
    EXPECT_EQ(root.properties,
              (QVariantMap{{QStringLiteral("children-display"), QStringLiteral("submenu")}}));
    // A fatal check, because the lines below index the children directly.
    ASSERT_EQ(root.children.size(), 2u);
    EXPECT_EQ(root.children[0].id, kOpenId);
    EXPECT_EQ(root.children[0].properties, kOpenItem);
    EXPECT_TRUE(root.children[0].children.empty());
    EXPECT_EQ(root.children[1].id, kQuitId);
    EXPECT_EQ(root.children[1].properties, kQuitItem);
    EXPECT_TRUE(root.children[1].children.empty());
}

TEST_F(TrayMenuTest, EachKindOfRowHasTheHostsProperties) {
    using Kind = TrayMenuItem::Kind;
    TrayMenuItem state = action(1, "Awake until 5:00 PM");
    state.enabled = false;
    // A separator needs an id like other rows but has no label to set.
    TrayMenuItem separator;
    separator.id = 7;
    separator.kind = Kind::separator;
    TrayMenuItem startFor = action(2, "Start for");
    TrayMenuItem twoHours = action(12, "2h");
    twoHours.kind = Kind::radio;
    twoHours.checked = true;
    TrayMenuItem eightHours = action(14, "8h");
    eightHours.kind = Kind::radio;
    // The rows are copied into the list, so their kind and checked state must be set before this
    // line.
    startFor.children = {twoHours, eightHours};
    TrayMenuItem screen = action(3, "Keep the screen on");
    screen.kind = Kind::toggle;
    m_menu->setItems({state, separator, startFor, screen});

    const MenuNode root = layout(0, -1, {});
    ASSERT_EQ(root.children.size(), 4u);
    EXPECT_EQ(root.children[0].properties,
              (QVariantMap{{QStringLiteral("label"), QStringLiteral("Awake until 5:00 PM")},
                           {QStringLiteral("enabled"), false},
                           {QStringLiteral("visible"), true}}));
    // No label and no enabled state are sent for a separator, just its type and that it is
    // visible.
    EXPECT_EQ(root.children[1].properties,
              (QVariantMap{{QStringLiteral("type"), QStringLiteral("separator")},
                           {QStringLiteral("visible"), true}}));
    // The row was given no special kind: having children is what makes it a submenu for the host.
    EXPECT_EQ(root.children[2].properties.value(QStringLiteral("children-display")),
              QStringLiteral("submenu"));
    ASSERT_EQ(root.children[2].children.size(), 2u);
    EXPECT_EQ(root.children[2].children[0].id, 12);
    EXPECT_EQ(root.children[2].children[0].properties.value(QStringLiteral("toggle-type")),
              QStringLiteral("radio"));
    // The state is a number and not a boolean: 1 for the checked radio row, 0 for the other.
    EXPECT_EQ(root.children[2].children[0].properties.value(QStringLiteral("toggle-state")), 1);
    EXPECT_EQ(root.children[2].children[1].properties.value(QStringLiteral("toggle-state")), 0);
    // The model calls this kind toggle, while the protocol's word for it is checkmark.
    EXPECT_EQ(root.children[3].properties.value(QStringLiteral("toggle-type")),
              QStringLiteral("checkmark"));
    EXPECT_EQ(root.children[3].properties.value(QStringLiteral("toggle-state")), 0);
    // The submenu's rows answer on their own, and a click on one is reported.
    EXPECT_EQ(layout(2, 1, {QStringLiteral("label")}).children.size(), 2u);
    // Id 14 lies one level down and is neither Open nor Quit, so the fixture records it as
    // "other".
    EXPECT_EQ(event(14, "clicked").type(), QDBusMessage::ReplyMessage);
    ASSERT_TRUE(runUntil([&] { return !m_requests.empty(); }));
    EXPECT_EQ(m_requests, std::vector<std::string>{"other"});
}

TEST_F(TrayMenuTest, ASubmenuLeftOutOfAShallowLayoutIsAnnouncedSoHostsFetchIt) {
    SignalLog layouts;
    QDBusConnection host = QDBusConnection::sessionBus();
    ASSERT_TRUE(host.connect(service(), QString::fromLatin1(TrayMenu::kPath), kMenuInterface,
                             QStringLiteral("LayoutUpdated"), &layouts, SLOT(hear(QDBusMessage))));
    flushMatchRules();
    TrayMenuItem startFor = action(3, "Start for");
    startFor.children = {action(12, "2h"), action(14, "8h")};
    m_menu->setItems({startFor, action(kQuitId, "Quit")});
    // Setting the rows causes an announcement of its own. It is awaited here so that the next one
    // can be told apart from it by the count.
    ASSERT_TRUE(runUntil([&] { return layouts.heard.size() == 1; }));  // the new rows
    const quint32 revision = m_menu->revision();

    // One level, as Plasma asks: the submenu comes without its rows, and is announced.
    const MenuNode shallow = layout(0, 1, {});
    ASSERT_EQ(shallow.children.size(), 2u);
    EXPECT_TRUE(shallow.children[0].children.empty());
    ASSERT_TRUE(runUntil([&] { return layouts.heard.size() == 2; }));
    // The signal names the submenu, id 3, as the part to fetch. The revision is unchanged, because
    // the rows are the same as before and were only left out of the answer.
    EXPECT_EQ(layouts.heard[1].arguments(), (QVariantList{revision, 3}));
    // Asked for, the submenu comes whole; neither that nor a whole layout announces anything.
    EXPECT_EQ(layout(3, 1, {}).children.size(), 2u);
    // Depth -1 reaches the rows of the submenu, so nothing is missing from this reply that would
    // have to be announced.
    EXPECT_EQ(layout(0, -1, {}).children[0].children.size(), 2u);
    // The next shallow layout is announced again, and is the next signal heard.
    layout(0, 1, {});
    ASSERT_TRUE(runUntil([&] { return layouts.heard.size() == 3; }));
    EXPECT_EQ(layouts.heard[2].arguments(), (QVariantList{revision, 3}));
}

TEST_F(TrayMenuTest, NewRowsAreAnnouncedAsALayoutAndNewTextsAsProperties) {
    SignalLog layouts;
    SignalLog properties;
    QDBusConnection host = QDBusConnection::sessionBus();
    ASSERT_TRUE(host.connect(service(), QString::fromLatin1(TrayMenu::kPath), kMenuInterface,
                             QStringLiteral("LayoutUpdated"), &layouts, SLOT(hear(QDBusMessage))));
    ASSERT_TRUE(host.connect(service(), QString::fromLatin1(TrayMenu::kPath), kMenuInterface,
                             QStringLiteral("ItemsPropertiesUpdated"), &properties,
                             SLOT(hear(QDBusMessage))));
    flushMatchRules();
    // The revision after the fixture's own rows. The checks below are relative to it, so they do
    // not depend on where counting starts.
    const quint32 first = m_menu->revision();

    // The same rows again: nothing to tell.
    m_menu->setItems({action(kOpenId, "Open Nocturo"), action(kQuitId, "Quit")});
    // A new text.
    m_menu->setItems({action(kOpenId, "Open Nocturo"), action(kQuitId, "Quit now")});
    ASSERT_TRUE(runUntil([&] { return properties.heard.size() == 1; }));
    // A new text changes no row's place, so the revision stays and hosts need not fetch the layout
    // again.
    EXPECT_EQ(m_menu->revision(), first);
    const QDBusMessage updated = properties.heard[0];
    // The first array holds changed values by item, the second the names of properties that went
    // away. The helper below reads just the first.
    EXPECT_EQ(updated.signature(), "a(ia{sv})a(ias)");
    using Changes = std::vector<std::pair<int, QVariantMap>>;
    auto changesIn = [](const QDBusMessage& signal) {
        const auto changed = signal.arguments().value(0).value<QDBusArgument>();
        Changes items;
        changed.beginArray();
        while (!changed.atEnd()) {
            std::pair<int, QVariantMap> item;
            changed.beginStructure();
            changed >> item.first >> item.second;
            changed.endStructure();
            items.push_back(item);
        }
        changed.endArray();
        return items;
    };
    // One entry with one property: the unchanged Open row is not mentioned, nor are the enabled
    // and visible values of the Quit row.
    EXPECT_EQ(changesIn(updated),
              (Changes{{kQuitId, {{QStringLiteral("label"), QStringLiteral("Quit now")}}}}));

    // A row more, and a new text in a row that stays: both are told, the text first, since
    // some hosts keep what they knew of a row across a new layout.
    m_menu->setItems(
        {action(kOpenId, "Show the panel"), action(4, "Turn off"), action(kQuitId, "Quit now")});
    ASSERT_TRUE(runUntil([&] { return layouts.heard.size() == 1; }));
    // The added row raises the revision by exactly one, although a text changed in the same call.
    EXPECT_EQ(m_menu->revision(), first + 1);
    // The second argument is the parent whose children changed, here the root, 0.
    EXPECT_EQ(layouts.heard[0].arguments(), (QVariantList{first + 1, 0}));
    EXPECT_EQ(layout(0, -1, {}).children.size(), 3u);
    ASSERT_TRUE(runUntil([&] { return properties.heard.size() == 2; }));
    // The new row 4 is not listed, since hosts get its properties with the layout. Just the row
    // that stayed and changed its label appears.
    EXPECT_EQ(changesIn(properties.heard[1]),
              (Changes{{kOpenId, {{QStringLiteral("label"), QStringLiteral("Show the panel")}}}}));
}

TEST_F(TrayMenuTest, TheLayoutFollowsDepthAndPropertyNames) {
    // Depth 0 asks for the parent alone, so its two rows are left out.
    const MenuNode shallow = layout(0, 0, {});
    EXPECT_TRUE(shallow.children.empty());

    const MenuNode labels = layout(0, 1, {QStringLiteral("label"), QStringLiteral("icon-name")});
    // The root has neither of the two names asked for. Missing names are left out of the answer
    // and are not an error.
    EXPECT_TRUE(labels.properties.isEmpty());
    ASSERT_EQ(labels.children.size(), 2u);
    EXPECT_EQ(labels.children[0].properties,
              (QVariantMap{{QStringLiteral("label"), QStringLiteral("Open Nocturo")}}));
    EXPECT_EQ(labels.children[1].properties,
              (QVariantMap{{QStringLiteral("label"), QStringLiteral("Quit")}}));

    // A row without children may be the parent as well. It then stands at the top of the reply
    // with its own properties.
    const MenuNode quit = layout(kQuitId, -1, {});
    EXPECT_EQ(quit.id, kQuitId);
    EXPECT_EQ(quit.properties, kQuitItem);
    EXPECT_TRUE(quit.children.empty());
}

TEST_F(TrayMenuTest, UnknownItemsAreRefused) {
    // Id 7 belongs to no row here. The three methods that take a single id must refuse it in the
    // same way.
    const QDBusMessage replies[] = {
        callMenu(service(), QStringLiteral("GetLayout"), {7, -1, QStringList()}),
        callMenu(service(), QStringLiteral("GetProperty"), {7, QStringLiteral("label")}),
        event(7, "clicked"),
    };
    for (const QDBusMessage& reply : replies) {
        EXPECT_EQ(reply.type(), QDBusMessage::ErrorMessage);
        EXPECT_EQ(reply.errorName(), "org.freedesktop.DBus.Error.InvalidArgs");
        EXPECT_EQ(reply.errorMessage(), "there is no menu item 7");
    }
    // Here the row exists and the property does not. Asked for by name alone this is an error,
    // while GetLayout just leaves such a name out.
    const QDBusMessage noSuchProperty =
        callMenu(service(), QStringLiteral("GetProperty"), {1, QStringLiteral("icon-data")});
    EXPECT_EQ(noSuchProperty.errorMessage(), "menu item 1 has no property icon-data");
}

TEST_F(TrayMenuTest, CallsPastTheBoundsAreRefusedAndChangeNothing) {
    // Both the event and the list of events have to be registered before a message can carry them.
    // Doing it again in another test does no harm.
    qDBusRegisterMetaType<HostMenuEvent>();
    qDBusRegisterMetaType<QList<HostMenuEvent>>();
    // Two million ids: eight megabytes that once cut the app off the bus.
    const QList<int> millions(2'000'000, kOpenId);
    const QString longName(100, QLatin1Char('n'));
    QStringList manyNames;
    // One more than the 32 allowed. The name itself is valid, so the number is the sole reason for
    // a refusal.
    for (int i = 0; i < 33; ++i) manyNames << QStringLiteral("label");
    // One more than the 256 allowed, made of valid clicks on Quit. If some were handled before the
    // refusal, they would turn up in m_requests.
    const QList<HostMenuEvent> manyEvents(
        257, HostMenuEvent{kQuitId, QStringLiteral("clicked"), QDBusVariant(QString()), 0});
    // A single event, so the count is in order and the length of its name, 100 characters against
    // 64, is what must be refused.
    const QList<HostMenuEvent> longEvent{{kQuitId, longName, QDBusVariant(QString()), 0}};
    struct Case {
        const char* what;
        const char* method;
        QVariantList arguments;
        const char* message;
    };
    // Where a range has two ends, both are tried just outside: depths of -1 and 0 to 16 are
    // allowed, so -2 and 17 are sent.
    const Case cases[] = {
        {"ids",
         "GetGroupProperties",
         {QVariant::fromValue(millions), QStringList()},
         "at most 256 items in one call"},
        {"names",
         "GetGroupProperties",
         {QVariant::fromValue(QList<int>{1}), manyNames},
         "at most 32 property names in one call"},
        {"name length",
         "GetGroupProperties",
         {QVariant::fromValue(QList<int>{1}), QStringList{longName}},
         "a name is at most 64 characters long"},
        {"layout names", "GetLayout", {0, -1, manyNames}, "at most 32 property names in one call"},
        {"depth", "GetLayout", {0, 17, QStringList()}, "the depth is -1 (all) or 0 to 16"},
        {"negative depth", "GetLayout", {0, -2, QStringList()}, "the depth is -1 (all) or 0 to 16"},
        {"property name", "GetProperty", {1, longName}, "a name is at most 64 characters long"},
        {"event name",
         "Event",
         {kQuitId, longName, QVariant::fromValue(QDBusVariant(0)), 0u},
         "a name is at most 64 characters long"},
        {"events",
         "EventGroup",
         {QVariant::fromValue(manyEvents)},
         "at most 256 items in one call"},
        {"event names",
         "EventGroup",
         {QVariant::fromValue(longEvent)},
         "a name is at most 64 characters long"},
        {"about to show",
         "AboutToShowGroup",
         {QVariant::fromValue(QList<int>(257, 1))},
         "at most 256 items in one call"},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.what);
        const QDBusMessage reply =
            callMenu(service(), QString::fromLatin1(cs.method), cs.arguments);
        EXPECT_EQ(reply.type(), QDBusMessage::ErrorMessage);
        EXPECT_EQ(reply.errorName(), "org.freedesktop.DBus.Error.LimitsExceeded");
        EXPECT_EQ(reply.errorMessage(), cs.message);
    }
    // Still on the bus, and no click went through.
    EXPECT_EQ(layout(0, -1, {}).children.size(), 2u);
    // A click that had been accepted might still be waiting in the event loop. It is handled first
    // so that the empty list means something.
    QCoreApplication::processEvents();
    EXPECT_TRUE(m_requests.empty());
}

TEST_F(TrayMenuTest, HostsReadItemsByGroupAndOneByOne) {
    // Reads a(ia{sv}) into pairs of id and properties and keeps the order of the reply, so the
    // comparisons below check the order as well.
    auto groupOf = [&](const QList<int>& ids, const QStringList& names) {
        const QDBusMessage reply = callMenu(service(), QStringLiteral("GetGroupProperties"),
                                            {QVariant::fromValue(ids), names});
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        const auto argument = reply.arguments().value(0).value<QDBusArgument>();
        EXPECT_EQ(argument.currentSignature(), "a(ia{sv})");
        std::vector<std::pair<int, QVariantMap>> items;
        argument.beginArray();
        while (!argument.atEnd()) {
            std::pair<int, QVariantMap> item;
            argument.beginStructure();
            argument >> item.first >> item.second;
            argument.endStructure();
            items.push_back(item);
        }
        argument.endArray();
        return items;
    };
    using Items = std::vector<std::pair<int, QVariantMap>>;
    const QVariantMap quitLabel{{QStringLiteral("label"), QStringLiteral("Quit")}};
    // An unknown id is left out, and one asked twice is answered once.
    EXPECT_EQ(groupOf({2, 9, 2}, {QStringLiteral("label")}), (Items{{2, quitLabel}}));
    // Two empty lists mean all items with all properties. The root is part of that answer and
    // comes first.
    EXPECT_EQ(groupOf({}, {}),
              (Items{{0, {{QStringLiteral("children-display"), QStringLiteral("submenu")}}},
                     {1, kOpenItem},
                     {2, kQuitItem}}));

    const QDBusMessage label =
        callMenu(service(), QStringLiteral("GetProperty"), {1, QStringLiteral("label")});
    EXPECT_EQ(label.arguments().value(0).value<QDBusVariant>().variant(),
              QStringLiteral("Open Nocturo"));
    const QDBusMessage aboutToShow = callMenu(service(), QStringLiteral("AboutToShow"), {0});
    // False tells the host that the menu needs no update before it is shown.
    EXPECT_EQ(aboutToShow.arguments().value(0), QVariant(false));
}

TEST_F(TrayMenuTest, ClicksBecomeSignals) {
    EXPECT_EQ(event(kOpenId, "clicked").type(), QDBusMessage::ReplyMessage);
    // The reply to the click can arrive before the signal has been recorded, so the signal is
    // waited for on its own.
    ASSERT_TRUE(runUntil([&] { return m_requests.size() == 1; }));
    EXPECT_EQ(m_requests, std::vector<std::string>{"open"});

    // Hovering, opening and clicking the root do nothing; the click on Quit after them does.
    EXPECT_EQ(event(kOpenId, "hovered").type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(event(0, "clicked").type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(event(0, "opened").type(), QDBusMessage::ReplyMessage);
    // Calls from one connection are handled in order, so this click serves as an end mark:
    // anything that the three calls before it had caused would stand ahead of "quit" in the list.
    EXPECT_EQ(event(kQuitId, "clicked").type(), QDBusMessage::ReplyMessage);
    ASSERT_TRUE(runUntil([&] { return m_requests.size() == 2; }));
    EXPECT_EQ(m_requests, (std::vector<std::string>{"open", "quit"}));
}

TEST_F(TrayMenuTest, GroupedClicksAnswerTheUnknownIds) {
    qDBusRegisterMetaType<HostMenuEvent>();
    qDBusRegisterMetaType<QList<HostMenuEvent>>();
    // The unknown id comes first on purpose: the click on Quit behind it must still be carried
    // out.
    const QList<HostMenuEvent> events{
        {9, QStringLiteral("clicked"), QDBusVariant(QString()), 0},
        {kQuitId, QStringLiteral("clicked"), QDBusVariant(QString()), 0},
    };

    const QDBusMessage reply =
        callMenu(service(), QStringLiteral("EventGroup"), {QVariant::fromValue(events)});

    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    // The reply lists the ids that were not found. Unlike a single Event with an unknown id, the
    // group call succeeds, so this list is how the host learns of them. The array arrives as a
    // QDBusArgument, hence the cast.
    EXPECT_EQ(qdbus_cast<QList<int>>(reply.arguments().value(0)), QList<int>{9});
    ASSERT_TRUE(runUntil([&] { return !m_requests.empty(); }));
    EXPECT_EQ(m_requests, std::vector<std::string>{"quit"});
}

TEST_F(TrayMenuTest, UnderscoresInLabelsAreShownAsGiven) {
    // In the menu protocol a single underscore marks the access key and is not drawn, while two in
    // a row stand for one visible underscore.
    m_menu->setItems({action(kOpenId, "Open _Nocturo"), action(kQuitId, "Quit__now")});
    const MenuNode root = layout(0, -1, {QStringLiteral("label")});
    ASSERT_EQ(root.children.size(), 2u);
    // Each underscore is doubled on its own: one becomes two here, and the two in "Quit__now"
    // become four below.
    EXPECT_EQ(root.children[0].properties.value(QStringLiteral("label")), "Open __Nocturo");
    EXPECT_EQ(root.children[1].properties.value(QStringLiteral("label")), "Quit____now");
}

}  // namespace
}  // namespace nocturo

#include "StatusNotifierItemTest.moc"
