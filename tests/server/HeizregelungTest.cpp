// The heating loop in virtual time: relay messages with their times, the
// time hysteresis, the refusals and the over-temperature exit.

#include "tests/server/FakeMachine.h"

#include <gtest/gtest.h>
#include <limits>

using namespace brovik;
using namespace brovik::server;
using namespace brovik::server::test;

namespace {

const QStringList PumpOn = {"REL SET_RELAIS;1;6;1", "REL SET_RELAIS_DUMMY;2;1;1",
                            "REL SET_RELAIS_DUMMY;2;2;1", "REL RESUME_DUMMY;2"};

QStringList At(qint64 ms, const QStringList& messages) {
    QStringList result;
    for (const QString& m : messages) {
        result.append(QStringLiteral("%1 %2").arg(ms).arg(m));
    }
    return result;
}

// Temperatures and the fill level are fed straight into the machine model,
// so that each tick sees the value set before it. The machine holds 4 l of
// counted water, enough for the heater to go on.
class HeatingFixture : public FakeMachine {
public:
    HeatingFixture(bool testMode = false) : FakeMachine(testMode) {
        answerQueries = false;
        machine().UpdateIn(547);
        startAt(10000);
    }
    // Set by hand, readings jump as no water does: the probe's own check is
    // tested on its own, and its verdict on a jump forgotten here.
    void temperature(double celsius) {
        machine().UpdateTemp(RawFor(celsius));
        machine().FuehlerfehlerGemeldet();
        machine().FuehlerfehlerQuittieren();
    }
    Heizregelung& heizregelung() { return fn().heizregelung; }
};

TEST(Heizregelung, HeatsReachesLosesAndReheatsWithCumulativeCounts) {
    HeatingFixture f;
    f.temperature(20);
    f.heizregelung().HeizenStart(35.0, MitUmwaelzen::Ja, Uebergabe::AnProgramm);
    EXPECT_EQ(f.take(), At(0, PumpOn));
    EXPECT_EQ(f.server.links().MCUUpdateTimer.interval(), 250);

    f.runTo(250); // the first tick switches the heater on, the fan first
    EXPECT_EQ(f.take(), At(250, {"REL SET_RELAIS;1;8;1", "REL SET_RELAIS;1;1;1"}));
    f.runTo(2000);
    EXPECT_EQ(f.take(), QStringList{"2000 REL SET_RELAIS;1;6;0"});

    // The first tick at the set-point counts as reached (count preset).
    f.runTo(10100);
    f.temperature(36);
    f.runTo(10250);
    EXPECT_EQ(f.take(), QStringList{"10250 REL SET_RELAIS;1;1;0"});
    EXPECT_EQ(f.view.tips, QStringList{"Solltemperatur 35°C erreicht"});
    EXPECT_TRUE(f.handedBack());

    // Lost after 120 ticks below, counted across a short rise.
    f.runTo(20100);
    f.temperature(34);
    f.runTo(30100);
    f.temperature(36); // ticks 30250 .. 31000 change nothing while holding
    f.runTo(31100);
    f.temperature(34);
    EXPECT_TRUE(f.handedBack()); // holding hands back on every tick
    f.runTo(50999);
    EXPECT_TRUE(f.take().isEmpty());
    f.runTo(51000); // 40 + 80 ticks below
    EXPECT_EQ(f.take(), QStringList{"51000 REL SET_RELAIS;1;1;1"});
    ASSERT_FALSE(f.view.tips.isEmpty());
    EXPECT_EQ(f.view.tips.last(), "Unter Solltemperatur");
    EXPECT_FALSE(f.heizregelung().SollwertErreicht());
    f.handedBack();

    // Re-heating needs 140 ticks at or above, a dip does not reset them.
    f.runTo(60100);
    f.temperature(36);
    f.runTo(70100);
    f.temperature(30); // 40 ticks counted; 4 below change nothing
    f.runTo(71100);
    f.temperature(36);
    f.runTo(95999);
    EXPECT_TRUE(f.take().isEmpty()); // the run-on at 70250 finds the heater on
    EXPECT_FALSE(f.handedBack());
    f.runTo(96000); // 40 + 100 ticks
    EXPECT_EQ(f.take(), QStringList{"96000 REL SET_RELAIS;1;1;0"});
    ASSERT_FALSE(f.view.tips.isEmpty());
    EXPECT_EQ(f.view.tips.last(), "Solltemperatur 35°C erreicht");
    EXPECT_TRUE(f.handedBack());
    f.runTo(156000); // fan run-on from the last switch-off
    EXPECT_EQ(f.take(), QStringList{"156000 REL SET_RELAIS;1;8;0"});
}

TEST(Heizregelung, WithoutCirculationThePumpRunsOnlyWhileHeating) {
    HeatingFixture f;
    f.temperature(20);
    f.heizregelung().HeizenStart(40.0, MitUmwaelzen::Nein, Uebergabe::Keine);
    EXPECT_TRUE(f.take().isEmpty()); // pump stays off until the first tick
    f.runTo(250);
    EXPECT_EQ(f.takeMessages(), QStringList({"REL SET_RELAIS;1;6;1", "REL SET_RELAIS_DUMMY;2;1;1",
                                             "REL SET_RELAIS_DUMMY;2;2;1", "REL RESUME_DUMMY;2",
                                             "REL SET_RELAIS;1;8;1", "REL SET_RELAIS;1;1;1"}));
    f.runTo(5100);
    f.take();
    f.temperature(41);
    f.runTo(5250);
    EXPECT_EQ(f.takeMessages(),
              QStringList({"REL SET_RELAIS_DUMMY;2;1;0", "REL SET_RELAIS_DUMMY;2;2;0",
                           "REL RESUME_DUMMY;2", "REL SET_RELAIS;1;1;0"}));
    EXPECT_FALSE(f.handedBack()); // no hand-back was asked for
}

TEST(Heizregelung, StartAtTheSetPointHoldsAtOnceAndTheFirstTickBelowReheats) {
    HeatingFixture f;
    f.temperature(50);
    f.heizregelung().HeizenStart(40.0, MitUmwaelzen::Ja, Uebergabe::AnProgramm);
    f.runTo(250);
    EXPECT_EQ(f.take(), At(0, PumpOn));
    EXPECT_TRUE(f.handedBack());
    f.temperature(39);
    f.runTo(500);
    EXPECT_EQ(f.take(), At(500, {"REL SET_RELAIS;1;8;1", "REL SET_RELAIS;1;1;1"}));
    EXPECT_EQ(f.view.tips, QStringList{"Unter Solltemperatur"});
}

TEST(Heizregelung, StopSwitchesOffAndLeavesThePumpAsAskedFor) {
    HeatingFixture f;
    f.temperature(20);
    f.heizregelung().HeizenStart(60.0, MitUmwaelzen::Ja, Uebergabe::Keine);
    f.runTo(2500);
    f.take();
    f.heizregelung().HeizenStop();
    EXPECT_EQ(f.take(), QStringList{"2500 REL SET_RELAIS;1;1;0"}); // pump keeps running
    EXPECT_FALSE(f.heizregelung().HeizenTimer.enabled());
    EXPECT_EQ(f.server.links().MCUUpdateTimer.interval(), 2000);
    EXPECT_EQ(f.heizregelung().HeizenSollwert(), 60.0);
    f.runTo(100000);
    EXPECT_EQ(f.takeMessages(), QStringList{"REL SET_RELAIS;1;8;0"}); // only the run-on
}

// A heating that takes over with a set-point the water is already above
// holds at once: the heater the one before had on goes off on the next tick.
TEST(Heizregelung, ATakeOverBelowTheWaterHoldsWithTheHeaterOff) {
    HeatingFixture f;
    f.temperature(20);
    f.heizregelung().HeizenStart(60.0, MitUmwaelzen::Ja, Uebergabe::Keine);
    f.runTo(2500);
    ASSERT_TRUE(f.relay(1, 1));
    f.temperature(50);
    f.runTo(5000);
    f.heizregelung().HeizenStart(40.0, MitUmwaelzen::Ja, Uebergabe::Keine);
    f.runTo(5500);
    EXPECT_TRUE(f.heizregelung().SollwertErreicht());
    EXPECT_FALSE(f.relay(1, 1));
}

// A machine reset stops the loop but leaves its circulation wish; a stop
// after it (the panel's "Stop" in a held fault) switches nothing on.
TEST(Heizregelung, AStopAfterTheResetStoppedTheLoopLeavesThePumpOff) {
    HeatingFixture f;
    f.temperature(20);
    f.heizregelung().HeizenStart(60.0, MitUmwaelzen::Ja, Uebergabe::Keine);
    f.runTo(2500);
    f.server.supervision().ResetMachine(Ausgaenge::Aus, Handbetrieb::Behalten);
    f.runTo(2600);
    ASSERT_FALSE(f.relay(2, 1)); // the pump off with all the rest
    f.take();
    f.heizregelung().HeizenStop();
    f.runTo(3000);
    EXPECT_FALSE(f.relay(2, 1));
    EXPECT_FALSE(f.relay(1, 1));
    EXPECT_TRUE(f.takeMessages().filter("SET_RELAIS_DUMMY;2;1;1").isEmpty());
}

struct SetPointCase {
    double sollwert;
    bool starts;
    bool fault;
};

class HeatingSetPoints : public ::testing::TestWithParam<SetPointCase> {};

TEST_P(HeatingSetPoints, BelowTheLimitStartsTheRestIsRefused) {
    const SetPointCase c = GetParam();
    HeatingFixture f;
    f.env().latch.Reset();
    f.temperature(20);
    f.heizregelung().HeizenStart(c.sollwert, MitUmwaelzen::Ja, Uebergabe::AnProgramm);
    EXPECT_EQ(f.heizregelung().HeizenTimer.enabled(), c.starts);
    EXPECT_EQ(f.env().latch.SystemOK(), !c.fault);
    if (c.fault) {
        EXPECT_EQ(f.view.tips, QStringList{"Kann nicht über maximale Maschinentemperatur heizen"});
        EXPECT_EQ(f.heizregelung().HeizenSollwert(), c.sollwert); // kept, as shown on the console
    }
    if (!c.starts) {
        f.runTo(5000);
        EXPECT_TRUE(f.take().isEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(Table, HeatingSetPoints,
                         ::testing::Values(SetPointCase{72.9, true, false},
                                           SetPointCase{73.0, false, true},
                                           SetPointCase{100.0, false, true}));

TEST(Heizregelung, NonFiniteSetPointsAreRefusedLikeTextThatDoesNotConvert) {
    for (double v :
         {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
          -std::numeric_limits<double>::infinity()}) {
        HeatingFixture f;
        f.env().latch.Reset();
        f.heizregelung().HeizenStart(v, MitUmwaelzen::Ja, Uebergabe::AnProgramm);
        EXPECT_FALSE(f.heizregelung().HeizenTimer.enabled()) << v;
        ASSERT_EQ(f.view.errors.size(), 1) << v;
        EXPECT_TRUE(f.view.errors[0].endsWith("is not a valid floating point value"));
        f.runTo(1000);
        EXPECT_TRUE(f.take().isEmpty()) << v;
    }
}

TEST(Heizregelung, OverTemperatureSwitchesTheHeaterOffAtOnceAndDoesNotHandBack) {
    HeatingFixture f;
    f.env().latch.Reset();
    f.temperature(72);
    f.heizregelung().HeizenStart(72.5, MitUmwaelzen::Ja, Uebergabe::AnProgramm);
    f.runTo(250);
    f.take();
    f.machine().UpdateTemp(24); // 73.01 °C, as fast as water gets there
    f.runTo(500);
    EXPECT_EQ(f.take(), QStringList{"500 REL SET_RELAIS;1;1;0"});
    EXPECT_EQ(f.view.tips, QStringList{"Maschine über Maximaltemperatur 73 °C"});
    EXPECT_FALSE(f.env().latch.SystemOK());
    EXPECT_FALSE(f.heizregelung().HeizenTimer.enabled());
    EXPECT_FALSE(f.handedBack());
    EXPECT_EQ(f.server.links().MCUUpdateTimer.interval(), 250); // left as it was
}

// A probe that breaks while heating: the next tick stops the loop with the
// heater off and names the probe (a shorted one reads above 73 °C, but the
// water is not).
TEST(HeatingProbe, ABrokenProbeStopsTheLoopOnTheNextTickWithTheHeaterOff) {
    const std::pair<qint32, const char*> cases[] = {
        {MachineSensors::TempRawUnterbrechung, "Temperaturfühler defekt (Unterbrechung)"},
        {MachineSensors::TempRawKurzschluss, "Temperaturfühler defekt (Kurzschluss)"},
        {RawFor(55), "Temperaturfühler defekt (Messwert springt)"}};
    for (const auto& [raw, tip] : cases) {
        HeatingFixture f;
        f.env().latch.Reset();
        f.temperature(50);
        f.heizregelung().HeizenStart(65.0, MitUmwaelzen::Ja, Uebergabe::AnProgramm);
        f.runTo(250);
        ASSERT_TRUE(f.machine().GetHeizung());
        f.take();
        f.runTo(300);
        f.machine().UpdateTemp(raw);
        f.runTo(500);
        EXPECT_EQ(f.take(), QStringList{"500 REL SET_RELAIS;1;1;0"}) << tip;
        EXPECT_EQ(f.view.tips, QStringList{tip});
        EXPECT_FALSE(f.env().latch.SystemOK());
        EXPECT_FALSE(f.heizregelung().HeizenTimer.enabled());
        EXPECT_FALSE(f.handedBack());
    }
}

// Water below about 10 °C reads the cold end: believed, until ten minutes of
// heating have not moved it. From then on it is an open probe, through the
// fault reset, and a new heating never switches the heater on.
TEST(HeatingProbe, AColdEndThatHeatingDoesNotLeaveIsAnOpenProbeThroughTheReset) {
    HeatingFixture f;
    f.env().latch.Reset();
    f.machine().UpdateTemp(MachineSensors::TempRawUnterbrechung);
    f.heizregelung().HeizenStart(35.0, MitUmwaelzen::Ja, Uebergabe::AnProgramm);
    f.runTo(250);
    EXPECT_TRUE(f.machine().GetHeizung());
    EXPECT_EQ(f.machine().GetFuehlerfehler(), Fuehlerfehler::Keiner);
    f.runTo(600250);
    EXPECT_EQ(f.view.tips, QStringList{KeinAnstiegTip()});
    EXPECT_FALSE(f.machine().GetHeizung());
    EXPECT_EQ(f.machine().GetFuehlerfehler(), Fuehlerfehler::Unterbrechung);

    f.server.Click(Control::ResetButton);
    f.clock.runDue();
    EXPECT_FALSE(f.env().latch.SystemOK()); // again at once
    ASSERT_FALSE(f.view.tips.isEmpty());
    EXPECT_EQ(f.view.tips.last(), "Temperaturfühler defekt (Unterbrechung)");
    f.take();
    f.heizregelung().HeizenStart(35.0, MitUmwaelzen::Ja, Uebergabe::Keine);
    f.runTo(700000);
    EXPECT_TRUE(f.take().filter("SET_RELAIS;1;1;1").isEmpty());
    EXPECT_FALSE(f.heizregelung().HeizenTimer.enabled());
}

TEST(HeatingPlausibility, AHeaterThatDoesNotRaiseTheTemperatureIsAFaultAfterTenMinutes) {
    HeatingFixture f;
    f.env().latch.Reset();
    f.temperature(20);
    f.heizregelung().HeizenStart(35.0, MitUmwaelzen::Ja, Uebergabe::AnProgramm);
    f.runTo(250); // the heater goes on: ten minutes from here
    f.runTo(300000);
    f.temperature(21.9); // less than 2 K
    f.runTo(600249);
    f.take();
    EXPECT_TRUE(f.env().latch.SystemOK());
    EXPECT_TRUE(f.view.tips.isEmpty());
    f.runTo(600250);
    EXPECT_EQ(f.take(), QStringList{"600250 REL SET_RELAIS;1;1;0"});
    EXPECT_EQ(f.view.tips, QStringList{"Temperatur steigt beim Heizen nicht (unter 2 K in 10 "
                                       "Minuten), Heizung oder Fühler defekt?"});
    ASSERT_FALSE(f.view.tips.isEmpty());
    EXPECT_EQ(f.view.tips[0], KeinAnstiegTip());
    EXPECT_FALSE(f.env().latch.SystemOK());
    EXPECT_FALSE(f.heizregelung().HeizenTimer.enabled());
    EXPECT_FALSE(f.handedBack());
    f.runTo(700000);
    EXPECT_TRUE(f.takeMessages().filter("SET_RELAIS;1;1;").isEmpty()); // stays off
}

// The watch starts again from every rise of 2 K and from every switch-on;
// the temperature as read decides, so a probe that reads cold is caught too.
// Readings are seen by the tick after they are set (ticks every 250 ms).
struct RiseCase {
    const char* name;
    std::vector<std::pair<qint64, double>> readings; // from ms on, °C
    qint64 until;                                    // ms
    qint64 faultAt;                                  // -1: none until then
};

class HeatingRises : public ::testing::TestWithParam<RiseCase> {};

TEST_P(HeatingRises, TheFaultComesTenMinutesAfterTheLastRiseOfTwoKelvin) {
    const RiseCase& c = GetParam();
    HeatingFixture f;
    f.env().latch.Reset();
    f.temperature(20);
    f.heizregelung().HeizenStart(70.0, MitUmwaelzen::Ja, Uebergabe::Keine);
    for (const auto& [at, celsius] : c.readings) {
        f.runTo(at);
        f.temperature(celsius);
    }
    f.runTo(c.until);
    const QStringList heaterOff = f.take().filter(" REL SET_RELAIS;1;1;0");
    if (c.faultAt < 0) {
        EXPECT_TRUE(heaterOff.isEmpty());
        EXPECT_TRUE(f.env().latch.SystemOK());
        EXPECT_TRUE(f.machine().GetHeizung());
    } else {
        EXPECT_EQ(heaterOff, QStringList{QStringLiteral("%1 REL SET_RELAIS;1;1;0").arg(c.faultAt)});
        EXPECT_EQ(f.view.tips, QStringList{KeinAnstiegTip()});
        EXPECT_FALSE(f.env().latch.SystemOK());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, HeatingRises,
    ::testing::Values(RiseCase{"DeadHeater", {}, 700000, 250 + 600000},
                      RiseCase{"OneRiseThenStuck", {{300000, 22.2}}, 1000000, 300250 + 600000},
                      RiseCase{"RiseJustShortOfTwoKelvin", {{300000, 21.8}}, 700000, 250 + 600000},
                      RiseCase{"ProbeReadsColdWhileHeating",
                               {{120100, 25}, {180100, 9.96}},
                               1800000,
                               120250 + 600000},
                      RiseCase{"TwoKelvinEveryNineMinutes",
                               {{540000, 22.2}, {1080000, 24.4}, {1620000, 26.6}},
                               1620250 + 599750,
                               -1},
                      RiseCase{"HealthyTwoAndAHalfKelvinPerMinute",
                               {{60000, 22.5},
                                {120000, 25},
                                {180000, 27.5},
                                {240000, 30},
                                {300000, 32.5},
                                {360000, 35},
                                {420000, 37.5},
                                {480000, 40},
                                {540000, 42.5},
                                {600000, 45},
                                {660000, 47.5},
                                {720000, 50}},
                               900000,
                               -1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HeatingPlausibility, HoldingStopsTheWatchAndReheatingStartsItAgain) {
    HeatingFixture f;
    f.env().latch.Reset();
    f.temperature(20);
    f.heizregelung().HeizenStart(21.0, MitUmwaelzen::Ja, Uebergabe::Keine);
    f.runTo(500000);
    f.temperature(21.5); // reached at once (count preset): heater off, holding
    f.runTo(520000);
    EXPECT_FALSE(f.machine().GetHeizung());
    f.temperature(20.5); // lost after 120 ticks: heating again, a new watch
    f.runTo(1100000);
    EXPECT_TRUE(f.machine().GetHeizung());
    EXPECT_TRUE(f.env().latch.SystemOK());
    f.runTo(1200000);
    EXPECT_FALSE(f.env().latch.SystemOK());
}

struct WaterCase {
    qint32 pulses; // counted since the last pump-out
    bool heats;
};

class HeatingWater : public ::testing::TestWithParam<WaterCase> {};

TEST_P(HeatingWater, TheHeaterWaitsForOneLitreOfCountedWater) {
    const WaterCase c = GetParam();
    HeatingFixture f;
    f.machine().ResetFuellstand();
    f.machine().UpdateIn(0);
    f.machine().UpdateIn(c.pulses);
    f.env().latch.Reset();
    f.temperature(20);
    f.heizregelung().HeizenStart(35.0, MitUmwaelzen::Ja, Uebergabe::AnProgramm);
    f.runTo(30000);
    EXPECT_EQ(f.machine().GetHeizung(), c.heats);
    EXPECT_EQ(f.machine().GetUmwaelzen(), c.heats); // a pump without water would run dry
    EXPECT_EQ(f.heizregelung().WartetAufWasser(), !c.heats);
    EXPECT_EQ(f.view.tips, c.heats ? QStringList{}
                                   : QStringList{"Weniger als 1 l Wasser in der Maschine, "
                                                 "Heizen wartet"}); // once
    EXPECT_FALSE(f.handedBack());
    EXPECT_TRUE(f.env().latch.SystemOK());
}

INSTANTIATE_TEST_SUITE_P(Table, HeatingWater,
                         ::testing::Values(WaterCase{0, false}, WaterCase{136, false},
                                           WaterCase{137, true}));

TEST(HeatingWaitingForWater, WaterThatComesStartsTheHeaterAndAPumpOutStopsIt) {
    HeatingFixture f;
    f.machine().ResetFuellstand();
    f.env().latch.Reset();
    f.temperature(20);
    f.heizregelung().HeizenStart(35.0, MitUmwaelzen::Ja, Uebergabe::Keine);
    f.runTo(1000);
    EXPECT_FALSE(f.machine().GetUmwaelzen());
    f.take();
    f.machine().UpdateIn(547 + 137);
    f.runTo(1250);
    EXPECT_EQ(f.take(), At(1250, {"REL SET_RELAIS;1;6;1", "REL SET_RELAIS_DUMMY;2;1;1",
                                  "REL SET_RELAIS_DUMMY;2;2;1", "REL RESUME_DUMMY;2",
                                  "REL SET_RELAIS;1;8;1", "REL SET_RELAIS;1;1;1"}));
    f.machine().ResetFuellstand(); // pumped out while heating
    f.runTo(1500);
    EXPECT_EQ(f.take(), At(1500, {"REL SET_RELAIS;1;1;0", "REL SET_RELAIS;1;6;0",
                                  "REL SET_RELAIS_DUMMY;2;1;0", "REL SET_RELAIS_DUMMY;2;2;0",
                                  "REL RESUME_DUMMY;2"}));
    EXPECT_EQ(f.view.tips.size(), 2); // a new wait, a new tip
    // The wait is bounded: five minutes without water are a fault.
    f.runTo(1500 + Heizregelung::WasserWartezeit - 250);
    EXPECT_TRUE(f.env().latch.SystemOK());
    f.runTo(1500 + Heizregelung::WasserWartezeit);
    EXPECT_FALSE(f.env().latch.SystemOK());
    ASSERT_FALSE(f.view.tips.isEmpty());
    EXPECT_EQ(f.view.tips.last(), KeinWasserTip());
    EXPECT_FALSE(f.heizregelung().HeizenTimer.enabled());
    EXPECT_FALSE(f.handedBack());
    EXPECT_FALSE(f.machine().GetHeizung());
    EXPECT_FALSE(f.machine().GetUmwaelzen());
}

TEST(Heizregelung, TestModeHoldsAtTheCurrentTemperatureAndHandsBackOnTheFirstTick) {
    HeatingFixture f(true);
    f.temperature(57.44);
    f.heizregelung().HeizenStart(65.0, MitUmwaelzen::Ja, Uebergabe::AnProgramm);
    f.runTo(250);
    EXPECT_EQ(f.take(), At(0, PumpOn)); // the heater is never switched
    EXPECT_TRUE(f.handedBack());
    EXPECT_NEAR(f.heizregelung().HeizenSollwert(), 57.44, 0.1);
    EXPECT_TRUE(f.view.tips.isEmpty());
    // Without water and without any rise: neither a wait nor a fault.
    f.machine().ResetFuellstand();
    f.runTo(700000);
    EXPECT_TRUE(f.view.tips.isEmpty());
    EXPECT_TRUE(f.take().filter("SET_RELAIS;1;1;").isEmpty());
}

} // namespace
