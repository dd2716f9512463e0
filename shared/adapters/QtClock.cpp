#include "shared/adapters/QtClock.h"

#include <QThread>
#include <QTimer>

namespace brovik {

QtClock::QtClock() { elapsed_.start(); }

QtClock::~QtClock() {
    for (auto& [handle, timer] : timers_) {
        delete timer;
    }
}

void QtClock::pause(int ms) {
    if (ms > 0) {
        QThread::msleep(static_cast<unsigned long>(ms));
    }
}

void QtClock::post(std::function<void()> fn) {
    QMetaObject::invokeMethod(&context_, std::move(fn), Qt::QueuedConnection);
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
