#include "shared/core/VirtualClock.h"

namespace brovik {

void VirtualClock::pause(int ms) {
    if (ms > 0) {
        now_ += ms;
        pausedTotal_ += ms;
    }
}

void VirtualClock::post(std::function<void()> fn) { schedule(now_, 0, std::move(fn)); }

void VirtualClock::advance(qint64 ms) { advanceTo(now_ + ms); }

void VirtualClock::advanceTo(qint64 time) {
    while (!queue_.empty() && queue_.top().time <= time) {
        // Moved out, not copied: the order rests on time and seq alone, which
        // stay as they are until the pop.
        Event event = std::move(const_cast<Event&>(queue_.top()));
        queue_.pop();
        if (event.time > now_) {
            now_ = event.time;
        }
        const qint64 began = now_;
        if (event.timer == 0) {
            event.fn();
            if (afterEvent_) {
                afterEvent_(began);
            }
            continue;
        }
        auto it = timers_.find(event.timer);
        if (it == timers_.end() || it->second.due != event.time) {
            continue; // stopped or restarted since it was scheduled
        }
        auto tick = it->second.tick;
        tick();
        it = timers_.find(event.timer);
        if (it != timers_.end()) {
            RepeatingTimer& t = it->second;
            // Keep the phase; after a pause that swallowed periods, fire once
            // and go on one interval after now.
            qint64 next = t.due + t.interval;
            if (next <= now_) {
                next = now_ + t.interval;
            }
            t.due = next;
            schedule(next, event.timer, {});
        }
        if (afterEvent_) {
            afterEvent_(began);
        }
    }
    if (time > now_) {
        now_ = time;
    }
}

Clock::Handle VirtualClock::startRepeating(int intervalMs, std::function<void()> tick) {
    const Handle handle = nextHandle_++;
    const qint64 due = now_ + intervalMs;
    timers_.emplace(handle, RepeatingTimer{intervalMs, due, std::move(tick)});
    schedule(due, handle, {});
    return handle;
}

void VirtualClock::stopRepeating(Handle handle) { timers_.erase(handle); }

void VirtualClock::schedule(qint64 time, Handle timer, std::function<void()> fn) {
    queue_.push(Event{time, nextSeq_++, timer, std::move(fn)});
}

} // namespace brovik
