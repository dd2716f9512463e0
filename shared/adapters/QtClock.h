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
    QtClock();
    ~QtClock() override;

    qint64 now() const override { return elapsed_.elapsed(); }
    void pause(int ms) override;
    void post(Task fn) override;

protected:
    Handle startRepeating(int intervalMs, std::function<void()> tick) override;
    void stopRepeating(Handle handle) override;

private:
    QElapsedTimer elapsed_;
    QObject context_;
    Handle nextHandle_ = 1;
    std::map<Handle, QTimer*> timers_;
};

} // namespace brovik
