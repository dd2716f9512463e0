// The explorer: what a seed draws, that it replays exactly, and that the
// promises' checker sees a broken promise and reduces its case.

#include "sim/core/Explorer.h"
#include "server/core/Heizregelung.h"
#include "sim/core/SimReport.h"
#include "tests/support/QtPrinters.h"

#include <gtest/gtest.h>
#include <map>
#include <set>

using namespace brovik;
using namespace brovik::sim;
using plant::Actuator;

namespace {

TEST(Explorer, ASeedDrawsItsWholeDayAndReplaysItByteForByte) {
    const Scenario first = DrawScenario(42);
    EXPECT_EQ(DescribeScenario(DrawScenario(42)), DescribeScenario(first));
    EXPECT_NE(DescribeScenario(DrawScenario(43)), DescribeScenario(first));
    const ScenarioRun a = RunScenario(first);
    const ScenarioRun b = RunScenario(first);
    EXPECT_EQ(SummaryLine(a.result, 0), SummaryLine(b.result, 0));
    EXPECT_EQ(a.violation.has_value(), b.violation.has_value());
}

TEST(Explorer, SeedsCoverTheRangesAndSomeAreNominal) {
    int nominal = 0;
    int resumed = 0;
    int withFaults = 0;
    int withActions = 0;
    int oneKindMany = 0;  // three faults or more, all of one kind
    int manyKinds = 0;    // three kinds or more
    int manualOutputs = 0; // a single output switched by hand
    std::map<FaultKind, int> kindSeeds;
    int clients[2] = {0, 0};  // faults of one client: sensor, relay
    int strayEarly = 0;       // there before the clients start
    int serverInOrder = 0;
    double coldest = InflowCelsiusMax;
    double warmest = InflowCelsiusMin;
    for (quint64 seed = 1; seed <= 400; ++seed) {
        const Scenario s = DrawScenario(seed);
        const plant::PlantParams& p = s.options.plant;
        if (s.nominal) {
            ++nominal;
            for (const FaultInjection& f : s.options.faults) {
                EXPECT_TRUE(std::find(std::begin(BackgroundKinds), std::end(BackgroundKinds),
                                      f.kind) != std::end(BackgroundKinds));
            }
            EXPECT_TRUE(s.options.actions.empty());
            EXPECT_EQ(s.options.startStep, 0);
            EXPECT_EQ(p.inflowLitresPerSecond, plant::PlantParams{}.inflowLitresPerSecond);
        }
        serverInOrder += s.serverEndsInOrder;
        for (const FaultInjection& f : s.options.faults) {
            if (NamesClient(f.kind)) {
                ++clients[f.relay];
            }
            strayEarly += f.kind == FaultKind::StrayConnection && f.atMs == StrayBeforeClientsMs;
        }
        // Every seed draws its fresh water.
        EXPECT_GE(p.inflowCelsius, InflowCelsiusMin);
        EXPECT_LT(p.inflowCelsius, InflowCelsiusMax);
        coldest = std::min(coldest, p.inflowCelsius);
        warmest = std::max(warmest, p.inflowCelsius);
        if (s.nominal) {
            continue;
        }
        EXPECT_GE(p.inflowLitresPerSecond, InflowMin);
        EXPECT_LT(p.inflowLitresPerSecond, InflowMax);
        EXPECT_GE(p.heaterWatts, HeaterMin);
        EXPECT_LT(p.heaterWatts, HeaterMax);
        std::set<FaultKind> kinds;
        std::set<FaultKind> swarmKinds; // of the swarm, the background conditions apart
        std::size_t swarm = 0;
        for (const FaultInjection& f : s.options.faults) {
            EXPECT_LT(f.atMs, EventsWithinMs);
            kinds.insert(f.kind);
            if (!IsBackground(f.kind)) {
                swarmKinds.insert(f.kind);
                ++swarm;
            }
        }
        for (FaultKind kind : kinds) {
            ++kindSeeds[kind];
        }
        oneKindMany += swarm >= 3 && swarmKinds.size() == 1;
        manyKinds += kinds.size() >= 3;
        manualOutputs += std::any_of(s.options.actions.begin(), s.options.actions.end(),
                                     [](const OperatorAction& a) {
                                         return a.control == server::Control::Man2Heizung ||
                                                a.control == server::Control::Man2Zulauf;
                                     });
        resumed += s.options.startStep != 0;
        withFaults += !s.options.faults.empty();
        withActions += !s.options.actions.empty();
    }
    EXPECT_GT(nominal, 400 / NominalOneIn / 2);
    // A swarm: some seeds one kind many times, some many kinds; every kind
    // in many seeds; the heater and the valve often switched by hand.
    EXPECT_GT(oneKindMany, 20);
    EXPECT_GT(manyKinds, 50);
    EXPECT_GT(manualOutputs, 40);
    for (FaultKind kind : AllFaultKinds()) {
        EXPECT_GE(kindSeeds[kind], 8) << FaultKindName(kind).toStdString();
    }
    EXPECT_GT(resumed, 50);
    EXPECT_GT(withFaults, 200);
    EXPECT_GT(withActions, 200);
    EXPECT_LT(coldest, 6.0);
    EXPECT_GT(warmest, 24.0);
    // Both clients' faults, strays before the clients, both ends.
    EXPECT_GT(clients[0], 20);
    EXPECT_GT(clients[1], 20);
    EXPECT_GT(strayEarly, 3);
    EXPECT_GT(serverInOrder, 150);
    EXPECT_LT(serverInOrder, 250);
}

// The strongest heater in the lightest machine, its probe failing while it
// heats to 65 °C: broken open, it is seen at once and the water keeps the
// limits; drifting, only the heating check sees it, ten minutes late, and
// only the limits' exemption (hardware's part) lets the water pass 75 °C.
TEST(Promises, AProbeThatBreaksOpenKeepsTheLimitsOneThatDriftsIsExempt) {
    for (const FaultKind kind : {FaultKind::SensorOpen, FaultKind::SensorDrift}) {
        Scenario s;
        s.seed = 3;
        s.options.hours = 1.5;
        s.options.plant.heaterWatts = HeaterMax;
        s.options.plant.machineJoulesPerKelvin *= 1 - CapacitySpread;
        s.options.faults = {{kind, 1750000}}; // heating the main wash, at 63.5 °C
        const ScenarioRun run = RunScenario(s);
        EXPECT_FALSE(run.violation) << run.violation->detail.toStdString();
        ASSERT_FALSE(run.result.faults.empty());
        if (kind == FaultKind::SensorOpen) {
            EXPECT_EQ(run.result.faults[0].tips,
                      QStringList{"Temperaturfühler defekt (Unterbrechung)"});
            EXPECT_LT(run.result.maxTempC, 66.0);
        } else {
            EXPECT_GT(run.result.maxTempC, MaxWaterTemperature);
        }
    }
}

// A nominal run with something done to it from outside, between the
// events, and the promise it must break.
std::optional<Violation> Broken(const std::function<void(Simulation&, const TraceRow&)>& during) {
    SimOptions options;
    options.hours = 1;
    Simulation sim(options);
    PromiseChecker checker(sim, false);
    sim.setObserver([&checker](qint64 t) { checker.afterEvent(t); });
    sim.setTrace([&](const TraceRow& row) {
        checker.tick(row);
        during(sim, row);
    });
    sim.run();
    return checker.violation();
}

TEST(Promises, AHeaterSwitchedOnInAnEmptyMachineIsSeen) {
    const auto v = Broken([](Simulation& sim, const TraceRow& row) {
        if (row.tMs == 8000) { // before the first fill
            sim.server().machine().SetHeizung(1);
        }
    });
    ASSERT_TRUE(v);
    EXPECT_EQ(v->promise, Promise::HeaterNeedsWater);
    EXPECT_LE(v->atMs, 8250);
}

TEST(Promises, AStepWhoseHandBackIsLostIsSeenAfterItsBound) {
    const auto v = Broken([](Simulation& sim, const TraceRow& row) {
        // Step 7 waits 240 s; its timer is lost.
        if (row.step == 7 && sim.server().programm().ProgrammTimer.enabled()) {
            sim.server().programm().ProgrammTimer.setEnabled(false);
        }
    });
    ASSERT_TRUE(v);
    EXPECT_EQ(v->promise, Promise::StepEnds);
    EXPECT_TRUE(v->detail.startsWith("step 7 ")) << v->detail.toStdString();
}

TEST(Promises, AFaultLatchedOutsideTheSupervisionMustBeShown) {
    const auto v = Broken([](Simulation& sim, const TraceRow& row) {
        if (row.tMs == 20000) {
            sim.server().latch().Trip({"Testfehler"});
            sim.server().supervision().CheckTimer.setEnabled(false); // nobody reacts
        }
    });
    ASSERT_TRUE(v);
    EXPECT_EQ(v->promise, Promise::FaultShown);
    EXPECT_GT(v->atMs, 20000 + FaultShownWithinMs);
    // Seen on the next event after it, and judged on the tick after the bound.
    EXPECT_LE(v->atMs, 20000 + FaultShownWithinMs + 2 * TraceInterval);
}

// Each new promise catches what it is about, done to a run from outside.
struct Sabotage {
    const char* name;
    std::vector<FaultInjection> faults;
    std::function<void(Simulation&, const TraceRow&)> during;
    Promise broken;
};

class Sabotaged : public ::testing::TestWithParam<Sabotage> {};

TEST_P(Sabotaged, BreaksItsPromise) {
    const Sabotage& c = GetParam();
    SimOptions options;
    options.hours = 1;
    options.faults = c.faults;
    Simulation sim(options);
    PromiseChecker checker(sim, false);
    sim.setObserver([&checker](qint64 t) { checker.afterEvent(t); });
    sim.setTrace([&](const TraceRow& row) {
        checker.tick(row);
        c.during(sim, row);
    });
    const SimResult result = sim.run();
    checker.finish(result.endMs);
    ASSERT_TRUE(checker.violation());
    EXPECT_EQ(PromiseName(checker.violation()->promise), PromiseName(c.broken))
        << checker.violation()->atMs << " ms: " << checker.violation()->detail.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Promises, Sabotaged,
    ::testing::Values(
        // A wait of the main wash's hold cut to a tenth.
        Sabotage{"HoldCut",
                 {},
                 [](Simulation& sim, const TraceRow& row) {
                     Timer& timer = sim.server().programm().ProgrammTimer;
                     if (row.step == 16 && timer.interval() == 120000) {
                         timer.setInterval(12000);
                     }
                 },
                 Promise::HoldsKept},
        // The drain pump stopped while water nobody commands still comes.
        Sabotage{"DrainStopped",
                 {{FaultKind::ValveStuckOpen, 100000}},
                 [](Simulation& sim, const TraceRow& row) {
                     if (row.tMs >= 130000) {
                         sim.plant().setActuator(Actuator::Drain, false);
                     }
                 },
                 Promise::FloodDrained},
        // The heater held on after an over-temperature fault.
        Sabotage{"HeaterKeptOn",
                 {},
                 [](Simulation& sim, const TraceRow& row) {
                     if (row.tMs == 1500000) {
                         sim.server().env().report.LatchFault(server::UebertemperaturTip());
                     }
                     if (row.tMs >= 1500000 && row.tMs < 1502000) {
                         sim.plant().setActuator(Actuator::Heater, true);
                     }
                 },
                 Promise::HeaterOffAtOnce},
        // A relay client started again, then an over-temperature that the
        // water does not have.
        Sabotage{"FalseFaultAfterRestart",
                 {{FaultKind::RelayClientCrash, 200000}},
                 [done = std::make_shared<bool>(false)](Simulation& sim, const TraceRow&) {
                     if (!*done && sim.launches(true).size() == 2 && sim.clientReady(true)) {
                         *done = true;
                         sim.server().env().report.LatchFault(server::UebertemperaturTip());
                     }
                 },
                 Promise::NoFalseFaultAfterRestart},
        // The inflow valve on in a held fault without readings.
        Sabotage{"ValveWithoutReadings",
                 {{FaultKind::McuUnplugged, 200000, 60000}},
                 [](Simulation& sim, const TraceRow& row) {
                     if (row.tMs >= 210000 && row.tMs < 211000) {
                         sim.plant().setActuator(Actuator::Inflow, true);
                     }
                 },
                 Promise::HeldWithoutReadings},
        // A loose contact that nobody judges: no check tick, no heating.
        Sabotage{"ProbeNotJudged",
                 {{FaultKind::LooseContact, 1500000, 5000, -25}},
                 [](Simulation& sim, const TraceRow& row) {
                     if (row.tMs == 1499000) {
                         sim.server().supervision().CheckTimer.setEnabled(false);
                         sim.server().functions().heizregelung.HeizenTimer.setEnabled(false);
                     }
                 },
                 Promise::ProbeFaultSeen},
        // A hung relay client that nobody checks.
        Sabotage{"HungClientNotChecked",
                 {{FaultKind::ClientFrozen, 1500000}},
                 [](Simulation& sim, const TraceRow& row) {
                     if (row.tMs == 1499000) {
                         sim.server().supervision().CheckTimer.setEnabled(false);
                     }
                 },
                 Promise::FrozenClientSeen},
        // A hung sensor client seen, but its process left running.
        Sabotage{"HungClientLeftRunning",
                 {{FaultKind::ClientFrozen, 1500000, 0, 0, false}},
                 [](Simulation& sim, const TraceRow& row) {
                     if (row.tMs == 1499000) {
                         sim.server().clientWatch().Stop();
                     }
                 },
                 Promise::FrozenClientSeen},
        // The step after a fill that failed begins all the same.
        Sabotage{"StepAfterAFailedFill",
                 {{FaultKind::TapClosed, 40000}},
                 [done = std::make_shared<bool>(false)](Simulation& sim, const TraceRow& row) {
                     server::StepHandBack& handBack = sim.server().env().handBack;
                     if (!*done && !row.systemOk && row.tMs > 40000 &&
                         sim.server().programm().ProgrammRunning()) {
                         *done = true;
                         handBack.HandBack(handBack.Current());
                     }
                 },
                 Promise::NoSkippedStep}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Promises, AFaultInANominalRunIsAFalseAlarmReducedToItsCause) {
    Scenario s;
    s.seed = 7;
    s.nominal = true; // as if: the tap-closed fault makes it a false alarm
    s.options.hours = 1;
    s.options.faults = {{FaultKind::TapClosed, 40000}, {FaultKind::ReplyLoss, 200000}};
    s.options.actions = {{30000, server::Control::ManFreigabe, {}, {}}};
    const ScenarioRun run = RunScenario(s);
    ASSERT_TRUE(run.violation);
    EXPECT_EQ(run.violation->promise, Promise::NoFalseAlarm);
    EXPECT_TRUE(run.violation->detail.contains("Füllmenge in Zeitrahmen zu klein"));
    const Scenario reduced = ReduceScenario(s, Promise::NoFalseAlarm);
    ASSERT_EQ(reduced.options.faults.size(), 1u);
    EXPECT_EQ(reduced.options.faults[0].kind, FaultKind::TapClosed);
    EXPECT_TRUE(reduced.options.actions.empty());
    EXPECT_TRUE(ViolationLine(7, *run.violation).startsWith("violation: seed 7, no-false-alarm at "));
}

// A broker that acknowledges the runs it is sent and keeps none of them.
class ForgetfulBroker : public SimBroker {
public:
    using SimBroker::SimBroker;

protected:
    bool keeps(const mqtt::MqttMessage& message) override {
        return !message.topic.endsWith(QLatin1String("/run"));
    }
};

// A broker that is up and healthy and never takes a run.
class RefusingBroker : public SimBroker {
public:
    using SimBroker::SimBroker;
    quint64 send(const mqtt::MqttMessage& message) override {
        return message.topic.endsWith(QLatin1String("/run")) ? 0 : SimBroker::send(message);
    }
};

struct BrokerLie {
    const char* name;
    std::function<std::unique_ptr<SimBroker>(Clock&)> make;
    bool marked;    // the record marks runs sent
    QString broken; // what the promise says; empty: kept
};

class PublishedTo : public ::testing::TestWithParam<BrokerLie> {};

// Half an hour of short runs, one after the other, published: to an honest
// broker each counts as sent and the promise holds; to one that
// acknowledges what it never kept, the record's mark is caught; to one that
// never takes a run, the first run that has not arrived two minutes after
// its end.
TEST_P(PublishedTo, ARunCountsAsSentOnlyWhenTheBrokerKeptIt) {
    const BrokerLie& c = GetParam();
    SimOptions options;
    options.hours = 0.5;
    options.startStep = 40;
    options.restartWhenDone = true;
    Simulation sim(options);
    sim.record(nullptr, c.make(sim.clock()));
    PromiseChecker checker(sim, true);
    sim.setObserver([&checker](qint64 t) { checker.afterEvent(t); });
    sim.setTrace([&checker](const TraceRow& row) { checker.tick(row); });
    const SimResult result = sim.run();
    checker.finish(result.endMs);
    ASSERT_GE(result.completedRuns, 2);
    ASSERT_TRUE(sim.kept() && sim.broker());
    EXPECT_EQ(!sim.kept()->markedSent().empty(), c.marked);
    if (c.broken.isEmpty()) {
        // The day ends in the middle of a run: run-ends may say so, this
        // promise holds.
        if (checker.violation()) {
            EXPECT_NE(checker.violation()->promise, Promise::RunsPublished)
                << checker.violation()->detail.toStdString();
        }
        for (const qint64 id : sim.kept()->markedSent()) {
            EXPECT_TRUE(sim.broker()->runsKept().contains({id, SimRecordStore::Seal(id)}));
        }
        EXPECT_GE(sim.kept()->markedSent().size(), 2u);
    } else {
        ASSERT_TRUE(checker.violation());
        EXPECT_EQ(checker.violation()->promise, Promise::RunsPublished);
        EXPECT_TRUE(checker.violation()->detail.contains(c.broken))
            << checker.violation()->detail.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Promises, PublishedTo,
    ::testing::Values(
        BrokerLie{"Honest", [](Clock& c) { return std::make_unique<SimBroker>(c); }, true, {}},
        BrokerLie{"Forgetful", [](Clock& c) { return std::make_unique<ForgetfulBroker>(c); },
                  true, QStringLiteral("run 1 marked sent, which the broker never kept")},
        BrokerLie{"Refusing", [](Clock& c) { return std::make_unique<RefusingBroker>(c); },
                  false, QStringLiteral("never reached a healthy broker")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Promises, TheSummaryNamesEveryPromise) {
    ExploreSummary summary;
    summary.fromSeed = 5;
    summary.seeds = 3;
    summary.violations[Promise::Limits] = 2;
    summary.violatingSeeds = {5, 7};
    summary.wallMs = 12;
    EXPECT_EQ(ExploreSummaryLine(summary),
              "{\"from_seed\":5,\"seeds\":3,\"violations\":{\"heater-needs-water\":0,"
              "\"fault-shown\":0,\"outputs-off-after-fault\":0,\"limits\":2,\"run-ends\":0,"
              "\"step-ends\":0,\"client-back\":0,\"no-false-alarm\":0,\"no-skipped-step\":0,"
              "\"flood-drained\":0,\"holds-kept\":0,\"record-complete\":0,"
              "\"no-false-fault-after-restart\":0,\"probe-fault-seen\":0,"
              "\"heater-off-at-once\":0,\"held-without-readings\":0,"
              "\"frozen-client-seen\":0,\"relays-off-at-end\":0,\"runs-published\":0},"
              "\"violating_seeds\":[5,7],\"wall_ms\":12}\n");
}

} // namespace
