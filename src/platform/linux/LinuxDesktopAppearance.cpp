/*
 * Three sources each fill one field of m_facts: the portal's colour scheme, the window colour in
 * kdeglobals and the application palette. A reader copies m_facts, changes its own field and
 * passes the copy to update(), which stores it and tells the listeners only when something
 * differs. The constructor takes the file and the palette at once, then listen() subscribes to the
 * bus signals and asks the portal, whose answer arrives later through the event loop. A new
 * session bus goes through listen() again, while the file and palette facts stay as they were.
 */
#include "platform/linux/LinuxDesktopAppearance.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QEvent>
#include <QFile>
#include <QGuiApplication>
#include <QPalette>

#include <algorithm>
#include <string>

namespace nocturo {
namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearanceGroup = QStringLiteral("org.freedesktop.appearance");
const QString colorSchemeKey = QStringLiteral("color-scheme");
// kdeglobals is small; anything much bigger is not one to read.
constexpr qint64 kMaxKdeGlobalsBytes = 1 << 20;

// Settings.Read wraps the value in one variant more than it says.
QVariant unwrap(QVariant value) {
    // Peels one layer per turn, so a uint inside two variants comes out as the bare uint and a
    // plain value passes through untouched.
    while (value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    // A value Qt has not demarshalled yet is opened only when it holds a variant, whose content
    // may be wrapped again, hence the recursion. Any other structure gives an invalid QVariant,
    // which darkFromColorScheme() turns into no preference.
    if (value.userType() == qMetaTypeId<QDBusArgument>()) {
        const auto argument = value.value<QDBusArgument>();
        if (argument.currentType() != QDBusArgument::VariantType)
            return {};
        QDBusVariant inner;
        argument >> inner;
        return unwrap(inner.variant());
    }
    return value;
}

// HSL lightness is (max + min) / 2, so comparing the sum with 255 avoids the division. 239,240,241
// gives 241 + 239 = 480, light; 49,54,59 gives 59 + 49 = 108, dark. Grey 127 sums to 254 and is
// still dark, grey 128 sums to 256 and is light.
bool isDarkColor(int red, int green, int blue) {
    // The HSL lightness under one half, as the palette's window colour is judged.
    const int lightest = std::max({red, green, blue});
    const int darkest = std::min({red, green, blue});
    return lightest + darkest < 255;
}

}  // namespace

LinuxDesktopAppearance::LinuxDesktopAppearance(QDBusConnection sessionBus, DesktopKind desktop,
                                               QString kdeGlobals)
    : m_bus(std::move(sessionBus)), m_kdeGlobals(std::move(kdeGlobals)) {
    // Has to come before readKdeGlobals(), which returns at once unless the stored desktop is KDE.
    m_facts.desktop = desktop;
    readKdeGlobals();
    readPalette();
    // The application object, whatever its kind (qApp would claim it is a QGuiApplication).
    if (QCoreApplication* app = QCoreApplication::instance())
        app->installEventFilter(this);
    listen(desktop);
}

// The portal's last known wish stays in m_facts until the new connection answers, so observers see
// no gap in between.
void LinuxDesktopAppearance::setSessionBus(QDBusConnection sessionBus) {
    // What was subscribed on the old connection went with it.
    m_bus = std::move(sessionBus);
    listen(m_facts.desktop);
}

void LinuxDesktopAppearance::listen(DesktopKind desktop) {
    // Without a connection there is nothing to subscribe to or ask; the file and the palette still
    // supply their facts.
    if (!m_bus.isConnected())
        return;
    m_bus.connect(portalService, portalPath, settingsInterface, QStringLiteral("SettingChanged"),
                  this, SLOT(settingChanged(QDBusMessage)));
    if (desktop == DesktopKind::kde) {
        // KConfig's change notice, and the older KGlobalSettings one that colour-scheme tools
        // still send.
        m_bus.connect(QString(), QStringLiteral("/kdeglobals"),
                      QStringLiteral("org.kde.kconfig.notify"), QStringLiteral("ConfigChanged"),
                      this, SLOT(kdeChanged()));
        // The empty service name accepts the signal from whichever program sends it, as these
        // notices are not tied to one bus name.
        m_bus.connect(QString(), QStringLiteral("/KGlobalSettings"),
                      QStringLiteral("org.kde.KGlobalSettings"), QStringLiteral("notifyChange"),
                      this, SLOT(kdeChanged()));
    }
    QDBusMessage read = QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface,
                                                       QStringLiteral("Read"));
    read << appearanceGroup << colorSchemeKey;
    // The call gives up after 500 ms. The watcher is a child of this object, so destroying the
    // object also drops an answer still on its way.
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(read, 500), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        const QDBusMessage reply = w->reply();
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
            // The copy is taken when the answer arrives, not when the question was sent, so facts
            // learned in between are kept. An error reply skips this and leaves portalDark as it
            // was.
            AppearanceFacts next = m_facts;
            next.portalDark = darkFromColorScheme(reply.arguments().first());
            update(next);
        }
        w->deleteLater();
    });
}

LinuxDesktopAppearance::~LinuxDesktopAppearance() {
    // The application object may already be gone at this point, in which case there is no filter
    // to remove.
    if (QCoreApplication* app = QCoreApplication::instance())
        app->removeEventFilter(this);
}

std::unique_ptr<Subscription> LinuxDesktopAppearance::observe(std::function<void()> changed) {
    return m_listeners.add(std::move(changed));
}

// The first recognised name in list order wins, whatever its case: "ubuntu:GNOME" gives gnome. A
// null, empty or wholly unknown list gives other.
DesktopKind LinuxDesktopAppearance::desktopFrom(const char* currentDesktop) {
    if (currentDesktop == nullptr)
        return DesktopKind::other;
    const QStringList names =
        QString::fromUtf8(currentDesktop).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString& name : names) {
        if (name.compare(QLatin1String("GNOME"), Qt::CaseInsensitive) == 0)
            return DesktopKind::gnome;
        if (name.compare(QLatin1String("KDE"), Qt::CaseInsensitive) == 0)
            return DesktopKind::kde;
        if (name.compare(QLatin1String("XFCE"), Qt::CaseInsensitive) == 0)
            return DesktopKind::xfce;
    }
    return DesktopKind::other;
}

// Only absolute folders count: a relative or empty configHome falls through to home. With neither
// usable the path is empty, which makes readKdeGlobals() do nothing.
QString LinuxDesktopAppearance::kdeGlobalsPath(const char* configHome, const char* home) {
    if (configHome != nullptr && configHome[0] == '/')
        return QString::fromUtf8(configHome) + QStringLiteral("/kdeglobals");
    if (home != nullptr && home[0] == '/')
        return QString::fromUtf8(home) + QStringLiteral("/.config/kdeglobals");
    return {};
}

std::optional<bool> LinuxDesktopAppearance::darkFromKdeGlobals(std::string_view text) {
    bool inWindowColors = false;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // The last line may lack a newline; the remaining text then becomes empty, which ends the
        // loop after this line.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
        if (line.starts_with('[')) {
            // Every header line sets the flag anew, so a different group, even one whose name
            // merely begins with [Colors:Window], switches it off.
            inWindowColors = line == "[Colors:Window]";
            continue;
        }
        constexpr std::string_view key = "BackgroundNormal=";
        if (!inWindowColors || !line.starts_with(key))
            continue;
        // "239,240,241": red, green, blue from 0 to 255.
        int channels[3] = {-1, -1, -1};
        std::string_view rest = line.substr(key.size());
        // Exactly three numbers are needed: with "239,240" the third part is empty and the result
        // is none. Text after a third comma is not looked at.
        for (int& channel : channels) {
            const std::size_t comma = rest.find(',');
            const std::string part(rest.substr(0, comma));
            // Digits only and at most three of them keeps std::stoi from throwing on junk or
            // overflow; the highest value that gets through is 999, caught by the range check.
            if (part.empty() || part.size() > 3 ||
                part.find_first_not_of("0123456789") != std::string::npos)
                return std::nullopt;
            channel = std::stoi(part);
            if (channel > 255)
                return std::nullopt;
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        }
        return isDarkColor(channels[0], channels[1], channels[2]);
    }
    return std::nullopt;
}

std::optional<bool> LinuxDesktopAppearance::darkFromColorScheme(const QVariant& value) {
    bool ok = false;
    const uint scheme = unwrap(value).toUInt(&ok);
    if (!ok)
        return std::nullopt;
    if (scheme == 1)
        return true;
    if (scheme == 2)
        return false;
    return std::nullopt;
}

void LinuxDesktopAppearance::settingChanged(const QDBusMessage& signal) {
    const QVariantList arguments = signal.arguments();
    // The portal sends this signal for all its settings, so anything but the colour scheme is
    // dropped here.
    if (arguments.size() != 3 || arguments[0].toString() != appearanceGroup ||
        arguments[1].toString() != colorSchemeKey)
        return;
    AppearanceFacts next = m_facts;
    next.portalDark = darkFromColorScheme(arguments[2]);
    update(next);
}

void LinuxDesktopAppearance::kdeChanged() {
    readKdeGlobals();
}

bool LinuxDesktopAppearance::eventFilter(QObject* watched, QEvent* event) {
    if (watched == QCoreApplication::instance() &&
        event->type() == QEvent::ApplicationPaletteChange)
        readPalette();
    return QObject::eventFilter(watched, event);
}

void LinuxDesktopAppearance::readKdeGlobals() {
    if (m_facts.desktop != DesktopKind::kde || m_kdeGlobals.isEmpty())
        return;
    QFile file(m_kdeGlobals);
    // Stays empty when the file can't be opened or names no usable colour, and that clears an
    // earlier answer instead of keeping a stale one.
    std::optional<bool> dark;
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray text = file.read(kMaxKdeGlobalsBytes);
        dark = darkFromKdeGlobals(std::string_view(text.constData(), text.size()));
    }
    AppearanceFacts next = m_facts;
    next.desktopDark = dark;
    update(next);
}

void LinuxDesktopAppearance::readPalette() {
    // Only a QGuiApplication has a palette; under a plain QCoreApplication paletteDark keeps its
    // initial value.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr)
        return;
    const QColor window = QGuiApplication::palette().color(QPalette::Window);
    AppearanceFacts next = m_facts;
    next.paletteDark = isDarkColor(window.red(), window.green(), window.blue());
    update(next);
}

void LinuxDesktopAppearance::update(const AppearanceFacts& facts) {
    if (facts == m_facts)
        return;
    // Stored before the listeners run, because they call facts() to see what changed.
    m_facts = facts;
    m_listeners.notify();
}

}  // namespace nocturo
