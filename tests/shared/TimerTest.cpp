#include "shared/core/Clock.h"
#include "shared/core/GatedClock.h"
#include "shared/core/VirtualClock.h"

#include <QString>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <vector>

using namespace brovik;

namespace {

// Records the virtual time of every tick of one timer.
struct TickLog {
    VirtualClock& clock;
    std::vector<qint64> ticks;
    std::function<void()> recorder() {
        return [this]() { ticks.push_back(clock.now()); };
    }
};

using Ticks = std::vector<qint64>;

TEST(Timer, StartsDisabledWithOneSecond) {
    VirtualClock clock;
    Timer timer(clock);
    EXPECT_FALSE(timer.enabled());
    EXPECT_EQ(timer.interval(), 1000);
    clock.advance(5000);
    EXPECT_EQ(clock.runningTimers(), 0u);
}

// What the program does to a timer, step by step, and when it ticks.
struct TimerStep {
    enum Kind { Interval, Enable, Disable, Advance } kind;
    qint64 value = 0; // ms of Interval and Advance
};

struct TimerScript {
    const char* name;
    std::vector<TimerStep> steps;
    Ticks ticks;
    friend void PrintTo(const TimerScript& c, std::ostream* os) { *os << c.name; }
};

class TimerSemantics : public ::testing::TestWithParam<TimerScript> {};

// Setting what a timer already has changes nothing; a new interval on a
// running timer restarts its period; disabling stops it.
TEST_P(TimerSemantics, TicksAsTheStepsSay) {
    const TimerScript& c = GetParam();
    VirtualClock clock;
    TickLog log{clock, {}};
    Timer timer(clock, log.recorder());
    for (const TimerStep& step : c.steps) {
        switch (step.kind) {
        case TimerStep::Interval:
            timer.setInterval(static_cast<int>(step.value));
            break;
        case TimerStep::Enable:
            timer.setEnabled(true);
            break;
        case TimerStep::Disable:
            timer.setEnabled(false);
            break;
        case TimerStep::Advance:
            clock.advance(step.value);
            break;
        }
    }
    EXPECT_EQ(log.ticks, c.ticks);
}

constexpr TimerStep Enable{TimerStep::Enable};
constexpr TimerStep Disable{TimerStep::Disable};
constexpr TimerStep Interval(qint64 ms) { return {TimerStep::Interval, ms}; }
constexpr TimerStep Advance(qint64 ms) { return {TimerStep::Advance, ms}; }

INSTANTIATE_TEST_SUITE_P(
    Scripts, TimerSemantics,
    ::testing::Values(TimerScript{"SameIntervalTwiceDoesNotRestart",
                                  {Interval(100), Enable, Advance(60), Interval(100), Advance(140)},
                                  {100, 200}},
                      TimerScript{"NewIntervalRestartsThePeriod",
                                  {Interval(100), Enable, Advance(60), Interval(50), Advance(100)},
                                  {110, 160}},
                      // Nothing in the first 1000 ms: the interval is only stored.
                      TimerScript{"NewIntervalOnDisabledTimerOnlyStoresIt",
                                  {Interval(250), Advance(1000), Enable, Advance(500)},
                                  {1250, 1500}},
                      TimerScript{"EnableTwiceDoesNotRestart",
                                  {Interval(100), Enable, Advance(70), Enable, Advance(30)},
                                  {100}},
                      TimerScript{"DisableStopsAndEnableStartsAFreshPeriod",
                                  {Interval(100), Enable, Advance(150), Disable, Advance(200),
                                   Enable, Advance(100)},
                                  {100, 450}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Timer, DisableInTheTickHandlerMakesAOneShot) {
    VirtualClock clock;
    Ticks ticks;
    Timer timer(clock);
    timer.setOnTimer([&]() {
        ticks.push_back(clock.now());
        timer.setEnabled(false);
    });
    timer.setInterval(2000);
    timer.setEnabled(true);
    clock.advance(10000);
    EXPECT_EQ(ticks, (Ticks{2000}));
    EXPECT_FALSE(timer.enabled());
}

TEST(Timer, IntervalChangedInTheTickHandlerTakesTheNewPeriod) {
    VirtualClock clock;
    Ticks ticks;
    Timer timer(clock);
    timer.setOnTimer([&]() {
        ticks.push_back(clock.now());
        timer.setInterval(300);
    });
    timer.setInterval(100);
    timer.setEnabled(true);
    clock.advance(1000);
    EXPECT_EQ(ticks, (Ticks{100, 400, 700, 1000}));
}

TEST(Timer, ZeroIntervalNeverFires) {
    VirtualClock clock;
    TickLog log{clock, {}};
    Timer timer(clock, log.recorder());
    timer.setInterval(0);
    timer.setEnabled(true);
    clock.advance(10000);
    EXPECT_TRUE(log.ticks.empty());
    EXPECT_TRUE(timer.enabled());
    timer.setInterval(100); // an enabled timer with a real interval starts now
    clock.advance(100);
    EXPECT_EQ(log.ticks, (Ticks{10100}));
}

TEST(Timer, DestroyedTimerNeverFires) {
    VirtualClock clock;
    int ticks = 0;
    {
        Timer timer(clock, [&]() { ++ticks; });
        timer.setInterval(10);
        timer.setEnabled(true);
    }
    clock.advance(100);
    EXPECT_EQ(ticks, 0);
}

// A blocking pause handles nothing; what fell due meanwhile runs afterwards,
// late, in the order it fell due, and each timer once.
TEST(VirtualClock, PauseMakesDueTimersFireLateInOrderOnceEach) {
    VirtualClock clock;
    std::vector<std::pair<char, qint64>> fired;
    Timer a(clock, [&]() { fired.emplace_back('a', clock.now()); });
    Timer b(clock, [&]() { fired.emplace_back('b', clock.now()); });
    Timer pauser(clock);
    pauser.setOnTimer([&]() {
        fired.emplace_back('p', clock.now());
        pauser.setEnabled(false);
        clock.pause(1000);
        fired.emplace_back('P', clock.now());
    });
    a.setInterval(300);
    b.setInterval(200);
    pauser.setInterval(100);
    a.setEnabled(true);
    b.setEnabled(true);
    pauser.setEnabled(true);
    clock.advance(1200);
    // Pause from 100 to 1100: b (due 200) and a (due 300) fire at 1100, once
    // each, in the order they fell due; then each goes on one period later.
    const std::vector<std::pair<char, qint64>> expected{
        {'p', 100}, {'P', 1100}, {'b', 1100}, {'a', 1100}};
    EXPECT_EQ(fired, expected);
    fired.clear();
    clock.advance(300); // to 1500
    const std::vector<std::pair<char, qint64>> next{{'b', 1300}, {'a', 1400}, {'b', 1500}};
    EXPECT_EQ(fired, next);
    EXPECT_EQ(clock.pausedTotal(), 1000);
}

TEST(VirtualClock, PostedEventsRunInOrderWithTimers) {
    VirtualClock clock;
    std::vector<int> order;
    Timer timer(clock, [&]() {
        order.push_back(1);
        clock.post([&]() { order.push_back(3); });
    });
    timer.setInterval(50);
    timer.setEnabled(true);
    clock.post([&]() { order.push_back(0); });
    clock.advance(50);
    clock.post([&]() { order.push_back(4); });
    EXPECT_EQ(order, (std::vector<int>{0, 1, 3}));
    clock.runDue();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 3, 4}));
}

TEST(VirtualClock, PostedEventWaitsForThePauseToEnd) {
    VirtualClock clock;
    qint64 ranAt = -1;
    clock.post([&]() { ranAt = clock.now(); });
    clock.pause(500);
    EXPECT_EQ(ranAt, -1);
    clock.runDue();
    EXPECT_EQ(ranAt, 500);
}

TEST(VirtualClock, AnObserverSeesEveryEventWithTheTimeItBegan) {
    VirtualClock clock;
    std::vector<std::pair<qint64, qint64>> seen; // began, now after it
    clock.setAfterEvent([&](qint64 began) { seen.emplace_back(began, clock.now()); });
    Timer timer(clock, [&]() { clock.pause(30); });
    timer.setInterval(100);
    timer.setEnabled(true);
    clock.post([]() {});
    clock.advance(200);
    EXPECT_EQ(seen, (std::vector<std::pair<qint64, qint64>>{{0, 0}, {100, 130}, {200, 230}}));
    clock.setAfterEvent({});
    clock.advance(100);
    EXPECT_EQ(seen.size(), 3u);
}

// What a posted task holds is released once: after it ran, or with the
// clock when it never ran; small and large tasks alike.
TEST(VirtualClock, PostedTasksReleaseWhatTheyHold) {
    auto held = std::make_shared<int>(0);
    struct Large {
        std::shared_ptr<int> held;
        char padding[2 * Task::InlineSize] = {};
        void operator()() const { ++*held; }
    };
    {
        VirtualClock clock;
        clock.post([held]() { ++*held; });
        clock.post(Large{held});
        clock.runDue();
        EXPECT_EQ(*held, 2);
        EXPECT_EQ(held.use_count(), 1);
        clock.post([held]() { ++*held; });
        clock.post(Large{held});
        EXPECT_EQ(held.use_count(), 3);
    }
    EXPECT_EQ(*held, 2);
    EXPECT_EQ(held.use_count(), 1);
}

TEST(Task, MovesItsCallableAlong) {
    int ran = 0;
    Task first([&ran, text = QString(QStringLiteral("a"))]() { ran += text.size(); });
    Task second = std::move(first);
    EXPECT_FALSE(first);
    first(); // an empty task does nothing
    second();
    EXPECT_EQ(ran, 1);
}

// A clock on another behind a gate: shut, its timers do not tick and what
// is posted waits; opened, what waited runs in order, after what is due.
TEST(GatedClock, HoldsItsEventsWhileShutAndRunsThemInOrderOnceOpen) {
    VirtualClock clock;
    auto gate = std::make_shared<ClockGate>();
    GatedClock gated(clock, gate);
    std::vector<QString> events;
    Timer timer(gated, [&]() { events.push_back(QStringLiteral("tick %1").arg(clock.now())); });
    timer.setInterval(100);
    timer.setEnabled(true);
    clock.advance(150);
    gate->shut(true);
    gate->pass([&]() { events.push_back(QStringLiteral("first")); });
    gated.post([&]() { events.push_back(QStringLiteral("second")); }); // at the gate when it runs
    clock.advance(300); // ticks at 200, 300, 400 lost
    EXPECT_EQ(events, std::vector<QString>({"tick 100"}));
    EXPECT_EQ(gated.now(), clock.now());
    gate->open(clock);
    gated.post([&]() { events.push_back(QStringLiteral("third")); });
    clock.advance(100);
    EXPECT_EQ(events, std::vector<QString>({"tick 100", "first", "second", "third", "tick 500"}));
    // Closed for good: nothing passes, nothing ticks.
    gate->shut(true);
    gated.post([&]() { events.push_back(QStringLiteral("lost")); });
    gate->closeForGood();
    gate->open(clock);
    clock.advance(300);
    EXPECT_EQ(events.size(), 5u);
}

} // namespace
