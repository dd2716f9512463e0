#pragma once

// The real clock: repeating ticks are QTimers on the UI thread's event loop,
// a pause really blocks that thread.

#include "shared/core/Clock.h"

#include <QElapsedTimer>
#include <QObject>
#include <map>

class QTimer;

namespace brovik {

class QtClock : public Clock {
public:
    // wallOffsetMs: how far this clock's wall time is set from the system's
    // (a machine with a wrong clock, in a test).
    explicit QtClock(qint64 wallOffsetMs = 0);
    ~QtClock() override;

    qint64 now() const override { return elapsed_.elapsed(); }
    qint64 wallMs() const override;
    void pause(int ms) override;
    void post(Task fn) override;

protected:
    Handle startRepeating(int intervalMs, std::function<void()> tick) override;
    void stopRepeating(Handle handle) override;

private:
    qint64 wallOffsetMs_;
    QElapsedTimer elapsed_;
    QObject context_;
    Handle nextHandle_ = 1;
    std::map<Handle, QTimer*> timers_;
};

} // namespace brovik
