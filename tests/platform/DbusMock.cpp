#include "tests/platform/DbusMock.h"

#include <signal.h>

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <utility>

namespace {

const QString mockInterface = QStringLiteral("org.freedesktop.DBus.Mock");
// Bounds the wait for the name to appear as well as the wait for it to vanish.
constexpr int startTimeoutMs = 15000;

QDBusConnection connectionFor(DbusMock::Bus bus) {
    return bus == DbusMock::Bus::system ? QDBusConnection::systemBus()
                                        : QDBusConnection::sessionBus();
}

// Asks the bus itself, not the service, so it gets an answer even while the mock is paused. An
// error or an empty reply counts as not owned.
bool hasOwner(const QDBusConnection& connection, const QString& name) {
    QDBusMessage ask = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
    ask << name;
    const QDBusMessage reply = connection.call(ask);
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
           reply.arguments().first().toBool();
}

// Runs the event loop until the name's ownership is `owned`, the process ends or time is up.
bool waitForOwnership(const QDBusConnection& connection, const QString& name, bool owned,
                      const QProcess* process) {
    // Created before the first hasOwner() call: a change that comes between that question and the
    // event loop would otherwise go unnoticed until the timeout.
    QDBusServiceWatcher watcher(name, connection,
                                owned ? QDBusServiceWatcher::WatchForRegistration
                                      : QDBusServiceWatcher::WatchForUnregistration);
    QEventLoop loop;
    QObject::connect(&watcher, &QDBusServiceWatcher::serviceRegistered, &loop, &QEventLoop::quit);
    QObject::connect(&watcher, &QDBusServiceWatcher::serviceUnregistered, &loop, &QEventLoop::quit);
    if (process != nullptr) {
        QObject::connect(process, &QProcess::finished, &loop, &QEventLoop::quit);
    }
    QTimer::singleShot(startTimeoutMs, &loop, &QEventLoop::quit);
    // The watcher's match rule went out first on this connection, so this answer and any later
    // change are both seen.
    if (hasOwner(connection, name) == owned)
        return true;
    // A process that ended before its finished signal was connected would never quit the loop, so
    // its state is checked once here.
    if (process != nullptr && process->state() == QProcess::NotRunning)
        return false;
    loop.exec();
    // The loop may have been ended by the name, the process or the timer, so the bus is asked
    // again and not assumed to have changed.
    return hasOwner(connection, name) == owned;
}

// The mock's MethodCalled signal, for waiting on a call.
class CallListener final : public QObject {
    Q_OBJECT
public:
    CallListener(QString method, QEventLoop& loop) : m_method(std::move(method)), m_loop(loop) {}
    [[nodiscard]] bool heard() const { return m_heard; }

public Q_SLOTS:
    void methodCalled(const QDBusMessage& signal) {
        // The signal's first argument is the name of the called method. Calls to other methods are
        // ignored and the wait goes on.
        if (signal.arguments().isEmpty() || signal.arguments().first().toString() != m_method) {
            return;
        }
        // Kept in addition to quitting the loop, because waitForCall() cannot tell from the loop's
        // end whether a call or the timer ended it.
        m_heard = true;
        m_loop.quit();
    }

private:
    QString m_method;
    QEventLoop& m_loop;
    bool m_heard = false;
};

}  // namespace

DbusMock::DbusMock(Bus bus, QString busName, QString path)
    : m_bus(bus), m_busName(std::move(busName)), m_path(std::move(path)) {}

DbusMock::Started DbusMock::fromTemplate(Bus bus, const QString& name, const QString& parameters) {
    // The templates name their own bus name and main object.
    static const std::vector<std::pair<QString, std::pair<QString, QString>>> known = {
        {QStringLiteral("logind"),
         {QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1")}},
        {QStringLiteral("upower"),
         {QStringLiteral("org.freedesktop.UPower"), QStringLiteral("/org/freedesktop/UPower")}},
        {QStringLiteral("notification_daemon"),
         {QStringLiteral("org.freedesktop.Notifications"),
          QStringLiteral("/org/freedesktop/Notifications")}},
        {QStringLiteral("gnome_screensaver"),
         {QStringLiteral("org.gnome.ScreenSaver"), QStringLiteral("/org/gnome/ScreenSaver")}},
        {QStringLiteral("timedated"),
         {QStringLiteral("org.freedesktop.timedate1"),
          QStringLiteral("/org/freedesktop/timedate1")}},
    };
    for (const auto& [templateName, where] : known) {
        if (templateName != name)
            continue;
        // Built as "--template logind", followed by "--parameters ..." only if there are any;
        // start() puts the interpreter's and the bus's options in front.
        QStringList arguments{QStringLiteral("--template"), name};
        if (!parameters.isEmpty())
            arguments << QStringLiteral("--parameters") << parameters;
        return start(bus, where.first, where.second, arguments);
    }
    return std::string("DbusMock: no bus name known for the template " + name.toStdString());
}

DbusMock::Started DbusMock::fromTemplateFile(Bus bus, const QString& path, const QString& busName,
                                             const QString& objectPath, const QString& parameters) {
    QStringList arguments{QStringLiteral("--template"), path};
    if (!parameters.isEmpty())
        arguments << QStringLiteral("--parameters") << parameters;
    return start(bus, busName, objectPath, arguments);
}

DbusMock::Started DbusMock::plain(Bus bus, const QString& busName, const QString& path,
                                  const QString& interface) {
    // Without a template, dbusmock takes the bus name, object path and interface as plain
    // arguments in this order.
    return start(bus, busName, path, {busName, path, interface});
}

DbusMock::Started DbusMock::start(Bus bus, QString busName, QString path, QStringList arguments) {
    // The names are moved into the mock, so from here on they are read from its members. On each
    // early return below, the unique_ptr destroys the mock, which also ends a process already
    // running.
    std::unique_ptr<DbusMock> mock(new DbusMock(bus, std::move(busName), std::move(path)));
    // Debian installs dbusmock for the system interpreter only.
    arguments.prepend(bus == Bus::system ? QStringLiteral("--system")
                                         : QStringLiteral("--session"));
    arguments.prepend(QStringLiteral("dbusmock"));
    // Each prepend goes to the front, so the order here is the reverse of the command line:
    // "python3 -m dbusmock --session ...".
    arguments.prepend(QStringLiteral("-m"));
    // Its call log goes to standard output; Python errors still show.
    mock->m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    mock->m_process.setStandardOutputFile(QProcess::nullDevice());
    mock->m_process.start(QStringLiteral("/usr/bin/python3"), arguments);
    if (!mock->m_process.waitForStarted()) {
        return std::string("DbusMock: /usr/bin/python3 did not start");
    }
    // A started interpreter is not yet a working mock. If the dbusmock module is missing, for
    // example, Python exits, and passing the process ends this wait at once instead of after the
    // full timeout.
    if (!waitForOwnership(mock->connection(), mock->m_busName, true, &mock->m_process)) {
        return "DbusMock: " + mock->m_busName.toStdString() + " did not appear on the bus";
    }
    return Started(std::move(mock));
}

DbusMock::~DbusMock() {
    if (m_process.state() == QProcess::NotRunning)
        return;
    // A stopped process does not act on SIGTERM until it is continued, so without this terminate()
    // would have no effect within its five seconds.
    if (m_paused)
        resume();
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    // The bus may notice the closed connection a little after the process has ended. If the name
    // were still owned then, a new mock of the same name would see it as already there and report
    // itself ready too early.
    waitForOwnership(connection(), m_busName, false, nullptr);
}

// Stops the process without closing its bus connection: the name stays owned but calls get no
// answer, as with a service that hangs. m_paused is set only if the signal was sent.
void DbusMock::pause() {
    if (m_process.state() != QProcess::NotRunning &&
        ::kill(static_cast<pid_t>(m_process.processId()), SIGSTOP) == 0)
        m_paused = true;
}

void DbusMock::resume() {
    if (m_paused && ::kill(static_cast<pid_t>(m_process.processId()), SIGCONT) == 0)
        m_paused = false;
}

QDBusConnection DbusMock::connection() const {
    return connectionFor(m_bus);
}

void DbusMock::addMethod(const QString& interface, const QString& name, const QString& inSignature,
                         const QString& outSignature, const QString& code) {
    call(mockInterface, QStringLiteral("AddMethod"),
         {interface, name, inSignature, outSignature, code});
}

void DbusMock::addProperty(const QString& interface, const QString& name, const QVariant& value) {
    // AddProperty takes the value as a D-Bus variant. Without the QDBusVariant around it, the
    // value would be sent as its plain type and the signature would not match.
    call(mockInterface, QStringLiteral("AddProperty"),
         {interface, name, QVariant::fromValue(QDBusVariant(value))});
}

// A failed GetCalls gives an empty list, which a caller cannot tell from a mock that was never
// called.
std::vector<DbusMock::Call> DbusMock::calls() {
    const QDBusMessage reply = call(mockInterface, QStringLiteral("GetCalls"));
    std::vector<Call> result;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return result;
    // a(tsav): time, method name, arguments.
    const auto list = reply.arguments().first().value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
        qulonglong time = 0;
        Call entry;
        list.beginStructure();
        // The time is read only to get past it. An entry (12, "Inhibit", ["sleep", "me"]) becomes
        // a Call with the method "Inhibit" and two arguments.
        list >> time >> entry.method;
        list.beginArray();
        while (!list.atEnd()) {
            QDBusVariant argument;
            list >> argument;
            // Takes the value out of its D-Bus wrapper, so tests compare plain QVariants.
            entry.arguments.append(argument.variant());
        }
        list.endArray();
        list.endStructure();
        result.push_back(std::move(entry));
    }
    list.endArray();
    return result;
}

std::vector<DbusMock::Call> DbusMock::calls(const QString& method) {
    std::vector<Call> matching;
    // calls() returns a fresh vector that lives as long as the loop, so its entries can be moved
    // out.
    for (Call& entry : calls()) {
        if (entry.method == method)
            matching.push_back(std::move(entry));
    }
    return matching;
}

void DbusMock::clearCalls() {
    call(mockInterface, QStringLiteral("ClearCalls"));
}

// Returns at once if the log already holds a call to the method, however old; call clearCalls()
// first to wait for a new one.
bool DbusMock::waitForCall(const QString& method, int timeoutMs) {
    QEventLoop loop;
    CallListener listener(method, loop);
    QDBusConnection bus = connection();
    // Subscribes before the log is read. A call made before that reading is in the log, and one
    // made after it sends a signal the listener gets, so none falls in between.
    bus.connect(m_busName, m_path, mockInterface, QStringLiteral("MethodCalled"), &listener,
                SLOT(methodCalled(QDBusMessage)));
    // Calls made before the subscription are in the log.
    if (calls(method).empty()) {
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    bus.disconnect(m_busName, m_path, mockInterface, QStringLiteral("MethodCalled"), &listener,
                   SLOT(methodCalled(QDBusMessage)));
    // The log is read once more if no signal was heard, which covers both a call found at the
    // start and one that came just as time ran out.
    return listener.heard() || !calls(method).empty();
}

QDBusMessage DbusMock::call(const QString& interface, const QString& method,
                            const QVariantList& arguments) {
    QDBusMessage message = QDBusMessage::createMethodCall(m_busName, m_path, interface, method);
    message.setArguments(arguments);
    // Blocks until the reply comes or the call times out. A failure comes back as an error message
    // and not as an exception, so a caller that needs the result has to check the reply's type.
    return connection().call(message);
}

#include "DbusMock.moc"
