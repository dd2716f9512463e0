#pragma once

// The explorer: random days of the machine, each drawn from a seed alone
// and run with the system's promises checked. A seed replays exactly; a
// broken promise comes with a reduced case.

#include "sim/core/Promises.h"
#include "sim/core/Simulation.h"

#include <QByteArray>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace brovik::sim {

// One seed's day: the machine, where the program starts, faults and the
// operator's clicks.
struct Scenario {
    quint64 seed = 0;
    // The nominal machine (its fresh water as cold or warm as drawn), from
    // the beginning, without operator actions and without faults but those
    // that must change nothing (a silent extra connection, lost replies): no
    // fault may latch.
    bool nominal = false;
    SimOptions options;
    // After its run the server ends: in order (EXIT to both clients), or
    // killed (their links drop).
    bool serverEndsInOrder = true;
};

// What a seed draws: one seed in NominalOneIn has the nominal machine and
// no faults or actions; the others a machine within the ranges below, a
// start step (0 in most), faults in the first 6000 s and up to MaxActions
// operator actions (stop, emergency stop, fault reset, start again from the
// step held, the manual panel released with a few of its functions and
// outputs) in the same time. The faults come as a swarm: a seed draws which
// kinds and how many (any kinds, a few kinds several times, one kind many
// times, or a first fault early that is held when the others come). Every
// seed, the nominal ones too, draws each of the background conditions (that
// must change nothing) with a chance of one in BackgroundOneIn, and the
// temperature of its fresh water. A client's freeze lasts 1 to 30 s, one in
// four for good; a stray connection comes, one in four, before the clients
// are started. The MQTT broker's faults (drop, slow, gone) come each one in
// BrokerOneIn, one to three times, for BrokerFaultMinMs to BrokerFaultMaxMs,
// from a stream of their own. Each seed draws how the server ends after the
// run.
inline constexpr int NominalOneIn = 8;
inline constexpr int BrokerOneIn = 4;
inline constexpr double BrokerFaultMinMs = 2000, BrokerFaultMaxMs = 600000;
inline constexpr int MaxActions = 6;
inline constexpr int BackgroundOneIn = 8;
inline constexpr double LooseContactMin = 5, LooseContactMax = 30; // K, either way
inline constexpr double InflowMin = 0.06, InflowMax = 0.15;   // l/s
inline constexpr double HeaterMin = 1600, HeaterMax = 2400;   // W
inline constexpr double CapacitySpread = 0.2;                 // of the machine's heat capacity
inline constexpr double TravelSpreadWide = 0.3;               // one machine in four
inline constexpr double TravelSpreadNarrow = 0.03;            // within the control's windows
inline constexpr int NoiseMax = 2;                            // counts
inline constexpr double InflowCelsiusMin = 5, InflowCelsiusMax = 25; // °C, every seed
inline constexpr qint64 EventsWithinMs = 6000000;
inline constexpr qint64 StrayBeforeClientsMs = 500; // the clients are started at 1 s
// A run of "Normal 65°C" on the nominal machine: the simulation of a seed
// goes on for twice this (and a quarter of an hour) after its last event.
inline constexpr qint64 NominalRunMs = 5469145;

Scenario DrawScenario(quint64 seed);
// The scenario as one line of JSON (without a line end).
QByteArray DescribeScenario(const Scenario& scenario);

struct ScenarioRun {
    SimResult result;
    std::optional<Violation> violation;
};

// Runs a scenario with its promises checked; console, trace and run record
// as for a simulation run.
ScenarioRun RunScenario(const Scenario& scenario, ConsoleCapture::Sink console = {},
                        std::function<void(const TraceRow&)> trace = {},
                        record::RecordStore* record = nullptr);

// The same scenario with faults and actions dropped one at a time while it
// still breaks the same promise.
Scenario ReduceScenario(const Scenario& scenario, Promise broken);

struct ExploreSummary {
    quint64 fromSeed = 0;
    quint64 seeds = 0;
    std::map<Promise, int> violations; // by promise, every promise listed
    std::vector<quint64> violatingSeeds;
    qint64 wallMs = 0;
};

// Runs count seeds from fromSeed on. For each broken promise writes the
// seed, the promise, the time, what broke it and the reduced case to out;
// progress hears the summary so far every 1000 seeds.
ExploreSummary Explore(quint64 fromSeed, quint64 count,
                       const std::function<void(const QByteArray&)>& out,
                       const std::function<void(const ExploreSummary&)>& progress = {});
// The summary as one line of JSON, with its line end.
QByteArray ExploreSummaryLine(const ExploreSummary& summary);
// "violation: seed 12, limits at 812.375 s: water at 75.10 °C\n"
QByteArray ViolationLine(quint64 seed, const Violation& violation);

} // namespace brovik::sim
