#include "shared/core/VirtualClock.h"

#include <algorithm>

namespace brovik {

void VirtualClock::pause(int ms) {
    if (ms > 0) {
        now_ += ms;
        pausedTotal_ += ms;
    }
}

void VirtualClock::post(Task fn) {
    if (postedCount_ == posted_.size()) {
        // Full: a ring twice the size (a power of two), the oldest first.
        std::vector<Posted> grown(std::max<std::size_t>(64, 2 * posted_.size()));
        for (std::size_t i = 0; i < postedCount_; ++i) {
            grown[i] = std::move(posted_[(postedHead_ + i) & (posted_.size() - 1)]);
        }
        posted_ = std::move(grown);
        postedHead_ = 0;
    }
    Posted& slot = posted_[(postedHead_ + postedCount_) & (posted_.size() - 1)];
    slot.time = now_;
    slot.seq = nextSeq_++;
    slot.fn = std::move(fn);
    ++postedCount_;
}

void VirtualClock::advance(qint64 ms) { advanceTo(now_ + ms); }

void VirtualClock::advanceTo(qint64 time) {
    for (;;) {
        // The earlier of the next posted event and the next tick, ties in
        // the order they were scheduled.
        const Posted* next = postedCount_ > 0 ? &posted_[postedHead_] : nullptr;
        const bool havePosted = next && next->time <= time;
        const bool haveTick = !ticks_.empty() && ticks_.top().time <= time;
        if (!havePosted && !haveTick) {
            break;
        }
        const bool postedFirst =
            havePosted && (!haveTick || next->time < ticks_.top().time ||
                           (next->time == ticks_.top().time && next->seq < ticks_.top().seq));
        if (postedFirst) {
            Task fn = std::move(posted_[postedHead_].fn);
            const qint64 due = next->time;
            postedHead_ = (postedHead_ + 1) & (posted_.size() - 1);
            --postedCount_;
            if (due > now_) {
                now_ = due;
            }
            const qint64 began = now_;
            fn();
            if (afterEvent_) {
                afterEvent_(began);
            }
            continue;
        }
        const Tick tick = ticks_.top();
        ticks_.pop();
        if (tick.time > now_) {
            now_ = tick.time;
        }
        const qint64 began = now_;
        auto it = timers_.find(tick.timer);
        if (it == timers_.end() || it->second.due != tick.time) {
            continue; // stopped or restarted since it was scheduled
        }
        // A copy: the tick may stop its own timer.
        auto onTick = it->second.tick;
        onTick();
        it = timers_.find(tick.timer);
        if (it != timers_.end()) {
            RepeatingTimer& t = it->second;
            // Keep the phase; after a pause that swallowed periods, fire once
            // and go on one interval after now.
            qint64 next = t.due + t.interval;
            if (next <= now_) {
                next = now_ + t.interval;
            }
            t.due = next;
            schedule(next, tick.timer);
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
    schedule(due, handle);
    return handle;
}

void VirtualClock::stopRepeating(Handle handle) { timers_.erase(handle); }

void VirtualClock::schedule(qint64 time, Handle timer) {
    ticks_.push(Tick{time, nextSeq_++, timer});
}

} // namespace brovik
