/*
 * Shows an icon in the desktop's tray over D-Bus and brings it back when the tray restarts or
 * loses it. A private face object holds the values that hosts read; the setters write into it and
 * emit a change signal when a value differs. Startup is a chain of asynchronous answers: export
 * the object, obtain a bus name, register with the watcher, then check that the watcher lists the
 * item. m_attempt ties that chain together: a callback carries the number it started with and
 * gives up when the counter has moved on. An empty m_serviceName holds registration back until the
 * bus has granted a name.
 */
#include "platform/linux/StatusNotifierItem.h"

#include <QTimer>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>

#include <QCoreApplication>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QMetaObject>

#include <QStringList>

#include "platform/linux/DBusQuery.h"
#include "platform/linux/TrayDBusTypes.h"

namespace nocturo {

namespace {

const QString kBusService = QStringLiteral("org.freedesktop.DBus");
const QString kBusPath = QStringLiteral("/org/freedesktop/DBus");
// RequestName: fail rather than wait in line when the name is taken.
constexpr quint32 kDoNotQueue = 4;
// The one RequestName answer that means the name is now held by this connection; requestName()
// treats other answers as taken.
constexpr quint32 kPrimaryOwner = 1;
// Names tried before giving up: more items than this in one process is a fault elsewhere.
constexpr int kMaxInstances = 32;

// The bus daemon uses the same string for its service and its interface, hence kBusService twice.
// Callers append the arguments themselves.
QDBusMessage busCall(const QString& method) {
    return QDBusMessage::createMethodCall(kBusService, kBusPath, kBusService, method);
}

// The process id keeps programs apart and the instance keeps items of one process apart: process
// 4242 asking for its second item gets "org.kde.StatusNotifierItem-4242-2".
QString serviceNameFor(int instance) {
    return QStringLiteral("org.kde.StatusNotifierItem-%1-%2")
        .arg(QCoreApplication::applicationPid())
        .arg(instance);
}

}  // namespace

// What a host sees at StatusNotifierItem::kPath.
class StatusNotifierItemFace final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(qint32 WindowId READ windowId)
    Q_PROPERTY(QString IconThemePath READ themePath)
    Q_PROPERTY(QDBusObjectPath Menu READ menu)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QString IconName READ iconName)
    Q_PROPERTY(nocturo::tray::DBusImageList IconPixmap READ iconPixmap)
    Q_PROPERTY(QString OverlayIconName READ none)
    Q_PROPERTY(nocturo::tray::DBusImageList OverlayIconPixmap READ noImages)
    Q_PROPERTY(QString AttentionIconName READ none)
    Q_PROPERTY(nocturo::tray::DBusImageList AttentionIconPixmap READ noImages)
    Q_PROPERTY(QString AttentionMovieName READ none)
    Q_PROPERTY(nocturo::tray::DBusToolTip ToolTip READ toolTip)
    Q_PROPERTY(QString XAyatanaLabel READ label)
    Q_PROPERTY(QString XAyatanaLabelGuide READ labelGuide)

public:
    // The identity values here are constants, so the face exports no change signal for them.
    [[nodiscard]] QString category() const { return QStringLiteral("ApplicationStatus"); }
    [[nodiscard]] QString id() const { return QStringLiteral("nocturo"); }
    [[nodiscard]] QString title() const { return QStringLiteral("Nocturo"); }
    [[nodiscard]] QString status() const { return QStringLiteral("Active"); }
    [[nodiscard]] qint32 windowId() const { return 0; }
    // Taken from TrayMenu's own constant, so the path told to hosts cannot drift from the one the
    // menu class declares.
    [[nodiscard]] QDBusObjectPath menu() const {
        return QDBusObjectPath(QString::fromLatin1(TrayMenu::kPath));
    }
    [[nodiscard]] bool itemIsMenu() const { return false; }
    // One getter stands behind each text property the item leaves empty (overlay icon, attention
    // icon, attention movie); noImages() does the same for the pixmap properties.
    [[nodiscard]] QString none() const { return {}; }
    [[nodiscard]] tray::DBusImageList noImages() const { return {}; }
    [[nodiscard]] tray::DBusImageList iconPixmap() const { return iconImages; }
    [[nodiscard]] QString iconName() const { return themedName; }
    [[nodiscard]] QString themePath() const { return iconThemePath; }
    // The first two fields, the tool tip's own icon name and images, stay empty; hosts get the
    // title and the sentence only.
    [[nodiscard]] tray::DBusToolTip toolTip() const { return {{}, {}, title(), toolTipSentence}; }
    [[nodiscard]] QString label() const { return labelText; }
    [[nodiscard]] QString labelGuide() const { return guideText; }

    // Written directly by StatusNotifierItem's setters. Storing a value tells no host about it, so
    // whoever writes here must also emit the matching signal below.
    tray::DBusImageList iconImages;
    QString themedName;
    QString iconThemePath;
    QString toolTipSentence;
    QString labelText;
    QString guideText;

public Q_SLOTS:
    Q_SCRIPTABLE void Activate(int x, int y) { later(&StatusNotifierItemFace::activated, x, y); }
    Q_SCRIPTABLE void SecondaryActivate(int x, int y) {
        later(&StatusNotifierItemFace::secondaryActivated, x, y);
    }
    Q_SCRIPTABLE void ContextMenu(int x, int y) {
        later(&StatusNotifierItemFace::contextMenuRequested, x, y);
    }
    // Nothing in Nocturo changes on a scroll over the icon.
    Q_SCRIPTABLE void Scroll(int delta, const QString& orientation) {
        // The slot stays although it does nothing with the scroll: without it a host's Scroll call
        // would be answered with an unknown-method error.
        Q_UNUSED(delta);
        // A text of exactly 64 characters passes, 65 is refused. sendErrorReply() comes from
        // QDBusContext and works only while a D-Bus call is being handled.
        if (orientation.size() > StatusNotifierItem::kMaxArgumentLength) {
            sendErrorReply(QDBusError::LimitsExceeded,
                           QStringLiteral("the orientation is at most %1 characters long")
                               .arg(StatusNotifierItem::kMaxArgumentLength));
        }
    }

Q_SIGNALS:
    // Q_SCRIPTABLE puts these three on the bus, because the object is exported with
    // ExportScriptableContents. The three signals after them lack the mark and stay inside the
    // process.
    Q_SCRIPTABLE void NewIcon();
    Q_SCRIPTABLE void NewToolTip();
    Q_SCRIPTABLE void XAyatanaNewLabel(const QString& label, const QString& guide);

    void activated(QPoint point);
    void secondaryActivated(QPoint point);
    void contextMenuRequested(QPoint point);

private:
    // Answers the host first; the app may take its time (or end the item) afterwards.
    void later(void (StatusNotifierItemFace::*signal)(QPoint), int x, int y) {
        // Built now and captured by value, since the lambda runs after this call has returned.
        // With the face as context object, Qt discards the queued call if the face is destroyed
        // first.
        const QPoint point(x, y);
        QMetaObject::invokeMethod(
            this, [this, signal, point] { std::invoke(signal, this, point); },
            Qt::QueuedConnection);
    }
};

StatusNotifierItem::StatusNotifierItem(QDBusConnection bus, Log& log)
    : StatusNotifierItem(std::move(bus), log, Timings{}) {}

// The order of the members matters: m_bus is declared before m_menu, which is built from it, and
// the `bus` parameter is already moved from by then.
StatusNotifierItem::StatusNotifierItem(QDBusConnection bus, Log& log, Timings timings)
    : m_bus(std::move(bus)),
      m_log(log),
      m_timings(timings),
      m_menu(std::make_unique<TrayMenu>(m_bus)),
      m_face(std::make_unique<StatusNotifierItemFace>()) {
    // Must come before the object is exported, because Qt can only marshal the pixmap and tool-tip
    // properties once their types are registered.
    tray::registerTrayDBusTypes();
    connect(m_face.get(), &StatusNotifierItemFace::activated, this, &StatusNotifierItem::activated);
    connect(m_face.get(), &StatusNotifierItemFace::secondaryActivated, this,
            &StatusNotifierItem::secondaryActivated);
    connect(m_face.get(), &StatusNotifierItemFace::contextMenuRequested, this,
            &StatusNotifierItem::contextMenuRequested);
    // Leaving early keeps m_exported false and m_serviceName empty. The setters still work on the
    // face, but nothing is ever registered.
    if (!m_bus.isConnected())
        return;
    // Exported before the name is requested and the watcher called, so a host that learns of the
    // item can read its properties at once.
    m_exported = m_bus.registerObject(QString::fromLatin1(kPath), m_face.get(),
                                      QDBusConnection::ExportScriptableContents);
    if (!m_exported)
        return;
    // Watching before the name is ours: a watcher that appears in between is not missed.
    m_watcher = std::make_unique<QDBusServiceWatcher>(QString::fromLatin1(kWatcherService), m_bus,
                                                      QDBusServiceWatcher::WatchForOwnerChange);
    connect(m_watcher.get(), &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& newOwner) {
                watcherOwnerChanged(newOwner);
            });
    const QString watcherService = QString::fromLatin1(kWatcherService);
    const QString watcherPath = QString::fromLatin1(kWatcherPath);
    const QString watcherInterface = QString::fromLatin1(kWatcherInterface);
    // These string-based connections find their targets by name and signature at run time, so
    // itemRegistered and itemUnregistered must remain slots that take one QString.
    m_bus.connect(watcherService, watcherPath, watcherInterface,
                  QStringLiteral("StatusNotifierItemRegistered"), this,
                  SLOT(itemRegistered(QString)));
    m_bus.connect(watcherService, watcherPath, watcherInterface,
                  QStringLiteral("StatusNotifierItemUnregistered"), this,
                  SLOT(itemUnregistered(QString)));
    // Only starts the chain; the constructor returns before the bus has answered, and
    // isRegistered() is false until then.
    requestName(1);
}

// The m_exported guard matters when kPath was already taken: unregisterObject() works by path
// alone and would remove the other object living there.
StatusNotifierItem::~StatusNotifierItem() {
    if (!m_exported)
        return;
    m_bus.unregisterObject(QString::fromLatin1(kPath));
    if (!m_serviceName.isEmpty()) {
        // Sent without waiting: the bus frees the name on disconnect anyway.
        QDBusMessage release = busCall(QStringLiteral("ReleaseName"));
        release << m_serviceName;
        m_bus.send(release);
    }
}

// An empty result from the query counts as no tray, the same as a watcher that answers false.
bool StatusNotifierItem::watcherAvailable(const QDBusConnection& bus) {
    const DBusObject watcher{QString::fromLatin1(kWatcherService),
                             QString::fromLatin1(kWatcherPath),
                             QString::fromLatin1(kWatcherInterface)};
    return DBusQuery(bus)
        .property<bool>(watcher, QStringLiteral("IsStatusNotifierHostRegistered"))
        .value_or(false);
}

// A QRgb is one 32-bit number, whose bytes lie in memory as B G R A on a little-endian machine, so
// the channels are appended one by one instead of copying the row. Opaque red, 0xFFFF0000, becomes
// FF FF 00 00. A null image gives a pixmap of width and height 0, which setPixmaps() leaves out.
StatusNotifierItem::Pixmap StatusNotifierItem::pack(const QImage& image) {
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    Pixmap pixmap{argb.width(), argb.height(), {}};
    // Widened before multiplying, so that a large image does not overflow int. A 22 × 22 image
    // reserves 1936 bytes.
    pixmap.argb32.reserve(qsizetype{argb.width()} * argb.height() * 4);
    for (int y = 0; y < argb.height(); ++y) {
        // Each row is fetched through constScanLine() because an image's rows may be padded beyond
        // width × 4 bytes.
        const auto* row = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x) {
            const QRgb pixel = row[x];
            pixmap.argb32.append(static_cast<char>(qAlpha(pixel)));
            pixmap.argb32.append(static_cast<char>(qRed(pixel)));
            pixmap.argb32.append(static_cast<char>(qGreen(pixel)));
            pixmap.argb32.append(static_cast<char>(qBlue(pixel)));
        }
    }
    return pixmap;
}

void StatusNotifierItem::setIcon(const QString& themedName, const std::vector<QImage>& images) {
    std::vector<Pixmap> pixmaps;
    pixmaps.reserve(images.size());
    for (const QImage& image : images) pixmaps.push_back(pack(image));
    // Compared before the overwrite. The new name is stored ahead of setPixmaps(), so a host that
    // reads back on its NewIcon finds the new name and the new pixmaps together.
    const bool nameChanged = themedName != m_face->themedName;
    m_face->themedName = themedName;
    // setPixmaps announces a change of the pixmaps; a change of the name alone is told here.
    const tray::DBusImageList before = m_face->iconImages;
    setPixmaps(std::move(pixmaps));
    // An unchanged list means setPixmaps() emitted nothing. So one call of setIcon() sends NewIcon
    // at most once, even when name and pixmaps both change.
    if (nameChanged && before == m_face->iconImages)
        Q_EMIT m_face->NewIcon();
}

void StatusNotifierItem::setPixmaps(std::vector<Pixmap> pixmaps) {
    // A host trusts width and height when it reads the bytes, so both must agree: 22 × 22 needs
    // 1936 bytes, and 1935 gets the pixmap left out. The product is computed in 64 bits so that
    // huge sizes cannot wrap round to a match.
    std::erase_if(pixmaps, [](const Pixmap& pixmap) {
        return pixmap.width <= 0 || pixmap.height <= 0 ||
               qint64{pixmap.argb32.size()} != qint64{pixmap.width} * pixmap.height * 4;
    });
    tray::DBusImageList images;
    for (Pixmap& pixmap : pixmaps)
        images.append({pixmap.width, pixmap.height, std::move(pixmap.argb32)});
    // The order of the pixmaps counts as well: the same ones in another order are a change. If
    // none passed the filter, the icon's pixmaps are cleared.
    if (images == m_face->iconImages)
        return;
    m_face->iconImages = std::move(images);
    Q_EMIT m_face->NewIcon();
}

// The face has no signal for the path itself; NewIcon makes hosts look the icon up again, now with
// the new folder.
void StatusNotifierItem::setIconThemePath(const QString& path) {
    if (path == m_face->iconThemePath)
        return;
    m_face->iconThemePath = path;
    Q_EMIT m_face->NewIcon();
}

void StatusNotifierItem::setToolTip(const QString& sentence) {
    if (sentence == m_face->toolTipSentence)
        return;
    m_face->toolTipSentence = sentence;
    Q_EMIT m_face->NewToolTip();
}

void StatusNotifierItem::setLabel(const QString& label, const QString& guide) {
    if (label == m_face->labelText && guide == m_face->guideText)
        return;
    // Both texts are stored before the signal, so a host that reads the properties back gets the
    // same pair the signal carries.
    m_face->labelText = label;
    m_face->guideText = guide;
    Q_EMIT m_face->XAyatanaNewLabel(label, guide);
}

// Tries one name and, from the answer's callback, the next one, up to instance 32. An error reply
// ends the search without a name, and the item then stays unregistered. The -1 leaves the timeout
// to Qt's default.
void StatusNotifierItem::requestName(int instance) {
    const QString name = serviceNameFor(instance);
    QDBusMessage request = busCall(QStringLiteral("RequestName"));
    request << name << kDoNotQueue;
    whenAnswered(request, -1, [this, instance, name](const QDBusMessage& reply) {
        if (reply.type() != QDBusMessage::ReplyMessage)
            return;
        if (reply.arguments().value(0).toUInt() == kPrimaryOwner) {
            // From here on watcherOwnerChanged() may register too. A watcher that appeared earlier
            // was skipped there and is served by the call below.
            m_serviceName = name;
            registerWithWatcher();
            return;
        }
        // Taken, by another program or by another item of this one.
        if (instance < kMaxInstances)
            requestName(instance + 1);
    });
}

void StatusNotifierItem::registerWithWatcher() {
    // Raising the counter makes answers and timers of earlier registrations void, so two chains
    // never run side by side.
    const quint64 attempt = ++m_attempt;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QString::fromLatin1(kWatcherService), QString::fromLatin1(kWatcherPath),
        QString::fromLatin1(kWatcherInterface), QStringLiteral("RegisterStatusNotifierItem"));
    // Registered by the connection's unique name, not the well-known one: GNOME's AppIndicator
    // extension watches a well-known name on its own and, when that watch reports the owner
    // after the item's properties arrived, throws them away and drops the item.
    call << m_bus.baseService();
    whenAnswered(call, kRegisterTimeoutMs, [this, attempt](const QDBusMessage& reply) {
        // An older registration must touch neither m_retries nor the registered state, since both
        // now belong to a newer one.
        if (attempt != m_attempt)
            return;
        if (reply.type() == QDBusMessage::ReplyMessage) {
            m_retries = 0;
            // Accepted is not yet shown: the watcher must list the item in a moment.
            QTimer::singleShot(m_timings.confirmMs, this,
                               [this, attempt] { confirmListed(attempt); });
            return;
        }
        setRegistered(false);
        // A watcher that has just taken its name may not answer its methods yet: ask again a
        // little later, a few times, while it is the same watcher.
        if (m_retries < kRegisterRetries) {
            ++m_retries;
            QTimer::singleShot(kRegisterRetryMs, this, [this, attempt] {
                if (attempt == m_attempt)
                    registerWithWatcher();
            });
        }
    });
}

// Runs confirmMs after an accepted registration and decides between setRegistered(true) and
// dropped(). The number is checked again in the reply, because the watcher may have changed while
// the question was under way.
void StatusNotifierItem::confirmListed(quint64 attempt) {
    if (attempt != m_attempt)
        return;
    const QDBusMessage get = [] {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QString::fromLatin1(kWatcherService), QString::fromLatin1(kWatcherPath),
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        call << QString::fromLatin1(kWatcherInterface)
             << QStringLiteral("RegisteredStatusNotifierItems");
        return call;
    }();
    whenAnswered(get, kRegisterTimeoutMs, [this, attempt](const QDBusMessage& reply) {
        if (attempt != m_attempt)
            return;
        // A watcher that keeps its list to itself accepted the item, and that is all there is
        // to know.
        if (reply.type() != QDBusMessage::ReplyMessage) {
            setRegistered(true);
            return;
        }
        // Properties.Get wraps its value in a variant, which is unwrapped first. A reply of
        // another shape yields an empty list and so counts as not listed.
        const QStringList listed =
            qdbus_cast<QStringList>(reply.arguments().value(0).value<QDBusVariant>().variant());
        if (std::any_of(listed.begin(), listed.end(),
                        [this](const QString& entry) { return isOurs(entry); })) {
            setRegistered(true);
            return;
        }
        dropped();
    });
}

void StatusNotifierItem::dropped() {
    // Whatever was under way belongs to the registration the watcher dropped.
    const quint64 attempt = ++m_attempt;
    setRegistered(false);
    // The count is reset by a change of the watcher's owner, not by a successful registration, so
    // a watcher that keeps accepting and dropping the item cannot cause endless rounds.
    if (m_reregistrations >= m_timings.reregisterLimit)
        return;
    // Never reset, so the log line appears once in the item's life, even across several watchers.
    if (!m_toldDrop) {
        m_toldDrop = true;
        m_log.write("tray", LogLevel::info,
                    "The tray host dropped Nocturo's item after accepting it; registering it "
                    "again (at most " +
                        std::to_string(m_timings.reregisterLimit) + " times).");
    }
    // The shift doubles the delay each round: with the defaults 500, 1000, 2000, 4000 and 8000 ms.
    const int delay = m_timings.reregisterMs << m_reregistrations;
    ++m_reregistrations;
    QTimer::singleShot(delay, this, [this, attempt] {
        if (attempt == m_attempt)
            registerWithWatcher();
    });
}

bool StatusNotifierItem::isOurs(const QString& entry) const {
    // Watchers list an item by the name it registered or by its connection's unique name,
    // alone or followed by the object path: "name/StatusNotifierItem" (KDE) or
    // "name@/StatusNotifierItem" (GNOME's AppIndicator extension).
    for (const QString& name : {m_serviceName, m_bus.baseService()}) {
        // An empty name is a prefix of every entry; without this check a bare
        // "/StatusNotifierItem" from another program would count as ours.
        if (name.isEmpty() || !entry.startsWith(name))
            continue;
        // What follows the name must be nothing or a separator. With the unique name ":1.4", the
        // entry ":1.42/StatusNotifierItem" leaves "2/StatusNotifierItem" and is rightly seen as
        // another connection's.
        const QStringView rest = QStringView(entry).mid(name.size());
        if (rest.isEmpty() || rest.startsWith(QLatin1Char('/')) ||
            rest.startsWith(QLatin1Char('@')))
            return true;
    }
    return false;
}

// Can confirm the item before the delayed check does. That check still runs and may call dropped()
// if the list lacks the item.
void StatusNotifierItem::itemRegistered(const QString& name) {
    if (!m_serviceName.isEmpty() && isOurs(name))
        setRegistered(true);
}

void StatusNotifierItem::itemUnregistered(const QString& name) {
    // Only a registration that stood is dropped here; one still being checked is left to
    // the check, which asks the watcher's own list.
    if (m_registered && isOurs(name))
        dropped();
}

// Both budgets are counted per watcher, so a new owner gets the full number of tries. An empty
// owner means that the name has left the bus.
void StatusNotifierItem::watcherOwnerChanged(const QString& newOwner) {
    m_retries = 0;
    m_reregistrations = 0;
    if (newOwner.isEmpty()) {
        // A registration still under way was made with the watcher that is gone.
        ++m_attempt;
        setRegistered(false);
        return;
    }
    // Until the bus gave a name, there is nothing to register; that answer registers.
    if (!m_serviceName.isEmpty())
        registerWithWatcher();
}

// The only place that changes m_registered, so repeated confirmations emit nothing. The value is
// stored first, so a slot that calls isRegistered() sees the new state.
void StatusNotifierItem::setRegistered(bool registered) {
    if (registered == m_registered)
        return;
    m_registered = registered;
    Q_EMIT registrationChanged(registered);
}

// Errors and timeouts reach onReply as messages too, so each callback must check the reply's type.
// The pending watcher is a child of the item and the item is the connection's context, so no
// callback runs once the item is gone.
void StatusNotifierItem::whenAnswered(const QDBusMessage& call, int timeoutMs,
                                      std::function<void(const QDBusMessage& reply)> onReply) {
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, timeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [watcher, onReply = std::move(onReply)] {
                // Deferred, because the watcher is still emitting its signal and its reply is read
                // on the next line.
                watcher->deleteLater();
                onReply(watcher->reply());
            });
}

}  // namespace nocturo

#include "StatusNotifierItem.moc"
