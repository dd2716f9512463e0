// Filling and pumping out in virtual time: the preamble, the three ends of a
// fill, the pump-out times and the replies that belong to an earlier fill.

#include "tests/server/FakeMachine.h"

#include <gtest/gtest.h>

using namespace brovik;
using namespace brovik::server;
using namespace brovik::server::test;

namespace {

const QStringList ValveOpen = {"REL SET_RELAIS_DUMMY;2;5;1", "REL SET_RELAIS_DUMMY;2;6;1",
                               "REL RESUME_DUMMY;2"};
const QStringList ValveClosed = {"REL SET_RELAIS_DUMMY;2;5;0", "REL SET_RELAIS_DUMMY;2;6;0",
                                 "REL RESUME_DUMMY;2"};

QStringList At(qint64 ms, const QStringList& messages) {
    QStringList result;
    for (const QString& m : messages) {
        result.append(QStringLiteral("%1 %2").arg(ms).arg(m));
    }
    return result;
}

class FillFixture : public FakeMachine {
public:
    explicit FillFixture(bool testMode = false) : FakeMachine(testMode) {
        env().latch.Reset();
        startAt(1000); // between two 2 s polls
    }
    Befuellung& befuellung() { return fn().befuellung; }
};

TEST(Befuellung, PreambleResetsPausesSpeedsUpThePollEnablesAndOpensOnTheFirstTick) {
    FillFixture f;
    f.flowPulsesPerTick = 2;
    f.befuellung().Fuellen(1.0, Uebergabe::AnProgramm);
    // The call itself blocks for 750 ms.
    EXPECT_EQ(f.clock.now() - f.t0, 750);
    EXPECT_EQ(f.clock.pausedTotal(), 750);
    f.runTo(750);
    EXPECT_EQ(f.take(), QStringList({"0 MCU RESET_IN", "750 MCU ENABLE_IN"}));
    EXPECT_EQ(f.server.links().MCUUpdateTimer.interval(), 125);
    f.runTo(875);
    EXPECT_EQ(f.take(), At(875, ValveOpen));
    EXPECT_TRUE(f.befuellung().FuellenTimer.enabled());
    EXPECT_EQ(f.befuellung().FuellenTimer.interval(), 125);
}

TEST(Befuellung, EndsAtTheAmountAndHandsBack) {
    FillFixture f;
    f.flowPulsesPerTick = 2; // 16 pulses a second: 137 pulses take about 8.6 s
    f.befuellung().Fuellen(1.0, Uebergabe::AnProgramm);
    f.runTo(875);
    f.take();
    f.runTo(30000);
    const QStringList end = f.take();
    ASSERT_EQ(end.size(), 4);
    const qint64 closedAt = end[0].section(' ', 0, 0).toLongLong();
    // 69 counting ticks from the first open tick, plus the 125 ms it takes a
    // reading to come back.
    EXPECT_GE(closedAt, 875 + 68 * 125);
    EXPECT_LE(closedAt, 875 + 70 * 125 + 125);
    EXPECT_EQ(end, QStringList({QStringLiteral("%1 MCU DISABLE_IN").arg(closedAt)}) +
                       At(closedAt, ValveClosed));
    EXPECT_EQ(f.view.tips, QStringList{"Fuellmenge 1l erreicht"});
    EXPECT_TRUE(f.handedBack());
    EXPECT_TRUE(f.env().latch.SystemOK());
    EXPECT_FALSE(f.befuellung().FuellenTimer.enabled());
    EXPECT_EQ(f.server.links().MCUUpdateTimer.interval(), 2000);
    EXPECT_GE(f.machine().GetFuellstand(), 1.0);
    EXPECT_LT(f.machine().GetFuellstand(), 1.2);
}

TEST(Befuellung, TheFillLimitCountsAcrossFillsAndIsAFaultWithoutHandBack) {
    FillFixture f;
    f.flowPulsesPerTick = 10;
    f.befuellung().Fuellen(4.5, Uebergabe::AnProgramm);
    f.runTo(20000);
    EXPECT_TRUE(f.handedBack());
    EXPECT_EQ(f.view.tips, QStringList{"Fuellmenge 4,5l erreicht"});
    f.take();
    f.befuellung().Fuellen(
        4.0,
        Uebergabe::AnProgramm); // no pump-out between: the level reaches 7 l first
    f.runTo(40000);
    ASSERT_FALSE(f.view.tips.isEmpty());
    EXPECT_EQ(f.view.tips.last(), "Maximaler Füllstand von 7l erreicht");
    EXPECT_FALSE(f.env().latch.SystemOK());
    EXPECT_FALSE(f.handedBack());
    EXPECT_FALSE(f.befuellung().FuellenTimer.enabled());
    EXPECT_FALSE(f.relay(2, 5));
    EXPECT_GE(f.machine().GetFuellstand(), 7.0);
    EXPECT_LT(f.machine().GetZulaufLiter(), 4.0);
}

struct FlowCase {
    int pulsesPerWindow; // in each 7.5 s window
    bool fault;
};

class FillingFlow : public ::testing::TestWithParam<FlowCase> {};

TEST_P(FillingFlow, TooLittleFlowInSevenAndAHalfSecondsIsAFault) {
    const FlowCase c = GetParam();
    FillFixture f;
    f.befuellung().Fuellen(4.0, Uebergabe::AnProgramm);
    // Pulses arrive in the middle of each window.
    Timer trickle(f.clock, [&f, &c]() { f.inCount += c.pulsesPerWindow; });
    trickle.setInterval(7500);
    f.runTo(875 + 3750);
    f.inCount += c.pulsesPerWindow;
    trickle.setEnabled(true);
    f.runTo(8249);
    f.take();
    EXPECT_TRUE(f.befuellung().FuellenTimer.enabled());
    f.runTo(8250); // the 60th tick
    if (c.fault) {
        EXPECT_EQ(f.take(), QStringList{"8250 MCU DISABLE_IN"} + At(8250, ValveClosed));
        EXPECT_EQ(f.view.tips, QStringList{"Füllmenge in Zeitrahmen zu klein, Wasserhahn offen?"});
        EXPECT_FALSE(f.env().latch.SystemOK());
        EXPECT_FALSE(f.handedBack());
    } else {
        f.runTo(60000);
        EXPECT_TRUE(f.befuellung().FuellenTimer.enabled());
        EXPECT_TRUE(f.env().latch.SystemOK());
    }
}

INSTANTIATE_TEST_SUITE_P(Table, FillingFlow,
                         ::testing::Values(FlowCase{0, true}, FlowCase{1, true},
                                           FlowCase{2, false}));

TEST(Befuellung, ARepliedCountOfThePreviousFillIsNotAddedToTheNewOne) {
    FillFixture f;
    f.inCount = 546; // what the counter held at the end of a 4 l fill
    f.flowPulsesPerTick = 2;
    // The fill starts right after a poll has gone out and before its
    // replies are read.
    Timer start(f.clock, [&f]() { f.befuellung().Fuellen(4.0, Uebergabe::AnProgramm); });
    start.setInterval(1000); // fires at 2000, behind the poll due then
    start.setEnabled(true);
    f.runTo(1000);
    start.setEnabled(false);
    EXPECT_TRUE(f.befuellung().FuellenTimer.enabled());
    f.runTo(2000);
    EXPECT_LT(f.machine().GetFuellstand(), 0.1);
    EXPECT_LT(f.machine().GetZulaufLiter(), 0.1);
    EXPECT_TRUE(f.view.tips.isEmpty()); // not "Fuellmenge 4l erreicht" at once
    EXPECT_TRUE(f.relay(2, 5));
}

TEST(Befuellung, TestModeEndsOnTheFirstTickWithoutOpeningTheValve) {
    FillFixture f(true);
    f.befuellung().Fuellen(4.0, Uebergabe::AnProgramm);
    f.runTo(875);
    EXPECT_EQ(f.take(), QStringList({"0 MCU RESET_IN", "750 MCU ENABLE_IN", "875 MCU DISABLE_IN"}));
    EXPECT_TRUE(f.view.tips.isEmpty());
    EXPECT_TRUE(f.handedBack());
}

// The readings go while the valve is open (a sensor client gone, hung or
// without its MCU): what came then nobody counted, so the fill level is too
// low by an unknown amount. No fill, neither the program's nor one by hand,
// until a pump-out has emptied the machine.
TEST(Befuellung, WaterThatCameUncountedStopsEveryFillUntilAPumpOut) {
    FillFixture f;
    f.flowPulsesPerTick = 2;
    f.befuellung().Fuellen(4.0, Uebergabe::AnProgramm);
    f.runTo(3000);
    ASSERT_EQ(f.machine().GetZulauf(), 1);
    f.mcu->port.close(); // the sensor client is gone
    f.clock.runDue();
    EXPECT_TRUE(f.machine().FuellstandUnbekannt());
    f.befuellung().FuellenTimer.setEnabled(false); // the fault reaction's part
    f.machine().SetZulauf(0);
    // A sensor client again, readings flow.
    f.mcu = f.connectClient(f.mcuPort);
    f.deliver(*f.mcu, "READY");
    f.env().latch.Reset();
    f.view.tips.clear();
    f.take();

    f.befuellung().Fuellen(2.0, Uebergabe::AnProgramm);
    EXPECT_FALSE(f.env().latch.SystemOK());
    f.env().latch.Reset();
    f.befuellung().Fuellen(2.0, Uebergabe::Keine);
    EXPECT_TRUE(f.env().latch.SystemOK());
    f.server.manualPanel().Click(Control::Man2Zulauf);
    const QString tip = FuellstandUnbekanntTip();
    EXPECT_EQ(f.view.tips, QStringList({tip, tip, tip}));
    f.runTo(10000);
    EXPECT_FALSE(f.befuellung().FuellenTimer.enabled());
    EXPECT_EQ(f.machine().GetZulauf(), 0);
    EXPECT_FALSE(f.take().join('\n').contains("SET_RELAIS_DUMMY;2;5;1"));
    EXPECT_FALSE(f.handedBack());

    // Emptied: filled as ever.
    f.befuellung().Ausleeren(0, Uebergabe::Keine);
    f.runTo(31000);
    EXPECT_FALSE(f.machine().FuellstandUnbekannt());
    f.befuellung().Fuellen(1.0, Uebergabe::AnProgramm);
    f.runTo(32000);
    EXPECT_EQ(f.machine().GetZulauf(), 1);
}

// A pump-out with the inflow valve open (switched by hand) worked against
// the water that came: the machine need not be empty, so the fill level
// keeps what it counted. The next pump-out with the valve closed empties it.
TEST(Befuellung, APumpOutWithTheValveOpenKeepsTheFillLevel) {
    FillFixture f;
    f.machine().UpdateIn(547); // 4 l counted in
    f.machine().SetZulauf(1);
    f.befuellung().Ausleeren(0, Uebergabe::Keine);
    f.runTo(5000);
    f.machine().SetZulauf(0);
    f.runTo(20000);
    EXPECT_GT(f.machine().GetFuellstand(), 3.9);
    EXPECT_EQ(f.view.tips,
              QStringList{"Zulauf war beim Abpumpen offen: Füllstand bleibt, erneut abpumpen"});
    f.befuellung().Ausleeren(0, Uebergabe::Keine);
    f.runTo(40000);
    EXPECT_EQ(f.machine().GetFuellstand(), 0.0);
    EXPECT_EQ(f.view.tips.last(), "Wasser abgepumpt");
}

struct PumpOutCase {
    int dauer;
    int ms;
};

class PumpOut : public ::testing::TestWithParam<PumpOutCase> {};

TEST_P(PumpOut, RunsTheDrainPumpForItsTimeAndEmptiesTheMachine) {
    const PumpOutCase c = GetParam();
    FillFixture f;
    f.machine().UpdateIn(547); // 4 l counted in
    f.fn().befuellung.Ausleeren(c.dauer, Uebergabe::AnProgramm);
    EXPECT_EQ(f.take(), At(0, {"REL SET_RELAIS;1;8;1", "REL SET_RELAIS;1;3;1"}));
    f.runTo(c.ms - 1);
    EXPECT_TRUE(f.take().isEmpty());
    EXPECT_GT(f.machine().GetFuellstand(), 3.9);
    f.runTo(c.ms);
    EXPECT_EQ(f.take(), At(c.ms, {"REL SET_RELAIS;1;3;0"}));
    EXPECT_EQ(f.machine().GetFuellstand(), 0.0);
    EXPECT_EQ(f.view.tips, QStringList{"Wasser abgepumpt"});
    EXPECT_TRUE(f.handedBack());
    f.runTo(c.ms + 60000);
    EXPECT_EQ(f.take(), At(c.ms + 60000, {"REL SET_RELAIS;1;8;0"}));
}

INSTANTIATE_TEST_SUITE_P(Times, PumpOut,
                         ::testing::Values(PumpOutCase{0, 20000}, PumpOutCase{28000, 28000},
                                           PumpOutCase{10000, 10000}));

} // namespace
