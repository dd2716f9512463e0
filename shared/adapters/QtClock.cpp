#include "shared/adapters/QtClock.h"

#include <QDateTime>
#include <QTimer>
#include <cerrno>
#include <ctime>
#include <memory>
#include <sys/prctl.h>

namespace brovik {

QtClock::QtClock(qint64 wallOffsetMs) : wallOffsetMs_(wallOffsetMs) {
    elapsed_.start();
    // Sleeps end within 10 µs of their deadline rather than the default 50 µs.
    ::prctl(PR_SET_TIMERSLACK, 10000UL, 0, 0, 0);
}

QtClock::~QtClock() {
    for (auto& [handle, timer] : timers_) {
        delete timer;
    }
}

qint64 QtClock::wallMs() const { return QDateTime::currentMSecsSinceEpoch() + wallOffsetMs_; }

void QtClock::pause(int ms) {
    if (ms <= 0) {
        return;
    }
    // To an absolute deadline, so that the pause ends on time however often
    // the sleep is interrupted, and with the kernel's slack kept small (the
    // relay board's 10 ms pause follows every relay operation).
    timespec deadline{};
    ::clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += ms / 1000;
    deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_nsec -= 1000000000L;
        ++deadline.tv_sec;
    }
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

void QtClock::post(Task fn) {
    // The event loop copies what it queues: the task goes shared.
    QMetaObject::invokeMethod(
        &context_, [task = std::make_shared<Task>(std::move(fn))]() { (*task)(); },
        Qt::QueuedConnection);
}

Clock::Handle QtClock::startRepeating(int intervalMs, std::function<void()> tick) {
    const Handle handle = nextHandle_++;
    auto* timer = new QTimer(&context_);
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(intervalMs);
    QObject::connect(timer, &QTimer::timeout, &context_, std::move(tick));
    timers_.emplace(handle, timer);
    timer->start();
    return handle;
}

void QtClock::stopRepeating(Handle handle) {
    auto it = timers_.find(handle);
    if (it == timers_.end()) {
        return;
    }
    it->second->stop();
    // May be called from inside this timer's own timeout.
    it->second->deleteLater();
    timers_.erase(it);
}

} // namespace brovik
