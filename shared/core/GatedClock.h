#pragma once

// A clock that keeps the time of another and runs its events there, each
// through a gate: while the gate is shut, posted events wait, in order, and
// ticks of repeating timers are lost; once it opens, what waited runs. The
// simulation's clients run on one each, so that a client can hang (its
// process stopped, its connection open) while the rest of the system runs
// on. What else reaches such a client (a link's deliveries) it passes
// through the same gate.

#include "shared/core/Clock.h"

#include <deque>
#include <memory>

namespace brovik {

class ClockGate : public std::enable_shared_from_this<ClockGate> {
public:
    bool shut() const { return shut_; }
    bool closed() const { return closed_; }
    void shut(bool shut) { shut_ = shut; }

    // Runs the event now, or keeps it until the gate opens; dropped once
    // the gate is closed for good.
    void pass(Task event);
    // Opens the gate: what waited runs on clock, in order, each after the
    // current event.
    void open(Clock& clock);
    // Nothing passes any more (what was behind it is gone).
    void closeForGood();

private:
    bool shut_ = false;
    bool closed_ = false;
    std::deque<Task> waiting_;
};

class GatedClock : public Clock {
public:
    GatedClock(Clock& inner, std::shared_ptr<ClockGate> gate)
        : inner_(inner), gate_(std::move(gate)) {}

    qint64 now() const override { return inner_.now(); }
    qint64 wallMs() const override { return inner_.wallMs(); }
    void pause(int ms) override { inner_.pause(ms); }
    void post(Task fn) override;

    ClockGate& gate() { return *gate_; }

protected:
    Handle startRepeating(int intervalMs, std::function<void()> tick) override;
    void stopRepeating(Handle handle) override { inner_.stopRepeating(handle); }

private:
    Clock& inner_;
    std::shared_ptr<ClockGate> gate_;
};

} // namespace brovik
