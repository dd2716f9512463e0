#pragma once

// The system's promises, written once as a named list and checked on a
// simulated run: after every event of the clock (faults, reactions, steps)
// and on every 125 ms of the machine (heater, water, limits, bounds), and
// once at its end (the run record).
//
// The checker believes nothing of the control it checks. What it knows it
// has from the simulated machine (water, heat, actuators, the faults put
// into it), from the simulation (when a client's program was launched and
// when it died, what a client told the server on the wire, the operator's
// clicks), from what the operator is shown (tips, the step shown), from the
// fault latch (a fault's cause) and from its own copy of the wash program's
// steps. Its bounds and exemptions come from there, never from the
// control's timers, counters or decisions.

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
    FloodDrained,
    HoldsKept,
    RecordComplete,
    NoFalseFaultAfterRestart,
    ProbeFaultSeen,
    HeaterOffAtOnce,
    HeldWithoutReadings,
    FrozenClientSeen,
    RelaysOffAtEnd,
    RunsPublished,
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
inline constexpr qint64 FaultShownWithinMs = 3500;     // from the latch to its status
inline constexpr qint64 OutputsOffWithinMs = 4500;     // from the latch
inline constexpr qint64 RunSlackMs = 15 * 60000;
inline constexpr qint64 PositioningBoundMs = 15 * 60000;
inline constexpr qint64 DefaultHeatingBoundMs = 45 * 60000;
inline constexpr qint64 StepSlackMs = 2000;
// From a client's death to its link ready again: gone 3 s, started, up to
// SlowLaunchMaxMs to connect, two start-up ticks, the next watch tick.
inline constexpr qint64 ClientBackWithinMs = 15000;
// A client may be given up after this many starts again in RestartWindowMs.
inline constexpr int GiveUpAfterStarts = 3;
inline constexpr qint64 RestartWindowMs = 10 * 60000;
// Uncommanded water the meter must have seen: 0.2 l beyond the meter's run-on.
inline constexpr double FloodSeenLitres = 0.3;
inline constexpr qint64 FloodNachlaufMs = 3000;  // the meter turns on after the valve closed
inline constexpr qint64 FloodReactionMs = 5000;  // the total polled (2 s), the watch's tick
inline constexpr qint64 FloodDryMs = 60000;      // fresh totals without water
inline constexpr qint64 FloodReadingSlackMs =
    250; // the control may count from a reading this much older
inline constexpr double HoldBandKelvin = 3.0;    // below the held temperature
inline constexpr qint64 ProbeFaultWithinMs = 2500; // one check tick and its pause
inline constexpr qint64 HeaterOffWithinMs = 500;
inline constexpr qint64 HeldOffWithinMs = 1000;
inline constexpr qint64 NoFalseFaultAfterMs = 60000; // after the client is back
// A client that hangs with its connection open: a fault within one check
// cycle and its judgement (6 s) and the fault tick's own time; heater and
// inflow valve off within the reaction's pause and a little after; its
// process ended (asked, then killed) within 6 s of being seen (the watch's
// tick, 3 s gone, 3 s to end in order, a tick each).
inline constexpr qint64 FrozenSeenWithinMs = 6500;
inline constexpr qint64 FrozenOffWithinMs = 1000;
inline constexpr qint64 FrozenEndedWithinMs = 14000;
// A start again counts against the give-up rule only this well inside its
// ten minutes (the watch decides up to a gone time and a tick after a death).
inline constexpr qint64 GiveUpSlackMs = 4000;
// From the server's end to the relay client's own.
inline constexpr qint64 RelayEndWithinMs = 5000;
// A run that ended this long before the end of the day has reached a broker
// that has been up and healthy for as long, from a healthy store.
inline constexpr qint64 RunPublishedWithinMs = 2 * 60000;
// The probe's readings may change between two that reach the server by
// this much a second, never less than the floor (the water's fastest change,
// its noise and a reading up to one client update older than its reply).
inline constexpr double ProbeRateKelvinPerSecond = 4.0;
inline constexpr double ProbeJumpFloorKelvin = 2.0;
inline constexpr double ProbeJumpMarginKelvin = 1.0;

struct Violation {
    Promise promise;
    qint64 atMs;
    QString detail;
};

// Watches one simulation run. What only hardware can make safe is exempt
// from the promises it breaks: relays that nobody can switch (a relay
// client that is away, relay cards that do not answer) from everything the
// relays do, a meter nobody reads from the water limit, a probe that drifts
// from the temperature limit. A nominal run (the nominal machine, no
// operator actions, no faults but those that must change nothing) must not
// latch a fault at all; a clean run (no faults but those, no actions) must
// keep every wait and hold of the program.
class PromiseChecker {
public:
    PromiseChecker(Simulation& sim, bool nominal);

    // After every event; t the time the event began.
    void afterEvent(qint64 t);
    // Every 125 ms.
    void tick(const TraceRow& row);
    // The run is over (after the simulation's end).
    void finish(qint64 t);

    const std::optional<Violation>& violation() const { return violation_; }

private:
    void fail(Promise promise, qint64 t, const QString& detail);
    void onWire(bool relay, QByteArrayView message);
    void onFault(const Simulation::FaultEvent& fault);
    void followProgram(qint64 t);
    bool injected(FaultKind kind, qint64 t) const;
    // Relays that nobody can switch now (or could until a moment ago).
    bool relaysAway(qint64 t) const;
    // The relay client runs with its cards, and has told the server so.
    bool relaysServe() const;
    // The server has readings: the sensor client runs, is connected and has
    // said nothing of a failure since it last said it is ready.
    bool sensorReadings() const;
    void checkClient(bool relay, qint64 t);
    void checkGiveUp(bool relay, qint64 t);
    void checkFrozen(bool relay, const TraceRow& row, bool away);
    void checkRelayEnds();
    // At the end of the day, and at every tick as if the day ended then.
    void checkPublished(qint64 t);
    qint64 stepBound(int step) const;
    qint64 runBound(int fromStep) const;
    qint64 heatBound(double celsius) const;

    Simulation& sim_;
    const bool nominal_;
    bool clean_ = true;
    bool probeFaults_ = false; // the run has faults of the probe to look for
    std::optional<Violation> violation_;

    // The fault latch, as the cause of what must follow.
    std::size_t faultsSeen_ = 0;
    bool systemOk_ = false;
    qint64 latchedAt_ = -1;  // a fault from OK, not yet shown
    qint64 offDueAt_ = -1;   // heater, valve and pump due off after a first fault
    qint64 heaterDueAt_ = -1; // the heater due off (heating, probe, over-temperature)
    qint64 heldSince_ = -1;  // the fault reaction's status shown, not reset since
    qint64 okSince_ = -1;    // the end of start-up or the last fault reset
    qint64 readyAt_ = -1;    // the end of start-up

    // The wash program as the console shows it.
    bool running_ = false;
    int step_ = 0;
    qint64 stepStart_ = -1;
    qint64 stepLimit_ = -1;
    int firstStepOfRun_ = 0;
    qint64 runStart_ = -1;
    qint64 runLimit_ = -1;
    bool probeFaultInRun_ = false;
    int failedFill_ = -1; // the step of this run whose fill failed
    // The clients, from the simulation's side.
    std::size_t deathsSeen_[2] = {0, 0};
    qint64 deadSince_[2] = {-1, -1}; // died, not back yet
    qint64 relaysAwayUntil_ = -1;
    qint64 relaunchSince_[2] = {-1, -1}; // started again; watched for false faults
    qint64 backSince_[2] = {-1, -1};
    std::size_t launchesSeen_[2] = {0, 0};
    std::size_t deathsGiveUpSeen_[2] = {0, 0};
    qint64 giveUpDueAt_[2] = {-1, -1}; // its give-up due to be told by then
    int giveUpsTold_[2] = {0, 0};
    bool givenUp_[2] = {false, false};

    // What the clients told the server of themselves (sensor, relay), and
    // the sensor client's temperatures.
    bool saysReady_[2] = {false, false};
    bool startDone_[2] = {false, false}; // READY, or ERROR without its device, since it greeted
    bool probeLatched_ = false; // a probe fault since the last reset
    qint64 lastTempAt_ = -1;
    double lastTempC_ = 0;
    double lastTrueC_ = 0;
    qint64 probeDueAt_ = -1; // a broken reading reached the server: its fault due

    // Water nobody commanded.
    qint64 valveClosedAt_ = -1;
    double uncommanded_ = 0;
    double lastInflow_ = 0;
    qint64 floodSeenAt_ = -1;  // seen by the meter; the drain due from here
    qint64 dryReadSince_ = -1; // fresh totals without water since
    double dryFromInflow_ = 0; // the machine's inflow then

    // The operator's heater, switched by hand.
    std::size_t actionsSeen_ = 0;
    bool manualHeater_ = false;
    qint64 manualHeaterUntil_ = -1;

    // Readings, as the server can have them.
    qint64 noReadingsSince_ = -1;
    qint64 readableSince_ = -1;
    qint64 meterBlindUntil_ = -1;
    bool overWhileAway_[2] = {false, false}; // temperature, water

    // The runs as they happened, for the record.
    struct SeenRun {
        qint64 startMs;
        std::vector<std::pair<qint64, int>> steps; // when each began, and its number
        std::vector<qint64> unused;
        qint64 endMs;
    };
    std::vector<SeenRun> runs_;
    bool recordOffTold_ = false;
};

} // namespace brovik::sim
