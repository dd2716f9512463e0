/*
 * A repeating timer on a Clock: it keeps an interval and an enabled flag, and holds a clock
 * handle, nonzero only while a repeating tick is registered, so the handler runs only while
 * enabled with a positive interval.
 */
#include "shared/core/Clock.h"

namespace brovik {

Timer::Timer(Clock& clock, std::function<void()> onTimer)
    : clock_(clock), onTimer_(std::move(onTimer)) {}

Timer::~Timer() { stop(); }

void Timer::setInterval(int ms) {
    if (ms == interval_) {
        return;
    }
    interval_ = ms;
    // Restarting is how the clock learns the new interval; a disabled timer keeps it for its next
    // start.
    if (enabled_) {
        stop();
        start();
    }
}

void Timer::setEnabled(bool enabled) {
    if (enabled == enabled_) {
        return;
    }
    enabled_ = enabled;
    if (enabled_) {
        start();
    } else {
        stop();
    }
}

void Timer::start() {
    // An interval of zero or less registers nothing: the timer counts as enabled but never fires.
    if (interval_ <= 0) {
        return;
    }
    handle_ = clock_.startRepeating(interval_, [this]() {
        if (onTimer_) {
            // A copy, so that the handler may replace itself safely.
            auto handler = onTimer_;
            handler();
        }
    });
}

void Timer::stop() {
    if (handle_ != 0) {
        clock_.stopRepeating(handle_);
        handle_ = 0;
    }
}

} // namespace brovik
