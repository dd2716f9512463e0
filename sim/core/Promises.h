#pragma once

// The system's promises, written once as a named list and checked on a
// simulated run: after every event of the clock (faults, reactions, steps)
// and on every 125 ms of the machine (heater, water, limits, bounds).

#include "sim/core/Simulation.h"

#include <QString>
#include <functional>
#include <optional>
#include <vector>

namespace brovik::sim {

enum class Promise {
    HeaterNeedsWater,
    FaultShown,
    OutputsOffAfterFault,
    Limits,
    RunEnds,
    StepEnds,
    ClientBack,
    NoFalseAlarm,
    NoSkippedStep,
};

struct PromiseText {
    Promise promise;
    const char* name; // "heater-needs-water", ...
    const char* text; // what it promises, for a reader
};

// The list, in this order.
const std::vector<PromiseText>& Promises();
QString PromiseName(Promise promise);

// The bounds the promises state.
inline constexpr double MinWaterForHeater = 0.5;       // l
inline constexpr double MaxWaterTemperature = 75.0;    // °C
inline constexpr double MaxWater = 8.0;                // l
inline constexpr qint64 FaultShownWithinMs = 3500;     // from the latch to the reaction
inline constexpr qint64 OutputsOffWithinMs = 1000;     // from the reaction
inline constexpr qint64 RunSlackMs = 15 * 60000;       // beyond 1.5 × the nominal duration
inline constexpr qint64 DefaultNominalMs = 5469145;    // "Normal 65°C" with nominal parameters
inline constexpr qint64 PositioningBoundMs = 15 * 60000;
inline constexpr qint64 ClientBackWithinMs = 15000;

struct Violation {
    Promise promise;
    qint64 atMs;
    QString detail;
};

// What the checker needs of a run without faults or actions on the same
// machine: how long its program took, and its longest heating step.
struct Baseline {
    qint64 durationMs;
    qint64 longestHeatingMs;
};

// Watches one simulation run. What only hardware can make safe is exempt
// from the promises it breaks: a relay client that is away (dead, or started
// again and not yet up; for good once the server gave it up) from
// everything its relays do, a sensor client that is away from the water
// limit (nothing sees the meter), a probe that drifts from the temperature
// limit. A nominal run (the
// nominal machine, no operator actions, no faults but those that must change
// nothing) must not latch a fault at all.
class PromiseChecker {
public:
    // baseline: computed when a bound needs it, at most once.
    PromiseChecker(Simulation& sim, bool nominal, std::function<Baseline()> baseline);

    // After every event; t the time the event began.
    void afterEvent(qint64 t);
    // Every 125 ms.
    void tick(const TraceRow& row);

    const std::optional<Violation>& violation() const { return violation_; }

private:
    void fail(Promise promise, qint64 t, const QString& detail);
    bool injected(FaultKind kind, qint64 t) const;
    // The longest the step that began at stepStart may last.
    qint64 stepBound();
    qint64 heatingBound() const;
    qint64 runBound();
    const Baseline& baseline();
    // The client's link is down after it was up: exempt while it comes back
    // (within ClientBackWithinMs, else broken) or once given up.
    bool away(qint64& downSince, bool up, bool relay, qint64 t);

    Simulation& sim_;
    const bool nominal_;
    std::function<Baseline()> computeBaseline_;
    std::optional<Baseline> baseline_;
    std::optional<Violation> violation_;

    bool systemOk_ = false;
    bool faultHandled_ = false;
    qint64 latchedAt_ = -1;   // a fault latched, not yet shown
    qint64 reactionAt_ = -1;  // the first reaction, outputs not yet seen off
    qint64 manualHeaterSeen_ = -1; // last time the manual heater toggle was possible
    bool running_ = false;
    qint64 runStart_ = -1;
    int step_ = 0;
    qint64 stepStart_ = -1;
    qint64 stepLimit_ = -1;   // decided on the first tick of the step
    bool stepHeats_ = false;  // the step waits for a heating
    qint64 relayDownSince_ = -1;
    qint64 sensorDownSince_ = -1;
    bool upOnce_[2] = {false, false}; // sensor, relay
};

} // namespace brovik::sim
