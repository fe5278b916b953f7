// Running the Qt event loop in tests until something has happened.
//
//   ASSERT_TRUE(runUntil([&] { return fired; }));
//   runUntil([] { return false; }, 300);   // lets the loop run for 300 ms
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include <functional>

// How often the loop below wakes to look at its condition when no event comes.
inline constexpr int kRunUntilWakeMs = 10;

// Delivers events until `done` holds; false if it still does not after `timeoutMs`. A condition
// that no event of this thread makes true (a file another process writes) is seen within
// kRunUntilWakeMs.
inline bool runUntil(const std::function<bool()>& done, int timeoutMs = 10000) {
    const QDeadlineTimer deadline(timeoutMs, Qt::PreciseTimer);
    // Ends each wait below, so that the condition and the deadline are looked at again.
    QTimer wake;
    wake.setTimerType(Qt::PreciseTimer);
    wake.start(kRunUntilWakeMs);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return done();
}
