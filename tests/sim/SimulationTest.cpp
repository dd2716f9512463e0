// The whole system against the simulated machine, in one process and in
// virtual time: a healthy run, every fault kind with the reaction it must
// reach and the bound it must keep, the console and the trace, the same
// output for the same arguments.

#include "sim/core/Simulation.h"
#include "server/core/Heizregelung.h"
#include "server/core/Zulaufwache.h"
#include "shared/core/ConsoleMirror.h"
#include "sim/core/Promises.h"
#include "sim/core/SimReport.h"
#include "sim/core/Explorer.h"
#include "sim/core/SimBroker.h"
#include "shared/core/VirtualClock.h"
#include "sim/core/StepTable.h"
#include "tests/server/RunInfo.h"
#include "tests/support/QtPrinters.h"

#include <QLocale>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <stdexcept>

using namespace brovik;
using namespace brovik::sim;
using plant::Actuator;

namespace {

class SimEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        SetConsoleSource("brovik.server");
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    }
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new SimEnvironment);

// One run with its trace, and the machine and server as they were at its end.
struct SimRun {
    using During = std::function<void(Simulation&, const TraceRow&)>;
    // during: called with every trace row, between the clock's events.
    explicit SimRun(SimOptions options, bool console = false, During during = {})
        : sim(std::move(options)) {
        sim.record(); // in memory
        sim.setTrace([this, during](const TraceRow& row) {
            trace.push_back(row);
            if (during) {
                during(sim, row);
            }
        });
        if (console) {
            sim.setConsole(
                [this](const QByteArray& line) { lines.append(QString::fromUtf8(line)); });
        }
        result = sim.run();
    }
    // The first row from t on for which pred holds; nullptr if none.
    const TraceRow* first(qint64 from, const std::function<bool(const TraceRow&)>& pred) const {
        for (const TraceRow& row : trace) {
            if (row.tMs >= from && pred(row)) {
                return &row;
            }
        }
        return nullptr;
    }
    // The first fault latched; a test that expects one fails without it.
    const LatchedFault& fault() const {
        if (result.faults.empty()) {
            throw std::runtime_error("no fault was latched");
        }
        return result.faults.front();
    }

    Simulation sim;
    std::vector<TraceRow> trace;
    QStringList lines;
    SimResult result;
};

SimOptions With(std::vector<FaultInjection> faults, double hours = 3.0) {
    SimOptions options;
    options.faults = std::move(faults);
    options.hours = hours;
    return options;
}

TEST(Simulation, AHealthyRunFinishesInAboutNinetyMinutesWithinTheLimits) {
    SimRun run{SimOptions{}};
    const SimResult& r = run.result;
    EXPECT_TRUE(r.finished);
    EXPECT_EQ(r.exitStatus(), 0);
    EXPECT_EQ(r.startMs, 5000); // ready at 4 s, "Start" a second later
    EXPECT_GE(r.durationS(), 80 * 60);
    EXPECT_LE(r.durationS(), 100 * 60);
    EXPECT_LT(r.maxTempC, 73.0);
    EXPECT_GT(r.maxTempC, 65.0);
    EXPECT_LT(r.maxFillL, 7.0);
    EXPECT_TRUE(r.faults.empty());
    EXPECT_FALSE(r.outputsOffAfterFaultS());
    EXPECT_EQ(r.info, server::test::RunInfo);

    // The alarm's nine tones after the end; then the machine at rest.
    const plant::Plant& machine = run.sim.plant();
    EXPECT_EQ(machine.switchOns(Actuator::Alarm), 9);
    EXPECT_GT(machine.lastChange(Actuator::Alarm), r.finishedMs + 32000);
    EXPECT_TRUE(machine.atRest());
    EXPECT_EQ(machine.water(), 0.0);

    // The trace: every 125 ms from 0 to the end, the steps in order, the
    // heater never on without water, the counted fill near the real one.
    ASSERT_FALSE(run.trace.empty());
    EXPECT_EQ(run.trace.back().tMs, r.endMs);
    int step = 0;
    for (std::size_t i = 0; i < run.trace.size(); ++i) {
        const TraceRow& row = run.trace[i];
        ASSERT_EQ(row.tMs, qint64(i) * TraceInterval);
        ASSERT_GE(row.step, step);
        step = row.step;
        if (row.heater) {
            ASSERT_GE(row.waterL, 1.0) << row.tMs;
        }
        ASSERT_EQ(row.systemOk, row.tMs >= 4000) << row.tMs;
    }
    EXPECT_EQ(step, 47);
    const TraceRow* filled = run.first(0, [](const TraceRow& row) { return row.fillL >= 4.0; });
    ASSERT_NE(filled, nullptr);
    EXPECT_NEAR(filled->waterL, filled->fillL, 0.1);
}

// Faults, each injected where it matters, with the reaction it must reach
// and the bound it must keep.

// The checker's own copy of the wash program, held against the program as a
// healthy run shows it: each step's first info line, each timed step's
// time, and the pause between a function's end and the next step (within
// the relay client's pauses, which hold the one clock of the simulation).
TEST(Simulation, TheCheckersCopyOfTheStepsIsTheProgram) {
    SimOptions options;
    Simulation sim(options);
    std::vector<std::pair<int, qint64>> began; // step, when
    std::vector<std::pair<QString, qint64>> tips;
    int step = 0;
    sim.setObserver([&](qint64 t) {
        const int now = sim.server().programm().ProgrammSchritt();
        if (sim.server().programm().ProgrammRunning() && now != step) {
            began.emplace_back(now, t);
            step = now;
        }
        for (const QString& tip : sim.view().tips) {
            tips.emplace_back(tip, t);
        }
    });
    const SimResult result = sim.run();
    ASSERT_TRUE(result.finished);
    ASSERT_EQ(began.size(), ProgramSteps.size());
    // The first info line of each step, in the order the run showed them.
    QStringList firsts;
    for (const OracleStep& s : ProgramSteps) {
        firsts.append(QString::fromUtf8(s.firstInfo));
    }
    QStringList shown;
    int next = 0;
    for (const QString& line : result.info) {
        if (next < static_cast<int>(firsts.size()) && line == firsts[next]) {
            shown.append(line);
            ++next;
        }
    }
    EXPECT_EQ(shown, firsts);
    // The time of each step.
    const auto lastTipBefore = [&](const QString& start, qint64 from, qint64 to) -> qint64 {
        qint64 at = -1;
        for (const auto& [tip, t] : tips) {
            if (tip.startsWith(start) && t >= from && t <= to) {
                at = t;
            }
        }
        return at;
    };
    const auto near = [](qint64 took, qint64 expected) {
        return took >= expected && took <= expected + 100;
    };
    for (std::size_t i = 0; i + 1 < began.size(); ++i) {
        const OracleStep& s = ProgramSteps[i];
        SCOPED_TRACE(s.number);
        ASSERT_EQ(began[i].first, s.number);
        const qint64 from = began[i].second;
        const qint64 to = began[i + 1].second;
        switch (s.kind) {
        case OracleStep::Timer:
            EXPECT_PRED2(near, to - from, s.ms);
            break;
        case OracleStep::Drain:
        case OracleStep::Dose:
            EXPECT_PRED2(near, to - from, s.ms + s.pauseMs);
            break;
        case OracleStep::Heat: {
            const qint64 reached = lastTipBefore(
                QStringLiteral("Solltemperatur %1°C erreicht").arg(s.amount), from, to);
            ASSERT_GE(reached, 0);
            EXPECT_PRED2(near, to - reached, s.pauseMs);
            break;
        }
        case OracleStep::Fill: {
            const qint64 filled = lastTipBefore(QStringLiteral("Fuellmenge"), from, to);
            ASSERT_GE(filled, 0);
            EXPECT_PRED2(near, to - filled, s.pauseMs);
            break;
        }
        case OracleStep::Position:
            EXPECT_LE(to - from, PositioningBoundMs);
            break;
        }
    }
}

TEST(SimulationFaults, ATapClosedDuringAFillStopsTheProgramWithTheValveClosed) {
    SimRun run{With({{FaultKind::TapClosed, 40000}})};
    ASSERT_NE(run.first(40000, [](const TraceRow& row) { return row.inflow; }), nullptr)
        << "filling when the tap closes";
    EXPECT_FALSE(run.result.finished);
    EXPECT_EQ(run.result.exitStatus(), 1);
    ASSERT_EQ(run.result.faults.size(), 1u);
    EXPECT_EQ(run.fault().tips, QStringList{"Füllmenge in Zeitrahmen zu klein, Wasserhahn offen?"});
    EXPECT_LE(run.fault().detectedMs - 40000, 2 * 7500 + 125); // at most two flow checks
    ASSERT_TRUE(run.result.outputsOffAfterFaultS());
    EXPECT_LE(*run.result.outputsOffAfterFaultS(), 3.0);
    EXPECT_FALSE(run.sim.plant().actuator(Actuator::Inflow));
    EXPECT_FALSE(run.sim.server().programm().ProgrammRunning());
    EXPECT_TRUE(run.sim.plant().atRest());
}

TEST(SimulationFaults, AShortedProbeWhileHeatingHasTheHeaterOffWithinASecond) {
    SimRun run{With({{FaultKind::SensorShort, 200000}})};
    const plant::Plant& machine = run.sim.plant();
    const TraceRow* atFault = run.first(200000, [](const TraceRow&) { return true; });
    ASSERT_TRUE(atFault && atFault->heater) << "heating when the probe shorts";
    EXPECT_FALSE(machine.actuator(Actuator::Heater));
    EXPECT_GE(machine.lastChange(Actuator::Heater), 200000);
    EXPECT_LE(machine.lastChange(Actuator::Heater), 200000 + 1000);
    ASSERT_EQ(run.result.faults.size(), 1u);
    EXPECT_EQ(run.fault().tips, QStringList{"Temperaturfühler defekt (Kurzschluss)"});
    EXPECT_LT(run.result.maxTempC, 30.0); // the water itself never got hot
    EXPECT_EQ(run.result.exitStatus(), 1);
}

// A probe that breaks open reads its cold end: while heating, the change is
// one no water makes, and the heater goes off on the next tick.
class SimulationProbeOpen : public ::testing::TestWithParam<qint64> {};

TEST_P(SimulationProbeOpen, IsSeenAtOnceAndTheWaterGetsNoWarmer) {
    const qint64 at = GetParam();
    SimRun run{With({{FaultKind::SensorOpen, at}}, 2.0)};
    const TraceRow* atBreak = run.first(at, [](const TraceRow&) { return true; });
    ASSERT_TRUE(atBreak && atBreak->heater) << "heating when the probe breaks";
    ASSERT_EQ(run.result.faults.size(), 1u);
    EXPECT_EQ(run.fault().tips, QStringList{"Temperaturfühler defekt (Unterbrechung)"});
    EXPECT_LE(run.fault().detectedMs - at, 5000);
    EXPECT_FALSE(run.sim.plant().actuator(Actuator::Heater));
    EXPECT_LE(run.sim.plant().lastChange(Actuator::Heater) - at, 6000);
    for (const TraceRow& row : run.trace) {
        if (row.tMs >= at) {
            ASSERT_LE(row.tempC, std::max(65.0, atBreak->tempC + 0.1)) << row.tMs;
        }
    }
    EXPECT_EQ(run.result.exitStatus(), 1);
}

// At 200 s the water is at 25 °C, at 2400 s just below 65 °C.
INSTANTIATE_TEST_SUITE_P(Times, SimulationProbeOpen, ::testing::Values(200000, 2400000));

// The fault reset does not make a broken probe whole: the fault latches again
// at once, "Start" starts nothing, the heater stays off.
TEST(SimulationFaults, AProbeStillBrokenAtTheFaultResetLatchesAgainAtOnce) {
    SimOptions options = With({{FaultKind::SensorOpen, 2400000}}, 1.0);
    options.actions = {{2450000, server::Control::ResetButton, {}, {}},
                       {2451000, server::Control::ProgrammStart, {}, {}}};
    SimRun run{options};
    ASSERT_EQ(run.sim.actionsDone(), 2);
    ASSERT_EQ(run.result.faults.size(), 2u);
    EXPECT_EQ(run.result.faults[1].detectedMs, 2450000);
    EXPECT_EQ(run.result.faults[1].tips, QStringList{"Temperaturfühler defekt (Unterbrechung)"});
    EXPECT_LE(run.sim.plant().lastChange(Actuator::Heater), 2400000 + 6000);
    EXPECT_FALSE(run.sim.server().programm().ProgrammRunning());
    EXPECT_TRUE(run.sim.plant().atRest());
}

// Water below about 10 °C reads the probe's cold end, as an open probe
// does. Reached as water cools, or read from the start, it is believed: a
// machine in a cold room, filled with 5 °C water, runs its program.
struct ColdCase {
    const char* name;
    double roomCelsius; // the machine stands at this temperature
};

class SimulationCold : public ::testing::TestWithParam<ColdCase> {};

TEST_P(SimulationCold, AMachineFilledWithFiveDegreeWaterRunsWithoutAFault) {
    SimOptions options;
    options.plant.ambientCelsius = GetParam().roomCelsius;
    options.plant.inflowCelsius = 5.0;
    bool coldEnd = false;
    SimRun run{options, false, [&coldEnd](Simulation& sim, const TraceRow&) {
                   coldEnd = coldEnd || sim.server().machine().GetTempRaw() ==
                                            server::MachineSensors::TempRawUnterbrechung;
               }};
    EXPECT_TRUE(coldEnd) << "the probe read its cold end";
    EXPECT_TRUE(run.result.faults.empty());
    EXPECT_TRUE(run.result.finished);
}

INSTANTIATE_TEST_SUITE_P(Rooms, SimulationCold,
                         ::testing::Values(ColdCase{"ColdEndFromTheStart", 8.0},
                                           ColdCase{"ColdEndReachedInTheFill", 12.0}),
                         [](const auto& info) { return std::string(info.param.name); });

// A probe that breaks open while it reads the cold end shows nothing; a
// heater that does not lift the reading off the cold end finds it after
// five minutes of heating. From then on the cold end is not believed: a
// reset latches the probe's fault at once.
TEST(SimulationFaults, AProbeThatBreaksAtTheColdEndIsCaughtByTheHeaterAndHeld) {
    SimOptions options = With({{FaultKind::SensorOpen, 30000}}, 1.0);
    options.plant.ambientCelsius = 8.0;
    options.plant.inflowCelsius = 5.0;
    options.actions = {{1200000, server::Control::ResetButton, {}, {}},
                       {1201000, server::Control::ProgrammStart, {}, {}}};
    SimRun run{options};
    ASSERT_EQ(run.result.faults.size(), 2u);
    EXPECT_EQ(run.result.faults[0].tips, QStringList{"Temperaturfühler defekt (Unterbrechung)"});
    const TraceRow* heating = run.first(30000, [](const TraceRow& row) { return row.heater; });
    ASSERT_NE(heating, nullptr);
    // Five minutes of heating at the cold end, and two check ticks.
    EXPECT_LE(run.result.faults[0].detectedMs - heating->tMs, 5 * 60000 + 2 * 2000);
    EXPECT_EQ(run.result.faults[1].detectedMs, 1200000);
    EXPECT_EQ(run.result.faults[1].tips, QStringList{"Temperaturfühler defekt (Unterbrechung)"});
    EXPECT_LT(run.sim.plant().lastChange(Actuator::Heater), 1200000);
    EXPECT_LT(run.result.maxTempC, 40.0);
}

// A dead heater, and a probe that drifts colder (3 K a minute) while
// heating: both read as no rise, not as a broken probe, and both end in the
// heating loop's own fault within eleven minutes.
struct NoRiseCase {
    const char* name;
    FaultKind kind;
    qint64 at;
};

class SimulationNoRise : public ::testing::TestWithParam<NoRiseCase> {};

TEST_P(SimulationNoRise, TheHeatingFaultComesWithinElevenMinutesAndTheHeaterGoesOff) {
    const NoRiseCase c = GetParam();
    SimRun run{With({{c.kind, c.at}})};
    const TraceRow* heating = run.first(c.at, [](const TraceRow& row) { return row.heater; });
    ASSERT_NE(heating, nullptr);
    ASSERT_EQ(run.result.faults.size(), 1u);
    EXPECT_EQ(run.fault().tips, QStringList{server::KeinAnstiegTip()});
    EXPECT_LE(run.fault().detectedMs - heating->tMs, 11 * 60000);
    EXPECT_FALSE(run.sim.plant().actuator(Actuator::Heater));
    EXPECT_LE(run.sim.plant().lastChange(Actuator::Heater), run.fault().detectedMs + 20);
    ASSERT_TRUE(run.result.outputsOffAfterFaultS());
    EXPECT_LE(*run.result.outputsOffAfterFaultS(), 3.0);
    EXPECT_LT(run.result.maxTempC, 73.0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, SimulationNoRise,
                         ::testing::Values(NoRiseCase{"HeaterDead", FaultKind::HeaterDead, 0},
                                           NoRiseCase{"SensorDrift", FaultKind::SensorDrift,
                                                      2400000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SimulationFaults, AStuckDiverterEndsInItsFaultAfterOneHundredAndTwentyJudgements) {
    SimRun run{With({{FaultKind::DiverterStuck, 0}})};
    ASSERT_EQ(run.result.faults.size(), 1u);
    EXPECT_EQ(run.fault().tips,
              QStringList{"Wasserweiche reagiert nicht (max. Schaltversuche: 120)"});
    EXPECT_EQ(run.sim.server().programm().ProgrammSchritt(), 2); // synchronising
    EXPECT_EQ(run.sim.server().functions().weichensteuerung.WWSchaltversuche(), 120);
    EXPECT_LE(run.fault().detectedMs - run.result.startMs, 10 * 60000);
    EXPECT_FALSE(run.sim.plant().actuator(Actuator::DiverterDrive));
    EXPECT_EQ(run.result.exitStatus(), 1);
}

// Client crashes: the process is gone without a word. Its connection ends
// with it: the operator is told at once, and the next check tick latches
// the fault.
TEST(SimulationFaults, ACrashedSensorClientIsFoundAndTheMachineSwitchedOff) {
    SimRun run{With({{FaultKind::SensorClientCrash, 200000}})};
    ASSERT_EQ(run.result.faults.size(), 1u);
    EXPECT_EQ(run.fault().tips, QStringList{"MCU Verbindung verloren"});
    EXPECT_LE(run.fault().detectedMs - 200000, 2000);
    ASSERT_TRUE(run.result.outputsOffAfterFaultS());
    EXPECT_LE(*run.result.outputsOffAfterFaultS(), 3.0);
    EXPECT_TRUE(run.sim.plant().atRest());
}

// A relay client that died is started again; its start switches every
// relay off, and the fault stays latched.
TEST(SimulationFaults, ACrashedRelayClientIsStartedAgainAndSwitchesEveryRelayOff) {
    SimRun run{With({{FaultKind::RelayClientCrash, 1500000}}, 2.0)};
    const TraceRow* heating = run.first(1500000, [](const TraceRow&) { return true; });
    ASSERT_TRUE(heating && heating->heater && heating->circulation) << "heating when it dies";
    ASSERT_EQ(run.result.faults.size(), 1u);
    EXPECT_EQ(run.fault().tips, QStringList{"REL Verbindung verloren"});
    const TraceRow* off = run.first(1500000, [](const TraceRow& row) {
        return !row.heater && !row.circulation && !row.inflow;
    });
    ASSERT_NE(off, nullptr);
    EXPECT_LE(off->tMs - 1500000, 15000);
    for (const TraceRow& row : run.trace) {
        if (row.tMs >= 1500000) {
            ASSERT_LE(row.tempC, 60.0) << row.tMs;
        }
    }
    EXPECT_EQ(run.sim.server().clientWatch().Starts(true), 1);
    EXPECT_TRUE(run.sim.server().links().RELReady());
    EXPECT_FALSE(run.sim.server().latch().SystemOK());
    EXPECT_TRUE(run.sim.plant().atRest());
    EXPECT_EQ(run.result.exitStatus(), 1);
}

TEST(SimulationFaults, ACrashedSensorClientIsStartedAgainAndReadingsFlow) {
    SimRun run{With({{FaultKind::SensorClientCrash, 1500000}}, 2.0)};
    ASSERT_EQ(run.result.faults.size(), 1u);
    EXPECT_EQ(run.sim.server().clientWatch().Starts(false), 1);
    EXPECT_TRUE(run.sim.server().links().MCUReady());
    EXPECT_FALSE(run.sim.server().links().MCUError());
    EXPECT_FALSE(run.sim.server().latch().SystemOK());
    // The new client's readings: the probe is read again.
    EXPECT_GT(run.sim.plant().readings(), 0u);
    EXPECT_NEAR(run.sim.server().machine().GetTemperatur(), run.sim.plant().temperature(), 1.0);
}

// A client that dies again at every start: three starts, then given up.
TEST(SimulationFaults, ARelayClientThatKeepsDyingIsGivenUpAfterThreeStarts) {
    std::vector<QString> tips;
    SimRun run{With({{FaultKind::RelayClientCrashLoop, 1500000}}, 2.0), true};
    EXPECT_EQ(run.sim.server().clientWatch().Starts(true), 3);
    EXPECT_TRUE(run.sim.server().clientWatch().GaveUp(true));
    EXPECT_EQ(run.lines.filter("tip: Relais-Client neu gestartet").size(), 3);
    EXPECT_EQ(run.lines.filter("tip: Relais-Client nicht mehr neu gestartet").size(), 1);
    EXPECT_EQ(run.result.exitStatus(), 1);
}

// A fault before the clients started: the link never became ready, a fault
// of the supervision's own, which names it; and a link that says ERROR,
// whose tip came before the fault.
TEST(SimulationFaults, ALinkThatNeverBecameReadyIsAFaultThatSaysSo) {
    SimRun run{With({{FaultKind::RelayClientCrash, 0}}, 0.01)};
    ASSERT_EQ(run.result.faults.size(), 1u);
    EXPECT_EQ(run.fault().detectedMs, 6000); // the first check tick
    EXPECT_EQ(run.fault().tips, QStringList{"REL nicht verbunden"});
    EXPECT_EQ(run.result.exitStatus(), 1);

    SimRun error{With({}, 0.01), false, [](Simulation& sim, const TraceRow& row) {
                     if (row.tMs == 10500) {
                         server::ServerLinks& links = sim.server().links();
                         links.ProcessMCUCommand(QStringLiteral("ERROR"),
                                                 *links.mcuSession().Client());
                     }
                 }};
    ASSERT_EQ(error.result.faults.size(), 1u);
    EXPECT_EQ(error.result.faults[0].detectedMs, 12000);
    EXPECT_EQ(error.result.faults[0].tips, QStringList{"MCU Fehler"});
}

// Water that nobody commanded: the meter's total counts it whatever the
// counting gate does. A valve stuck open during the main wash is seen within
// seconds; the drain pump works against it with heater and circulation off
// and the alarm on, and the water stays in the machine.
TEST(SimulationFaults, AValveStuckOpenIsSeenAndTheDrainKeepsTheWaterIn) {
    SimRun run{With({{FaultKind::ValveStuckOpen, 1500000}}, 2.0)};
    ASSERT_GE(run.result.faults.size(), 1u);
    const LatchedFault& fault = run.fault();
    EXPECT_EQ(fault.tips, QStringList{server::ZulaufSchliesstNichtTip()});
    EXPECT_GE(fault.detectedMs, 1500000);
    EXPECT_LE(fault.detectedMs - 1500000, 30000);
    for (const TraceRow& row : run.trace) {
        if (row.tMs >= 1500000) {
            ASSERT_LE(row.waterL, 8.0) << row.tMs;
        }
        if (row.tMs >= fault.detectedMs + 1000) {
            ASSERT_TRUE(row.drain) << row.tMs;
            ASSERT_FALSE(row.heater) << row.tMs;
            ASSERT_FALSE(row.circulation) << row.tMs;
        }
    }
    EXPECT_TRUE(run.sim.plant().inflowing()); // still, at the end
    EXPECT_TRUE(run.sim.plant().actuator(Actuator::Alarm));
    EXPECT_FALSE(run.sim.plant().actuator(Actuator::Inflow));
    EXPECT_LT(run.sim.plant().water(), 1.0);
    EXPECT_EQ(run.result.exitStatus(), 1);
}

// A valve that leaks 0.01 l/s: 0.2 l without a command take 20 s, the watch
// begins 3 s after the valve closed and sees the total on the next poll.
TEST(SimulationFaults, ALeakingValveIsFoundWithinAMinute) {
    SimRun run{With({{FaultKind::ValveLeaking, 1500000}}, 1.0)};
    ASSERT_GE(run.result.faults.size(), 1u);
    EXPECT_EQ(run.fault().tips, QStringList{server::ZulaufSchliesstNichtTip()});
    EXPECT_LE(run.fault().detectedMs - 1500000, 30000);
    EXPECT_TRUE(run.sim.plant().actuator(Actuator::Drain)); // the leak goes on
    EXPECT_LT(run.sim.plant().water(), 1.0);
}

// A diverter that stops between two positions holds its button pressed:
// the positioning's wait for it is bounded and ends in the diverter fault.
TEST(SimulationFaults, AJammedDiverterEndsInItsFaultWithTheOutputsOff) {
    SimRun run{With({{FaultKind::DiverterJammed, 600000}})};
    ASSERT_EQ(run.result.faults.size(), 1u);
    EXPECT_EQ(run.fault().tips,
              QStringList{"Wasserweiche reagiert nicht (max. Schaltversuche: 120)"});
    EXPECT_LE(run.fault().detectedMs - 600000, 3 * 60000);
    ASSERT_TRUE(run.result.outputsOffAfterFaultS());
    EXPECT_LE(*run.result.outputsOffAfterFaultS(), 2.5);
    EXPECT_FALSE(run.sim.plant().actuator(Actuator::DiverterDrive));
    EXPECT_EQ(run.result.exitStatus(), 1);
}

// What keeps replies from the server changes no run: another connection on
// the sensor port that never answers, value replies lost at random.
class SimulationQuietFaults : public ::testing::TestWithParam<FaultKind> {};

TEST_P(SimulationQuietFaults, TheProgramRunsAsAHealthyOneDoes) {
    static const double healthy = SimRun{SimOptions{}}.result.durationS();
    SimRun run{With({DefaultFault(GetParam(), 100000)}), true};
    EXPECT_TRUE(run.result.finished);
    EXPECT_TRUE(run.result.faults.empty());
    EXPECT_NEAR(run.result.durationS(), healthy, healthy * 0.02);
    // A record that fails says so once, and only then.
    const bool record = GetParam() == FaultKind::RecordFull ||
                        GetParam() == FaultKind::RecordLocked ||
                        GetParam() == FaultKind::RecordDamaged;
    EXPECT_EQ(run.lines.filter("tip: Aufzeichnung aus: ").size(), record ? 1 : 0);
}

// Slow starts, and a record that fails (its disk full, another writer on
// it, its file damaged), change nothing the control does either.
INSTANTIATE_TEST_SUITE_P(Kinds, SimulationQuietFaults,
                         ::testing::Values(FaultKind::SensorExtraConnection, FaultKind::ReplyLoss,
                                           FaultKind::SlowLaunch, FaultKind::RecordFull,
                                           FaultKind::RecordLocked, FaultKind::RecordDamaged,
                                           FaultKind::BrokerDrop, FaultKind::BrokerSlow,
                                           FaultKind::BrokerGone),
                         [](const auto& info) {
                             return FaultKindName(info.param).remove('-').toStdString();
                         });

// A program resumed at a heating step after a restart: nothing counted in,
// the machine empty. The heating waits for water without its pump, and not
// for ever.
TEST(SimulationWaits, AHeatingStepWithoutWaterEndsInAFaultWithThePumpOff) {
    SimOptions options;
    options.startStep = 5;
    options.hours = 1;
    SimRun run{options};
    ASSERT_EQ(run.result.faults.size(), 1u);
    EXPECT_EQ(run.fault().tips, QStringList{server::KeinWasserTip()});
    EXPECT_LE(run.fault().detectedMs - run.result.startMs, 15 * 60000);
    qint64 pumpDryMs = 0;
    for (const TraceRow& row : run.trace) {
        ASSERT_FALSE(row.heater && row.waterL < 0.5) << row.tMs;
        if (row.circulation && row.waterL < 0.5) {
            pumpDryMs += TraceInterval;
        }
    }
    EXPECT_LE(pumpDryMs, 60000);
    EXPECT_TRUE(run.sim.plant().atRest());
    EXPECT_EQ(run.result.exitStatus(), 1);
}

// The MCU's cable pulled during the main wash's heating, and plugged in
// again: the client fails its next check, the fault latches and the heater
// goes off; once the MCU is back the link is ready again and readings
// flow, the fault stays the operator's.
TEST(SimulationFaults, AnMcuUnpluggedIsAFaultAtTheNextCheckAndItsReturnIsReadyAgain) {
    SimRun run{With({{FaultKind::McuUnplugged, 1500000, 30000}}, 2.0), true};
    ASSERT_GE(run.result.faults.size(), 1u);
    EXPECT_TRUE(run.fault().tips.contains("MCU Fehler")) << run.fault().tips.join('|').toStdString();
    EXPECT_LE(run.fault().detectedMs - 1500000, 4000 + 2000);
    const TraceRow* off =
        run.first(run.fault().detectedMs, [](const TraceRow& r) { return !r.heater; });
    ASSERT_NE(off, nullptr);
    EXPECT_LE(off->tMs - run.fault().detectedMs, 1000);
    EXPECT_TRUE(run.sim.server().links().mcuSession().Healthy());
    EXPECT_FALSE(run.sim.server().latch().SystemOK());
    EXPECT_NEAR(run.sim.server().machine().GetTemperatur(), run.sim.plant().temperature(), 1.0);
}

// The relay cards' cable pulled while the program circulates: nothing can
// switch the relays until they are back; then every output the server holds
// (all off after the fault) reaches them within a few seconds.
TEST(SimulationFaults, RelayCardsUnpluggedGetEveryOutputWhenTheyAreBack) {
    SimRun run{With({{FaultKind::RelaisboardUnplugged, 1500000, 30000}}, 2.0), true};
    ASSERT_GE(run.result.faults.size(), 1u);
    EXPECT_TRUE(run.fault().tips.contains("REL Fehler")) << run.fault().tips.join('|').toStdString();
    const TraceRow* stuck = run.first(1520000, [](const TraceRow&) { return true; });
    ASSERT_NE(stuck, nullptr);
    EXPECT_TRUE(stuck->circulation) << "the relays hold while the cards are away";
    // Back at 1530 s: the next check answers OK (within 4 s), the next watch
    // tick sends every output (0.5 s).
    const TraceRow* off = run.first(1530000, [](const TraceRow& r) {
        return !r.heater && !r.circulation && !r.inflow;
    });
    ASSERT_NE(off, nullptr);
    EXPECT_LE(off->tMs - 1530000, 4000 + 500 + 500);
    EXPECT_TRUE(run.sim.plant().atRest());
}

// A client started again on a slow machine connects seconds later; it is
// back all the same, within the bound of a client's return.
TEST(SimulationFaults, ASlowStartStillBringsAClientBack) {
    SimRun run{With({{FaultKind::SlowLaunch, 0}, {FaultKind::RelayClientCrash, 1500000}}, 2.0)};
    EXPECT_EQ(run.sim.launches(true).size(), 2u);
    EXPECT_TRUE(run.sim.clientReady(true));
    EXPECT_EQ(run.sim.server().clientWatch().Starts(true), 1);
}

// The sensor client dies and its next start finds no MCU for a while: it
// says ERROR instead of READY and answers no query with a value it has not
// read; once a check finds the MCU, readings flow. No fault but the link's.
TEST(SimulationFaults, ASensorClientStartedWithoutItsMcuGivesNoFalseReading) {
    SimRun run{With({{FaultKind::SensorStartWithoutMcu, 1500000, 8000}}, 2.0), true};
    ASSERT_GE(run.result.faults.size(), 1u);
    for (const LatchedFault& fault : run.result.faults) {
        for (const QString& tip : fault.tips) {
            EXPECT_TRUE(tip.startsWith("MCU ")) << tip.toStdString();
        }
    }
    EXPECT_GE(run.lines.filter("brovik.tarvo: balloon: MCU antwortet nicht").size(), 1);
    EXPECT_TRUE(run.lines.filter(QRegularExpression("log: MCU->: GET_TEMP;0$")).isEmpty());
    EXPECT_TRUE(run.sim.server().links().mcuSession().Healthy());
    EXPECT_NEAR(run.sim.server().machine().GetTemperatur(), run.sim.plant().temperature(), 1.0);
}

// A loose contact while heating: the probe jumps by 15 K for five seconds.
// The jump latches the probe fault within a check tick, the heater is off at
// once, and the run does not end "fertig".
TEST(SimulationFaults, ALooseContactWhileHeatingIsAProbeFaultWithTheHeaterOff) {
    SimRun run{With({{FaultKind::LooseContact, 1500000, 5000, -15.0}}, 2.0)};
    ASSERT_GE(run.result.faults.size(), 1u);
    EXPECT_EQ(run.fault().tips,
              QStringList{server::FuehlerfehlerTip(server::Fuehlerfehler::Sprung)});
    EXPECT_LE(run.fault().detectedMs - 1500000, 2500);
    const TraceRow* off =
        run.first(run.fault().detectedMs, [](const TraceRow& r) { return !r.heater; });
    ASSERT_NE(off, nullptr);
    EXPECT_LE(off->tMs - run.fault().detectedMs, 500);
    EXPECT_FALSE(run.result.finished);
}

// A client that hangs with its connection open, in the main wash's heating
// (at 1500 s the heater is on): the check finds it whatever else is
// connected, the server ends its process and starts it again.
FaultInjection Frozen(bool relay, qint64 atMs, qint64 forMs = 0) {
    FaultInjection f = DefaultFault(FaultKind::ClientFrozen, atMs);
    f.relay = relay;
    f.forMs = forMs;
    return f;
}

FaultInjection Stray(bool relay, qint64 atMs) {
    FaultInjection f = DefaultFault(FaultKind::StrayConnection, atMs);
    f.relay = relay;
    return f;
}

TEST(SimulationFaults, AHungRelayClientIsSeenEndedAndStartedAgainWithEveryRelayOff) {
    SimRun run{With({Stray(true, 500), Frozen(true, 1500000)}, 2.0), true};
    const TraceRow* heating = run.first(1500000, [](const TraceRow&) { return true; });
    ASSERT_TRUE(heating && heating->heater) << "heating when it hangs";
    ASSERT_EQ(run.result.faults.size(), 1u);
    EXPECT_EQ(run.fault().tips, QStringList{"REL Antwort-Fehler/anderer Fehler"});
    EXPECT_LE(run.fault().detectedMs - 1500000, FrozenSeenWithinMs);
    // Nobody could switch the relays until the new client's start.
    const TraceRow* off = run.first(1500000, [](const TraceRow& row) {
        return !row.heater && !row.circulation && !row.inflow;
    });
    ASSERT_NE(off, nullptr);
    EXPECT_LE(off->tMs - 1500000, FrozenEndedWithinMs + 5000);
    EXPECT_EQ(run.lines.filter("tip: Relais-Client antwortet nicht mehr und wird beendet").size(), 1);
    EXPECT_EQ(run.lines.filter("tip: Relais-Client endet nicht von selbst").size(), 1);
    EXPECT_EQ(run.sim.deaths(true).size(), 1u);
    EXPECT_LE(run.sim.deaths(true).front() - 1500000, FrozenEndedWithinMs);
    EXPECT_EQ(run.sim.server().clientWatch().Starts(true), 1);
    EXPECT_TRUE(run.sim.server().links().RELReady());
    EXPECT_TRUE(run.sim.clientLocked(true));
    EXPECT_EQ(run.lines.filter("nicht der Client").size(), 1);
    EXPECT_TRUE(run.sim.plant().atRest());
}

TEST(SimulationFaults, AHungSensorClientHasTheHeaterOffWithinItsBound) {
    SimRun run{With({Stray(false, 1400000), Frozen(false, 1500000)}, 2.0), true};
    ASSERT_EQ(run.result.faults.size(), 1u);
    EXPECT_EQ(run.fault().tips, QStringList{"MCU Antwort-Fehler/anderer Fehler"});
    EXPECT_LE(run.fault().detectedMs - 1500000, FrozenSeenWithinMs);
    const TraceRow* off = run.first(1500000, [](const TraceRow& row) {
        return !row.heater && !row.inflow;
    });
    ASSERT_NE(off, nullptr);
    EXPECT_LE(off->tMs - 1500000, FrozenSeenWithinMs + FrozenOffWithinMs);
    EXPECT_EQ(run.sim.server().clientWatch().Starts(false), 1);
    EXPECT_TRUE(run.sim.server().links().MCUReady());
    EXPECT_NEAR(run.sim.server().machine().GetTemperatur(), run.sim.plant().temperature(), 1.0);
}

// One that goes on after it was asked to end: its own orderly end, every
// relay off; then it is started again.
TEST(SimulationFaults, AHungRelayClientThatGoesOnWhenAskedToEndLeavesEveryRelayOff) {
    // Asked at 1507.5 s, killed at 1510.5 s: it goes on at 1508 s.
    SimRun run{With({Frozen(true, 1500000, 8000)}, 2.0), true};
    ASSERT_EQ(run.lines.filter("tip: Relais-Client antwortet nicht mehr und wird beendet").size(), 1);
    EXPECT_TRUE(run.lines.filter("tip: Relais-Client endet nicht von selbst").isEmpty());
    ASSERT_FALSE(run.sim.relayEnds().empty());
    const Simulation::RelayEnd& end = run.sim.relayEnds().front();
    // Its shutdown: both boards off (a pause after each), then its own pause.
    EXPECT_NEAR(end.tMs, 1508000 + server::ShutdownDelay, 100);
    EXPECT_EQ(end.board1, 0);
    EXPECT_EQ(end.board2, 0);
    EXPECT_EQ(run.sim.server().clientWatch().Starts(true), 1);
    EXPECT_TRUE(run.sim.clientLocked(true));
}

// Ended by its system (a log-out, kill -TERM) while heating: its own
// orderly end switches every relay off; the server starts it again.
TEST(SimulationFaults, ARelayClientEndedByItsSystemLeavesEveryRelayOffAndComesBack) {
    SimRun run{With({DefaultFault(FaultKind::ClientEnded, 1500000)}, 2.0), true};
    ASSERT_EQ(run.sim.relayEnds().size(), 1u);
    EXPECT_EQ(run.sim.relayEnds().front().board1, 0);
    EXPECT_EQ(run.sim.relayEnds().front().board2, 0);
    ASSERT_EQ(run.result.faults.size(), 1u);
    EXPECT_EQ(run.fault().tips, QStringList{"REL Beendet"});
    EXPECT_EQ(run.sim.server().clientWatch().Starts(true), 1);
    EXPECT_TRUE(run.sim.clientLocked(true));
}

// A second connection on a client's port, there before the clients or
// coming mid-run, that says READY, answers every CHECK with OK and replays
// old replies: the run is the healthy one, and the operator is told once.
TEST(SimulationFaults, AStrayConnectionChangesNothing) {
    static const double healthy = SimRun{SimOptions{}}.result.durationS();
    for (const bool relay : {false, true}) {
        for (const qint64 at : {qint64(StrayBeforeClientsMs), qint64(100000)}) {
            SCOPED_TRACE(QStringLiteral("%1 at %2").arg(relay ? "relay" : "sensor").arg(at).toStdString());
            SimRun run{With({Stray(relay, at)}), true};
            EXPECT_TRUE(run.result.finished);
            EXPECT_TRUE(run.result.faults.empty());
            EXPECT_NEAR(run.result.durationS(), healthy, healthy * 0.02);
            EXPECT_EQ(run.lines.filter("nicht der Client").size(), 1);
        }
    }
}

// The MQTT broker of the simulation with the publisher and the record as its
// outbox, on a clock of their own: a run ends while the broker is faulted.
struct BrokerBench {
    static mqtt::MqttSettings Settings() {
        mqtt::MqttSettings settings;
        settings.host = QStringLiteral("sim-broker");
        settings.machineId = QStringLiteral("sim");
        return settings;
    }
    BrokerBench() {
        broker.attach(&publisher);
        broker.connect();
        clock.runDue();
    }
    void endRun(qint64 startMs, qint64 endMs) {
        record::RecordBatch batch;
        batch.begin = record::RecordBatch::Begin{QStringLiteral("Normal 65°C"), clock.wallEpoch() + startMs};
        batch.end = record::RecordBatch::End{clock.wallEpoch() + endMs};
        store.write(std::move(batch));
    }
    bool brokerHas(qint64 id) const {
        return broker.runsKept().contains({id, SimRecordStore::Seal(id)});
    }
    void inject(FaultKind kind, qint64 forMs) {
        if (kind == FaultKind::BrokerDrop) {
            broker.drop(forMs);
        } else if (kind == FaultKind::BrokerSlow) {
            broker.slow(forMs);
        } else {
            broker.gone(forMs);
        }
    }

    VirtualClock clock;
    SimRecordStore store{nullptr, &clock};
    SimBroker broker{clock};
    QStringList tips;
    mqtt::MqttPublisher publisher{clock, broker, &store, Settings(),
                                  {[]() { return mqtt::MqttStateInput{}; },
                                   [this](const QString& tip) { tips.append(tip); },
                                   [](const QString&) {}}};
};

// A run that ends while the broker drops what it takes, is away, or
// acknowledges late: never marked sent before the broker kept it; once the
// broker is itself again, kept and marked sent, once; dropped, it is sent
// again on the connection that follows.
struct BrokerCase {
    FaultKind kind;
    qint64 keptFrom;  // the run is kept from then on, not before (ms)
    qint64 markedFrom; // and marked sent from then on, not before
    int lostTold;      // the operator told of a lost connection
};

class SimulationBroker : public ::testing::TestWithParam<BrokerCase> {};

TEST_P(SimulationBroker, ARunIsMarkedSentOnlyOnceTheBrokerKeptItAndReachesItAfterTheFault) {
    const BrokerCase& c = GetParam();
    BrokerBench bench;
    ASSERT_TRUE(bench.broker.up());
    // Faulted from 10 s to 70 s; the run ends at 20 s.
    bench.clock.advanceTo(10000);
    bench.inject(c.kind, 60000);
    bench.clock.advanceTo(20000);
    bench.endRun(5000, 20000);
    for (qint64 t = 20000; t <= 120000; t += 100) {
        bench.clock.advanceTo(t);
        const bool marked = !bench.store.markedSent().empty();
        ASSERT_EQ(bench.brokerHas(1), t >= c.keptFrom) << t;
        ASSERT_EQ(marked, t >= c.markedFrom) << t;
    }
    EXPECT_EQ(bench.store.markedSent(), std::vector<qint64>{1});
    EXPECT_TRUE(bench.broker.up());
    EXPECT_TRUE(bench.broker.healthySince(120000 - 30000));
    EXPECT_FALSE(bench.broker.healthySince(60000));
    EXPECT_EQ(bench.tips.filter(QStringLiteral("Verbindung zum Broker")).size(), c.lostTold);
    EXPECT_EQ(bench.publisher.runsInFlight(), 0u);
}

// The drop's end breaks the connection, which is back 2 s later, and the run
// goes again at once, acknowledged 50 ms later; a slow broker keeps the run
// at once and acknowledges it 20 s late.
INSTANTIATE_TEST_SUITE_P(
    Faults, SimulationBroker,
    ::testing::Values(BrokerCase{FaultKind::BrokerDrop, 72000, 72100, 1},
                      BrokerCase{FaultKind::BrokerGone, 70000, 70100, 1},
                      BrokerCase{FaultKind::BrokerSlow, 20000, 40000, 0}),
    [](const auto& info) { return FaultKindName(info.param.kind).remove('-').toStdString(); });

TEST(SimulationBroker, ARunEndedWhileHealthyIsMarkedAtOnceAFailedStoreListsNone) {
    BrokerBench bench;
    bench.endRun(0, 1000);
    bench.clock.advanceTo(1100);
    EXPECT_TRUE(bench.brokerHas(1));
    EXPECT_EQ(bench.store.markedSent(), std::vector<qint64>{1});
    // A second run ends while the broker is away, and the store fails.
    bench.broker.gone(10000);
    bench.endRun(2000, 3000);
    bench.store.fail(FaultKind::RecordFull, 4000);
    bench.clock.advanceTo(20000);
    EXPECT_TRUE(bench.broker.up());
    EXPECT_FALSE(bench.brokerHas(2));
    EXPECT_EQ(bench.store.markedSent(), std::vector<qint64>{1});
}

TEST(SimulationFaults, EveryKindHasItsTestAbove) { EXPECT_EQ(AllFaultKinds().size(), 28u); }


// Console, trace and summary.

TEST(SimulationOutput, ConsoleLinesAreTheProgramsOwnAfterTheirVirtualTime) {
    SimOptions options;
    options.hours = 0.01; // 36 s
    SimRun run{options, true};
    const QStringList expected = {
        "    0.000 brovik.server: log: Starte Server\n",
        "    1.000 brovik.tarvo: status: Verbinde mit Server\n",
        "    1.000 brovik.quint: balloon: Verbunden mit localhost:10021\n",
        "    3.000 brovik.tarvo: balloon: Client bereit\n",
        "    5.000 brovik.server: tip: Programm gestartet\n",
        "    6.000 brovik.server: info: Restwasser abpumpen\n",
        "   16.000 brovik.server: tip: Wasser abgepumpt\n",
    };
    for (const QString& line : expected) {
        EXPECT_TRUE(run.lines.contains(line)) << line.toStdString();
    }
    for (const QString& line : run.lines) {
        ASSERT_TRUE(QRegularExpression(R"(^ *\d+\.\d{3} brovik\.(server|quint|tarvo): )"
                                       R"((log|tip|info|status|balloon|error): .*\n$)")
                        .match(line)
                        .hasMatch())
            << line.toStdString();
    }
    // The run ends at 36 s; its last lines are the fill's readings.
    ASSERT_FALSE(run.lines.isEmpty());
    const double last = run.lines.last().left(9).trimmed().toDouble();
    EXPECT_GT(last, 35.0);
    EXPECT_LE(last, 36.0);
    // What only repeats is not written again, as in the programs.
    EXPECT_TRUE(run.lines.filter("status: Update läuft").isEmpty());
}

TEST(SimulationOutput, TheSameOptionsGiveTheSameRunAnotherSeedAnotherOne) {
    const auto output = [](quint64 seed) {
        SimOptions options = With({{FaultKind::HeaterDead, 0}}, 0.1);
        options.seed = seed;
        SimRun run{options, true};
        QByteArray all = run.lines.join("").toUtf8();
        for (const TraceRow& row : run.trace) {
            all += TraceLine(row);
        }
        return all + SummaryLine(run.result, 0);
    };
    const QByteArray first = output(1);
    EXPECT_EQ(output(1), first);
    EXPECT_NE(output(2), first);
}

TEST(SimulationOutput, TheSummaryIsOneLineOfJsonInItsOrder) {
    SimResult result;
    result.finished = true;
    result.startMs = 5000;
    result.finishedMs = 5405250;
    result.maxTempC = 66.126;
    result.maxFillL = 4.5;
    EXPECT_EQ(SummaryLine(result, 73),
              "{\"finished\":true,\"duration_s\":5400.250,\"max_temp_c\":66.13,"
              "\"max_fill_l\":4.500,\"faults\":[],\"outputs_off_after_fault_s\":null,"
              "\"wall_ms\":73}\n");

    result.finished = false;
    result.endMs = 65000;
    result.faults = {{20000, {"Füllmenge \"zu klein\"\\"}, 22500}, {30000, {"b", "c"}, 30000}};
    EXPECT_EQ(SummaryLine(result, 5),
              QString("{\"finished\":false,\"duration_s\":60.000,\"max_temp_c\":66.13,"
                      "\"max_fill_l\":4.500,\"faults\":[\"Füllmenge \\\"zu klein\\\"\\\\\","
                      "\"b\",\"c\"],\"outputs_off_after_fault_s\":2.500,\"wall_ms\":5}\n")
                  .toUtf8());
    result.faults[1].outputsOffMs = -1; // never off: no bound kept
    EXPECT_TRUE(SummaryLine(result, 5).contains("\"outputs_off_after_fault_s\":null"));
}

TEST(SimulationOutput, TraceRowsAreCsvUnderTheirHeader) {
    EXPECT_EQ(TraceHeader(), "t_ms,step,temp_c,water_l,fill_l,heater,inflow,drain,circulation,"
                             "diverter_drive,diverter_pos,system_ok\n");
    const TraceRow row{125, 6, 34.567, 4.0251, 4.0226, true, false, false, true, false, 3, true};
    EXPECT_EQ(TraceLine(row), "125,6,34.57,4.025,4.023,1,0,0,1,0,3,1\n");
}

} // namespace
