// Turning SIGINT, SIGTERM and SIGHUP (the terminal of a headless copy closed) into a call on the
// main thread, so the app can end its session and exit normally instead of dying in the middle
// of its work.
//
// The handlers only write a byte to a pipe (the one thing a signal handler may safely do); a
// QSocketNotifier on the other end calls `onQuit` from the event loop.
//
//   QCoreApplication app(argc, argv);
//   nocturo::QuitSignals signals([&] { app.quit(); });
//   app.exec();   // returns after Ctrl-C or `kill PID`
#pragma once

#include <functional>
#include <memory>

class QSocketNotifier;

namespace nocturo {

class QuitSignals final {
public:
    // Installs the handlers; only one instance may exist at a time.
    explicit QuitSignals(std::function<void()> onQuit);
    // Puts the default handlers back.
    ~QuitSignals();
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

    // Whether the handlers are in place (the pipe could be made).
    [[nodiscard]] bool installed() const { return m_notifier != nullptr; }

private:
    std::function<void()> m_onQuit;
    int m_pipe[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> m_notifier;
};

}  // namespace nocturo
