/*
 * Tests QtClock on the real Qt event loop. pause blocks the thread without handling events, and a
 * Timer driven by the clock ticks from that loop.
 */
#include "shared/adapters/QtClock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <gtest/gtest.h>

using namespace brovik;

namespace {

TEST(QtClock, PauseBlocksTheThreadAndHandlesNothing) {
    QtClock clock;
    bool posted = false;
    clock.post([&]() { posted = true; });
    QElapsedTimer watch;
    watch.start();
    clock.pause(50);
    EXPECT_GE(watch.elapsed(), 50);
    EXPECT_FALSE(posted);
    // The posted task waited through the pause and runs only once events are handled.
    QCoreApplication::processEvents();
    EXPECT_TRUE(posted);
}

TEST(QtClock, TimerTicksOnTheEventLoopAndStopsInsideItsTick) {
    QtClock clock;
    int ticks = 0;
    Timer timer(clock);
    QEventLoop loop;
    timer.setOnTimer([&]() {
        ++ticks;
        timer.setEnabled(false);
        // Quitting 60 ms later leaves room for more 10 ms ticks. A count of one therefore shows
        // that disabling inside the handler took effect.
        QTimer::singleShot(60, &loop, &QEventLoop::quit);
    });
    timer.setInterval(10);
    timer.setEnabled(true);
    QTimer::singleShot(5000, &loop, &QEventLoop::quit); // guard against a hang
    loop.exec();
    EXPECT_EQ(ticks, 1);
}

} // namespace
