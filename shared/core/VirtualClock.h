#pragma once

// Clock for tests: nothing runs until the test advances time. Due timer ticks
// and posted events run in time order, ties in the order they were scheduled.
// A pause moves time on without running anything, so what fell due meanwhile
// runs late, as on a blocked UI thread.

#include "shared/core/Clock.h"

#include <map>
#include <queue>
#include <vector>

namespace brovik {

class VirtualClock : public Clock {
public:
    qint64 now() const override { return now_; }
    // Monday, 5 January 2026, 06:00 UTC: the wall time that time 0 stands
    // for, the same for every run.
    static constexpr qint64 DefaultWallEpochMs = 1767592800000;
    // That wall time plus the time.
    qint64 wallMs() const override { return wallEpochMs_ + now_; }
    qint64 wallEpoch() const { return wallEpochMs_; }
    void pause(int ms) override;
    void post(Task fn) override;

    // Runs everything due up to now + ms, then sets the time to at least that.
    void advance(qint64 ms);
    // Runs everything due up to the given time.
    void advanceTo(qint64 time);
    // Runs what is due now (posted events included), without moving time.
    void runDue() { advanceTo(now_); }

    // Sum of all pauses so far, in milliseconds.
    qint64 pausedTotal() const { return pausedTotal_; }
    // Number of repeating timers currently running.
    std::size_t runningTimers() const { return timers_.size(); }

    // Called after every event the clock runs (a timer tick or a posted
    // event) with the time the event began, so that an observer can follow a
    // whole system event by event.
    void setAfterEvent(std::function<void(qint64 began)> afterEvent) {
        afterEvent_ = std::move(afterEvent);
    }

protected:
    Handle startRepeating(int intervalMs, std::function<void()> tick) override;
    void stopRepeating(Handle handle) override;

private:
    const qint64 wallEpochMs_ = DefaultWallEpochMs;
    // A posted event. Posted at the time it is posted, so that they queue
    // in (time, seq) order by themselves.
    struct Posted {
        qint64 time;
        std::uint64_t seq;
        Task fn;
    };
    // A timer's next tick.
    struct Tick {
        qint64 time;
        std::uint64_t seq;
        Handle timer;
    };
    struct Later {
        bool operator()(const Tick& a, const Tick& b) const {
            return a.time != b.time ? a.time > b.time : a.seq > b.seq;
        }
    };
    struct RepeatingTimer {
        int interval;
        qint64 due;
        std::function<void()> tick;
    };

    void schedule(qint64 time, Handle timer);

    qint64 now_ = 0;
    qint64 pausedTotal_ = 0;
    std::uint64_t nextSeq_ = 1;
    Handle nextHandle_ = 1;
    // The posted events, oldest first, in a ring that keeps its room: a
    // link posts one for every block it carries.
    std::vector<Posted> posted_;
    std::size_t postedHead_ = 0;
    std::size_t postedCount_ = 0;
    std::priority_queue<Tick, std::vector<Tick>, Later> ticks_;
    std::map<Handle, RepeatingTimer> timers_;
    std::function<void(qint64)> afterEvent_;
};

} // namespace brovik
