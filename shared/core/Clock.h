#pragma once

// One clock for all timed behaviour. The real implementation runs on the Qt
// event loop of the UI thread; the virtual one lets tests move time by hand.

#include "shared/core/Task.h"

#include <QtGlobal>
#include <cstdint>
#include <functional>

namespace brovik {

class Timer;

class Clock {
public:
    using Handle = std::uint64_t;

    virtual ~Clock() = default;

    // Milliseconds since the clock was created: for timers, intervals and
    // ages, never for a date.
    virtual qint64 now() const = 0;

    // The wall time, in milliseconds since 1970 (UTC): only for stamping
    // what a person or another machine reads (a record, a message, a
    // report). It may jump back or ahead; nothing is timed by it.
    virtual qint64 wallMs() const = 0;

    // Blocks the UI thread for ms milliseconds: no timer, socket or posted
    // event is handled during the pause; what fell due runs afterwards.
    virtual void pause(int ms) = 0;

    // Runs fn once, after the current event, on the UI thread.
    virtual void post(Task fn) = 0;

protected:
    friend class Timer;
    friend class GatedClock;
    // A repeating tick every intervalMs (> 0) until stopped. A tick that is
    // late (after a pause) fires once, and the period goes on from there.
    virtual Handle startRepeating(int intervalMs, std::function<void()> tick) = 0;
    // Safe to call from inside the tick being stopped.
    virtual void stopRepeating(Handle handle) = 0;
};

// Interval timer with the semantics the control logic relies on:
// - setting the interval or the enabled state to the value it already has
//   changes nothing (a running period is not restarted);
// - a different interval on an enabled timer restarts its period;
// - disabling stops it; an interval of 0 (or less) never fires.
// A new timer is disabled with an interval of 1000 ms.
class Timer {
public:
    explicit Timer(Clock& clock, std::function<void()> onTimer = {});
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    void setOnTimer(std::function<void()> onTimer) { onTimer_ = std::move(onTimer); }

    void setInterval(int ms);
    int interval() const { return interval_; }

    void setEnabled(bool enabled);
    bool enabled() const { return enabled_; }

private:
    void start();
    void stop();

    Clock& clock_;
    std::function<void()> onTimer_;
    int interval_ = 1000;
    bool enabled_ = false;
    Clock::Handle handle_ = 0;
};

} // namespace brovik
