// A python-dbusmock service on one of the private test buses, driven over its
// org.freedesktop.DBus.Mock interface.
//
// Tests run under tests/platform/with-buses, so QDBusConnection::sessionBus() and systemBus() are
// private daemons. The mock talks over those same connections as the code under test, so a call
// the code sent (even without waiting) reaches the mock before the mock's call log is read.
//
//   auto logind = DbusMock::fromTemplate(DbusMock::Bus::system, "logind");
//   ASSERT_TRUE(logind) << logind.error();
//   auto pm = DbusMock::plain(DbusMock::Bus::session, "org.freedesktop.PowerManagement",
//                             "/org/freedesktop/PowerManagement/Inhibit",
//                             "org.freedesktop.PowerManagement.Inhibit");
//   (*pm)->addMethod("", "Inhibit", "ss", "u", "ret = dbus.UInt32(7)");
//   EXPECT_EQ((*pm)->calls("Inhibit").size(), 0u);
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QString>
#include <QVariant>

#include <memory>
#include <string>
#include <vector>

#include "core/Result.h"

class DbusMock final {
public:
    enum class Bus { session, system };

    // One logged call of a mocked method.
    struct Call {
        QString method;
        QVariantList arguments;
    };

    using Started = noxa::Result<std::unique_ptr<DbusMock>, std::string>;

    // Starts `python3 -m dbusmock --template NAME` (with JSON `parameters`, if any) and waits
    // until its name is on the bus. The error says why it did not start.
    static Started fromTemplate(Bus bus, const QString& name, const QString& parameters = {});
    // Starts a template of our own, the Python file at `path`, that claims `busName` with its
    // main object at `objectPath`. What the template adds is there before any caller is
    // answered, unlike methods added to a plain mock once its name is on the bus.
    static Started fromTemplateFile(Bus bus, const QString& path, const QString& busName,
                                    const QString& objectPath, const QString& parameters = {});
    // Starts a mock owning `busName` with one object at `path` whose main interface is
    // `interface`, and no methods yet.
    static Started plain(Bus bus, const QString& busName, const QString& path,
                         const QString& interface);

    // Stops the mock and waits until its name has left the bus.
    ~DbusMock();

    // Stops the mock's process in its tracks (SIGSTOP), as a hung service would be: calls to it
    // wait unanswered, and nothing of this object may be called until `resume`.
    void pause();
    // Lets a paused mock go on (SIGCONT); it then answers the calls that waited.
    void resume();
    DbusMock(const DbusMock&) = delete;
    DbusMock& operator=(const DbusMock&) = delete;

    [[nodiscard]] QDBusConnection connection() const;
    [[nodiscard]] const QString& busName() const { return m_busName; }
    [[nodiscard]] const QString& path() const { return m_path; }

    // Adds a method to the main object; `interface` "" is its main interface. `code` is Python
    // run on each call, with `args`, `self`, `os` and `dbus` at hand; it sets `ret` to answer.
    void addMethod(const QString& interface, const QString& name, const QString& inSignature,
                   const QString& outSignature, const QString& code);
    void addProperty(const QString& interface, const QString& name, const QVariant& value);
    // Every logged call since the start or the last `clearCalls`, oldest first.
    std::vector<Call> calls();
    // The logged calls of one method.
    std::vector<Call> calls(const QString& method);
    void clearCalls();
    // Waits, running the event loop, until `method` has been called; false after `timeoutMs`.
    bool waitForCall(const QString& method, int timeoutMs = 10000);
    // Calls any method of the main object and gives the reply (or error) message.
    QDBusMessage call(const QString& interface, const QString& method,
                      const QVariantList& arguments = {});

private:
    DbusMock(Bus bus, QString busName, QString path);
    static Started start(Bus bus, QString busName, QString path, QStringList arguments);

    Bus m_bus;
    QString m_busName;
    QString m_path;
    QProcess m_process;
    bool m_paused = false;
};
