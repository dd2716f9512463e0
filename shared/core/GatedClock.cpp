/*
 * Routes the posted events and ticks of an inner clock through a shared ClockGate, which runs,
 * holds or drops them.
 */
#include "shared/core/GatedClock.h"

namespace brovik {

void ClockGate::pass(Task event) {
    if (closed_) {
        return;
    }
    if (shut_) {
        waiting_.push_back(std::move(event));
        return;
    }
    event();
}

void ClockGate::open(Clock& clock) {
    shut_ = false;
    // Through the gate again: one that shuts before they run holds them.
    for (; !waiting_.empty(); waiting_.pop_front()) {
        // shared_from_this keeps the gate alive until each re-posted event runs, so the gate must
        // be owned by a shared_ptr.
        clock.post([self = shared_from_this(), event = std::move(waiting_.front())]() mutable {
            self->pass(std::move(event));
        });
    }
}

void ClockGate::closeForGood() {
    closed_ = true;
    waiting_.clear();
}

void GatedClock::post(Task fn) {
    inner_.post([gate = gate_, fn = std::move(fn)]() mutable { gate->pass(std::move(fn)); });
}

Clock::Handle GatedClock::startRepeating(int intervalMs, std::function<void()> tick) {
    return inner_.startRepeating(intervalMs, [gate = gate_, tick = std::move(tick)]() {
        // Ticks are checked, not held: a tick that falls while the gate is shut or closed is lost.
        if (!gate->shut() && !gate->closed()) {
            tick();
        }
    });
}

} // namespace brovik
