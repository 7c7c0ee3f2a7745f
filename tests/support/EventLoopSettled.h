#pragma once

#include <QCoreApplication>
#include <QTest>
#include <QTimer>

// For checks that something does not happen: waits until the event loop has worked through
// every event posted before the call (a queued marker has run), and, with an interval, until
// a timer of that interval has fired `ticks` times as well, so a timer of the code under test
// that should have stopped has had its chances to fire. A condition, never a fixed sleep.
namespace pcmd::test {

inline bool EventLoopSettled(int intervalMs = 0, int ticks = 3) {
    bool markerRan = false;
    QObject marker;
    QMetaObject::invokeMethod(
        &marker, [&markerRan] { markerRan = true; }, Qt::QueuedConnection);
    int fired = 0;
    QTimer timer;
    if (intervalMs > 0) {
        QObject::connect(&timer, &QTimer::timeout, [&fired] { ++fired; });
        timer.start(intervalMs);
    }
    return QTest::qWaitFor([&] { return markerRan && (intervalMs <= 0 || fired >= ticks); });
}

}  // namespace pcmd::test
