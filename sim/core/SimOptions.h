#pragma once

// What one simulation run is asked to do, and the command line of BrovikSim
// that asks it.

#include "plant/core/PlantParams.h"
#include "server/core/ConsoleState.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace brovik::sim {

enum class FaultKind {
    TapClosed,
    HeaterDead,
    SensorOpen,
    SensorShort,
    DiverterStuck,
    ValveStuckOpen,
    RelayClientCrash,
    SensorClientCrash,
    DiverterJammed,        // stops between two positions, its button held pressed
    SensorExtraConnection, // a second connection on the sensor link that never answers
    ReplyLoss,             // the sensor client's value replies are lost at random
    ValveLeaking,          // a little water comes while the valve is closed
    RelayClientCrashLoop,  // the relay client dies, and again after every start
    SensorDrift,           // the probe reads colder by some kelvin a minute
    McuUnplugged,          // the MCU's cable pulled while the sensor client stays, for a while
    RelaisboardUnplugged,   // the relay cards' cable pulled while the relay client stays
    SlowLaunch,            // from now on a client started again connects only 0.5 to 5 s later
    SensorStartWithoutMcu, // the sensor client dies and its next start finds no MCU for a while
    LooseContact,          // the probe reads off by some kelvin for a while, mid-range
    RecordFull,            // the run record's disk is full
    RecordLocked,          // another writer holds the run record
    RecordDamaged,         // the run record's file is damaged
    ClientFrozen,          // a client hangs with its connection open, for a while or for good
    ClientEnded,           // a client is ended by its system (log-out, kill -TERM): its orderly end
    StrayConnection,       // a second connection on a client's port: READY, CHECK;OK, old replies
    BrokerDrop,            // the MQTT broker takes and loses what it is sent, for a while
    BrokerSlow,            // the MQTT broker acknowledges late, for a while
    BrokerGone,            // the connection to the MQTT broker is lost, for a while
};

// The background conditions: faults that must change nothing the control
// does (a run with only these is clean). The explorer draws them apart from
// the faults.
inline constexpr FaultKind BackgroundKinds[] = {FaultKind::SensorExtraConnection,
                                                FaultKind::ReplyLoss,
                                                FaultKind::SlowLaunch,
                                                FaultKind::RecordFull,
                                                FaultKind::RecordLocked,
                                                FaultKind::RecordDamaged,
                                                FaultKind::StrayConnection,
                                                FaultKind::BrokerDrop,
                                                FaultKind::BrokerSlow,
                                                FaultKind::BrokerGone};
// The broker's faults: drawn apart, so that they leave a seed's other draws
// as they were.
constexpr bool IsBrokerFault(FaultKind kind) {
    return kind == FaultKind::BrokerDrop || kind == FaultKind::BrokerSlow ||
           kind == FaultKind::BrokerGone;
}
constexpr bool IsBackground(FaultKind kind) {
    for (FaultKind background : BackgroundKinds) {
        if (background == kind) {
            return true;
        }
    }
    return false;
}

// "tap-closed", "heater-dead", ...
QString FaultKindName(FaultKind kind);
// Kinds that befall one of the two clients, named by a suffix
// (client-frozen:sensor); the relay client's without one.
constexpr bool NamesClient(FaultKind kind) {
    return kind == FaultKind::ClientFrozen || kind == FaultKind::ClientEnded ||
           kind == FaultKind::StrayConnection;
}
std::optional<FaultKind> FaultKindFromName(const QString& name);
const std::vector<FaultKind>& AllFaultKinds();

struct FaultInjection {
    FaultKind kind;
    qint64 atMs;     // virtual time from the start of the simulation
    qint64 forMs = 0; // how long it lasts, where it ends (0: for good)
    double size = 0; // what it is off by (a loose contact: kelvin)
    bool relay = true; // the client it befalls, where it names one
};

// What a fault of a kind lasts and how big it is when nothing says so.
FaultInjection DefaultFault(FaultKind kind, qint64 atMs);

// A click of the operator at a time: on a control the window has enabled
// then (else nothing happens), after typing text into field when one is
// named.
struct OperatorAction {
    qint64 atMs;
    server::Control control;
    std::optional<server::Input> field;
    QString text;
};

struct SimOptions {
    static constexpr int MaxStartStep = 46;
    static constexpr double MaxHours = 500.0;
    static constexpr int MaxJobs = 64;

    int startStep = 0;  // "Start" runs from the step after this one
    double hours = 3.0; // the run ends at the latest after this much virtual time
    std::vector<FaultInjection> faults;
    std::vector<OperatorAction> actions;
    quint64 seed = 1; // the diverter's power-on position, the probe's last digit
    // Rates and sizes of the machine; the seed sets the diverter's start
    // position and drives the reading noise (one count either way).
    plant::PlantParams plant = [] {
        plant::PlantParams p;
        p.readingNoise = 1;
        return p;
    }();
    // Start the program again each time it has ended (a long soak).
    bool restartWhenDone = false;
    // End the run once nothing more is to come and nothing runs (no
    // program, no heater, no inflow valve) for QuietEndMs, even when the
    // machine is not at rest (a drain that works against a leak).
    bool endWhenQuiet = false;
    static constexpr qint64 QuietEndMs = 5 * 60000;
};

// The plant of a run: the parameters with what the seed decides.
plant::PlantParams SeededPlant(const SimOptions& options);

struct ParsedArguments {
    SimOptions options;
    QString tracePath;  // empty: no trace
    QString recordPath; // empty: no run record
    // --explore N [--from-seed S]: N seeds from S on; --replay SEED: one.
    std::optional<quint64> explore;
    quint64 fromSeed = 1;
    std::optional<quint64> replay;
    // --jobs J with --explore: its seeds in J worker processes (1: in this one).
    int jobs = 1;
    bool help = false;
    QString error; // not empty: the arguments are bad
};

// arguments without the program name.
ParsedArguments ParseArguments(const QStringList& arguments);
QString UsageText();

} // namespace brovik::sim
