// The check cycle, the limits, the fault latch and its reactions, the
// emergency stop, the fault reset and the manual panel's release, in
// virtual time with the server's whole start-up.

#include "server/core/ManualPanel.h"
#include "tests/server/FakeMachine.h"

#include <gtest/gtest.h>

using namespace brovik;
using namespace brovik::server;
using namespace brovik::server::test;

namespace {

const QString FaultStatus = "Fehler in der Steuerung! Bitte beheben und neu starten";

// "Bereit" at 4 s; check ticks at 6, 8, 10 ... s.
class Supervised : public FakeMachine {
public:
    Supervised() : FakeMachine(false, true) { clock.advanceTo(4000); }
    Supervision& supervision() { return server.supervision(); }
    bool ok() { return server.latch().SystemOK(); }
    // A client that stops answering one kind of message.
    void silence(ScriptedMemoryClient& client, const QString& command) {
        ScriptedMemoryClient* c = &client;
        auto previous = c->port.onData;
        c->port.onData = [previous, command](const QByteArray& block) {
            if (!block.contains((':' + command + ';').toUtf8())) {
                previous(block);
            }
        };
    }
};

TEST(Supervision, HealthyLinksAreCheckedEveryFourSecondsWithoutATip) {
    Supervised f;
    f.startAt(4000);
    f.runTo(60000 - 4000);
    QStringList checks;
    for (const QString& line : f.take()) {
        if (line.endsWith(" CHECK")) {
            checks.append(line);
        }
    }
    QStringList expected;
    for (int t = 6000; t <= 58000; t += 4000) {
        expected << QStringLiteral("%1 MCU CHECK").arg(t - 4000)
                 << QStringLiteral("%1 REL CHECK").arg(t - 4000);
    }
    EXPECT_EQ(checks, expected);
    EXPECT_TRUE(f.view.tips.isEmpty());
    EXPECT_TRUE(f.ok());
    ASSERT_FALSE(f.view.status.isEmpty());
    EXPECT_EQ(f.view.status.last(), "Bereit");
}

TEST(Supervision, AnUnansweredCheckIsReportedAndReactedToOnTheSameTick) {
    Supervised f;
    f.silence(*f.rel, "CHECK");
    f.startAt(4000);
    f.runTo(2000); // 6 s: CHECK sent
    EXPECT_TRUE(f.ok());
    f.take();
    f.runTo(4000); // 8 s: judged
    EXPECT_EQ(f.view.tips, QStringList{"REL Antwort-Fehler/anderer Fehler"});
    EXPECT_FALSE(f.ok());
    EXPECT_TRUE(f.server.links().RELError());
    EXPECT_TRUE(f.server.links().RELReady()); // ready stays, the error decides
    // The reaction follows the 500 ms pause of the same tick.
    EXPECT_EQ(f.take(),
              QStringList({"4500 REL ZEROBYTE;1", "4500 REL ZEROBYTE;2", "4500 MCU ENABLE_IN"}));
    ASSERT_FALSE(f.view.status.isEmpty());
    EXPECT_EQ(f.view.status.last(), FaultStatus);
    EXPECT_TRUE(f.server.consoleState().manuellFreigegeben); // "Sperren"
    EXPECT_TRUE(f.server.consoleState().enabled(Control::Man2Ablauf));
    EXPECT_TRUE(f.supervision().ManControlEnabled());
}

struct LinkFaultCase {
    const char* name;
    const char* message; // from the sensor client, at 5 s
    QStringList tips;
};

class LinkFaults : public ::testing::TestWithParam<LinkFaultCase> {};

TEST_P(LinkFaults, AFaultyOrMissingLinkIsAFaultOnTheNextTick) {
    const LinkFaultCase& c = GetParam();
    Supervised f;
    f.runTo(5000);
    f.deliver(*f.mcu, c.message);
    f.runTo(5999);
    EXPECT_TRUE(f.ok());
    f.runTo(6000);
    EXPECT_FALSE(f.ok());
    EXPECT_EQ(f.view.tips, c.tips);
    f.runTo(6500);
    ASSERT_FALSE(f.view.status.isEmpty());
    EXPECT_EQ(f.view.status.last(), FaultStatus);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LinkFaults,
    ::testing::Values(
        LinkFaultCase{"CheckError", "CHECK;ERROR", {"MCU Fehler", "MCU Check-Fehler"}},
        LinkFaultCase{"Error", "ERROR", {"MCU Fehler"}}, LinkFaultCase{"Welcome", "WELCOME", {"MCU nicht bereit"}},
        LinkFaultCase{"Exit", "EXIT", {"MCU beendet"}},
        LinkFaultCase{"ErrorReply", "RESET_IN;ERROR", {"MCU Fehler"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct LimitCase {
    const char* name;
    qint32 tempRaw;
    qint32 inCount;
    bool fault;
    QStringList tips;
};

class Limits : public ::testing::TestWithParam<LimitCase> {};

TEST_P(Limits, TheLimitsAreReachedAtSeventyThreeDegreesAndSevenLitres) {
    const LimitCase& c = GetParam();
    Supervised f;
    f.tempRaw = c.tempRaw;
    f.inCount = c.inCount;
    f.runTo(30000);
    EXPECT_EQ(f.ok(), !c.fault);
    EXPECT_EQ(f.view.tips.mid(0, c.tips.size()), c.tips);
    if (!c.fault) {
        EXPECT_TRUE(f.view.tips.isEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Limits,
    ::testing::Values(
        LimitCase{"Temperature73_01", 24, 0, true, {"Maschine über Maximaltemperatur 73 °C"}},
        LimitCase{"Temperature72_99", 25, 0, false, {}},
        LimitCase{"Fill7_0007", 561, 957, true, {"Maschine läuft über..."}},
        LimitCase{"Fill6_9934", 561, 956, false, {}},
        LimitCase{"Both",
                  0,
                  2000,
                  true,
                  {"Maschine läuft über...", "Maschine über Maximaltemperatur 73 °C"}}),
    [](const auto& info) { return std::string(info.param.name); });

// In the held fault of a limit, the panel does not switch the valve on at
// the fill limit, nor the heater at the temperature limit: the next tick
// would switch it off again, each click a little more over the limit.
struct PanelAtLimitCase {
    const char* name;
    qint32 tempRaw;
    qint32 inCount;
    Control control;
    int board, relay;
    QString tip;
};

class PanelAtLimits : public ::testing::TestWithParam<PanelAtLimitCase> {};

TEST_P(PanelAtLimits, RefuseToSwitchOnWhatTheLimitSwitchedOff) {
    const PanelAtLimitCase& c = GetParam();
    Supervised f;
    f.tempRaw = c.tempRaw;
    f.inCount = c.inCount;
    f.runTo(30000);
    ASSERT_FALSE(f.ok());
    ASSERT_TRUE(f.server.consoleState().manuellFreigegeben);
    f.view.tips.clear();
    f.server.Click(c.control);
    f.runTo(30100);
    EXPECT_EQ(f.view.tips, QStringList{c.tip});
    EXPECT_FALSE(f.relay(c.board, c.relay));
}

INSTANTIATE_TEST_SUITE_P(
    Table, PanelAtLimits,
    ::testing::Values(PanelAtLimitCase{"Valve", 561, 957, Control::Man2Zulauf, 2, 5,
                                       "Maximaler Füllstand 7 l erreicht: Zulauf bleibt zu"},
                      PanelAtLimitCase{"Heater", 24, 0, Control::Man2Heizung, 1, 1,
                                       "Maximaltemperatur 73 °C erreicht: Heizung bleibt aus"}),
    [](const auto& info) { return std::string(info.param.name); });

// A probe that breaks while the machine stands (readings every 2 s): the
// check tick latches the fault with the probe's tip, once. A reading still
// at an end of the range latches it again at the fault reset; a jump is
// forgotten there. The heater stays off while the probe reads broken.
struct ProbeCase {
    const char* name;
    qint32 raw; // after 57.44 °C
    QString tip;
    bool holdsThroughReset;
};

class ProbeFaults : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(ProbeFaults, TheCheckTickLatchesThemAndAResetOnlyWhatIsGone) {
    const ProbeCase& c = GetParam();
    Supervised f;
    f.runTo(10000);
    ASSERT_TRUE(f.ok());
    f.tempRaw = c.raw;
    f.runTo(12000); // read on the next poll, latched on the tick after it
    f.runTo(14000);
    EXPECT_FALSE(f.ok());
    f.runTo(20000);
    EXPECT_EQ(f.view.tips, QStringList{c.tip}); // once, and no over-temperature
    ASSERT_FALSE(f.view.status.isEmpty());
    EXPECT_EQ(f.view.status.last(), FaultStatus);

    f.machine().SetHeizung(1); // by hand, in the held fault
    f.runTo(22600);
    EXPECT_FALSE(f.relay(1, 1));

    f.server.Click(Control::ResetButton);
    EXPECT_TRUE(f.ok());
    f.clock.runDue(); // again at once: right after the reset
    EXPECT_EQ(f.ok(), !c.holdsThroughReset);
    EXPECT_EQ(f.view.tips.size(), c.holdsThroughReset ? 2 : 1);
    ASSERT_FALSE(f.view.tips.isEmpty());
    EXPECT_EQ(f.view.tips.last(), c.tip);
    f.runTo(40000);
    EXPECT_EQ(f.ok(), !c.holdsThroughReset);
    EXPECT_EQ(f.view.tips.size(), c.holdsThroughReset ? 2 : 1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProbeFaults,
    ::testing::Values(ProbeCase{"Open", MachineSensors::TempRawUnterbrechung,
                                "Temperaturfühler defekt (Unterbrechung)", true},
                      ProbeCase{"Short", MachineSensors::TempRawKurzschluss,
                                "Temperaturfühler defekt (Kurzschluss)", true},
                      ProbeCase{"Jump", RawFor(40), "Temperaturfühler defekt (Messwert springt)",
                                false}),
    [](const auto& info) { return std::string(info.param.name); });

// From the reply that brings 73 °C to the fault reaction (both boards
// switched off): at most 5 s, whenever the water turns hot. (The process
// test shows the same reaction over real links.)
TEST(Supervision, AReadingOfSeventyThreeDegreesBringsTheFaultReactionWithinFiveSeconds) {
    for (qint64 at = 4000; at < 8000; at += 250) {
        SCOPED_TRACE(at);
        Supervised f;
        f.tempRaw = RawFor(72.5); // hot from the first reading: no jump to 73 °C
        f.runTo(at);
        f.take();
        f.tempRaw = 24; // 73.01 °C, answered from the next poll on
        f.runTo(at + 10000);
        qint64 read = -1;
        qint64 reacted = -1;
        for (const QString& line : f.take(true)) {
            const qint64 t = line.section(u' ', 0, 0).toLongLong();
            if (read < 0 && line.endsWith(u" MCU GET_TEMP")) {
                read = t;
            }
            if (reacted < 0 && line.endsWith(u" REL ZEROBYTE;1")) {
                reacted = t;
            }
        }
        ASSERT_GE(read, at);
        ASSERT_GE(reacted, read);
        EXPECT_LE(reacted - read, 5000);
        EXPECT_EQ(f.view.tips.value(0), "Maschine über Maximaltemperatur 73 °C");
    }
}

TEST(Supervision, LimitsCountAtTheirExactValues) {
    EXPECT_TRUE(ReachesLimit(73.0, MaxTemperatur));
    EXPECT_FALSE(ReachesLimit(72.99999, MaxTemperatur));
    EXPECT_TRUE(ReachesLimit(7.0, MaxFuellstand));
    EXPECT_FALSE(ReachesLimit(6.99999, MaxFuellstand));
    EXPECT_TRUE(ReachesLimit(std::numeric_limits<double>::quiet_NaN(), MaxFuellstand));
}

TEST(Supervision, LimitsAreNotJudgedWhileTheSensorLinkIsDown) {
    Supervised f;
    f.tempRaw = 0; // 73.28 °C
    f.silence(*f.mcu, "CHECK");
    f.runTo(4500);
    f.deliver(*f.mcu, "WELCOME"); // link not ready: a fault of its own
    f.runTo(30000);
    EXPECT_FALSE(f.ok());
    EXPECT_FALSE(f.view.tips.contains("Maschine über Maximaltemperatur 73 °C"));
}

TEST(Supervision, TheFirstReactionSwitchesAllOffLaterOnesOnlyReleaseThePanel) {
    Supervised f;
    f.fn().heizregelung.HeizenStart(65.0, MitUmwaelzen::Ja, Uebergabe::Keine);
    f.runTo(5000);
    f.deliver(*f.mcu, "ERROR");
    f.take();
    f.runTo(6500);
    EXPECT_EQ(f.take(), QStringList({"6000 MCU CHECK", "6000 REL CHECK", "6500 REL ZEROBYTE;1",
                                     "6500 REL ZEROBYTE;2", "6500 MCU ENABLE_IN"}));
    EXPECT_FALSE(f.fn().heizregelung.HeizenTimer.enabled());
    EXPECT_TRUE(f.server.latch().FaultHandled());

    // Held: the operator switches by hand; the next ticks leave the outputs.
    // (The sensor link answered its check again: it is given its counting
    // gate once more.)
    f.machine().SetAblauf(1);
    f.take();
    f.runTo(8500);
    EXPECT_EQ(f.take(), QStringList({"7000 MCU ENABLE_IN", "8500 MCU ENABLE_IN"}));
    f.runTo(10500);
    EXPECT_EQ(f.take(), QStringList({"10000 MCU CHECK", "10000 REL CHECK", "10500 MCU ENABLE_IN"}));
    EXPECT_TRUE(f.relay(1, 3));
}

TEST(Supervision, AHeldFaultStillKeepsHeaterAndValveWithinTheLimits) {
    Supervised f;
    f.runTo(5000);
    f.deliver(*f.mcu, "RESET_IN;ERROR");
    f.runTo(6600);              // first reaction at 6 s
    f.deliver(*f.mcu, "READY"); // the link is back, the fault stays latched
    // By hand: heater and inflow on, then the water gets too hot and too much.
    f.machine().SetHeizung(1);
    f.machine().SetZulauf(1);
    f.tempRaw = 10;
    f.inCount = 1000;
    f.take();
    f.runTo(10600);
    const QStringList sent = f.take();
    EXPECT_TRUE(sent.contains("8500 REL SET_RELAIS;1;1;0")) << sent.join('\n').toStdString();
    EXPECT_TRUE(sent.contains("8500 REL RESUME_DUMMY;2"));
    EXPECT_FALSE(f.relay(1, 1));
    EXPECT_FALSE(f.relay(2, 5));
    EXPECT_FALSE(f.relay(2, 6));
    EXPECT_TRUE(f.relay(1, 8));                           // the fan runs on
    EXPECT_EQ(sent.filter("SET_RELAIS;1;1;0").size(), 1); // only on the change
}

TEST(Supervision, AHeldFaultWithoutSensorReadingsKeepsHeaterAndValveOff) {
    Supervised f;
    f.silence(*f.mcu, "CHECK"); // the sensor client no longer answers
    f.runTo(8600);              // found on the check tick at 8 s
    ASSERT_TRUE(f.server.links().MCUError());
    // By hand: heater and inflow on, in a cold and empty machine as far as
    // the last readings go; nothing can watch the limits now.
    f.machine().SetHeizung(1);
    f.machine().SetZulauf(1);
    f.runTo(10600);
    EXPECT_FALSE(f.relay(1, 1));
    EXPECT_FALSE(f.relay(2, 5));
    EXPECT_FALSE(f.ok());
}

// The panel switches neither heater nor valve on while the sensor client
// gives no readings, by hand or by a function; off is always taken.
TEST(Supervision, WithoutReadingsThePanelKeepsHeaterAndValveOff) {
    Supervised f;
    f.silence(*f.mcu, "CHECK");
    f.runTo(8600); // a held fault without readings
    ASSERT_TRUE(f.server.consoleState().manuellFreigegeben);
    for (const Control c : {Control::Man2Heizung, Control::Man2Zulauf, Control::ManHeizenBis,
                            Control::ManFuellenBis}) {
        f.view.tips.clear();
        f.server.Click(c);
        EXPECT_EQ(f.view.tips, QStringList{OhneMesswerteTip()});
    }
    f.runTo(9000);
    EXPECT_FALSE(f.relay(1, 1));
    EXPECT_FALSE(f.relay(2, 5));
    EXPECT_FALSE(f.fn().heizregelung.HeizenTimer.enabled());
    EXPECT_FALSE(f.fn().befuellung.FuellenTimer.enabled());
    f.server.Click(Control::Man2Ablauf); // anything else works as ever
    f.runTo(9100);
    EXPECT_TRUE(f.relay(1, 3));
}

// A valve opened by hand after a fill closed the meter's gate is counted:
// the fill level grows and its limit closes the valve.
TEST(Supervision, AValveOpenedByHandAfterAFillIsCountedUpToTheLimit) {
    Supervised f;
    f.runTo(5000);
    f.server.Click(Control::ManFreigabe);
    f.view.inputs[Input::FuellenSollwert] = "1";
    f.flowPulsesPerTick = 2; // 0.12 l/s
    f.server.Click(Control::ManFuellenBis);
    f.runTo(30000);
    ASSERT_FALSE(f.fn().befuellung.FuellenTimer.enabled());
    ASSERT_FALSE(f.machine().GetCounterEnabled()); // the fill's end closed the gate
    f.server.Click(Control::Man2Zulauf);
    EXPECT_TRUE(f.machine().GetCounterEnabled());
    f.runTo(120000);
    EXPECT_TRUE(f.view.tips.contains("Maschine läuft über..."))
        << f.view.tips.join('\n').toStdString();
    EXPECT_FALSE(f.relay(2, 5));
    EXPECT_LT(f.machine().GetFuellstand(), 8.0);
    EXPECT_FALSE(f.ok());
}

// A heater on while the reading stays at the cold end: after five minutes
// the probe counts as open, its fault latches and the heater goes off;
// water that rises off the end in time is no fault.
TEST(Supervision, AHeaterThatDoesNotLiftTheReadingOffTheColdEndFindsAnOpenProbe) {
    for (const bool rises : {false, true}) {
        SCOPED_TRACE(rises ? "rises" : "stays");
        Supervised f;
        f.tempRaw = 1023; // 9.96 °C or colder
        f.runTo(5000);
        f.server.Click(Control::ManFreigabe);
        f.server.Click(Control::Man2Heizung);
        f.runTo(200000);
        if (rises) {
            f.tempRaw = 1015;
        }
        f.runTo(330000);
        EXPECT_EQ(f.ok(), rises);
        EXPECT_EQ(f.relay(1, 1), rises);
        EXPECT_EQ(f.view.tips.contains("Temperaturfühler defekt (Unterbrechung)"), !rises)
            << f.view.tips.join('\n').toStdString();
    }
}

// A reading that jumped reached the server, then the sensor link failed
// before the next check tick: the probe's fault latches all the same.
TEST(Supervision, AProbeFaultThatCameBeforeTheLinkFailedIsLatchedToo) {
    Supervised f;
    f.tempRaw = 561;
    f.runTo(9000);
    f.tempRaw = 100; // a loose contact: tens of kelvin hotter at once
    while (f.machine().GetTempRaw() != 100 && f.clock.now() < f.t0 + 20000) {
        f.clock.advance(1);
    }
    ASSERT_EQ(f.machine().GetTempRaw(), 100);
    f.deliver(*f.mcu, "ERROR");
    f.runTo(f.clock.now() - f.t0 + 5000);
    EXPECT_TRUE(f.view.tips.contains("Temperaturfühler defekt (Messwert springt)"))
        << f.view.tips.join('\n').toStdString();
}

// A held fault whose readings go away: heater and valve that the operator
// had on go off in the same moment, not a check tick later.
TEST(Supervision, ReadingsLostInAHeldFaultSwitchHeaterAndValveOffAtOnce) {
    Supervised f;
    f.runTo(5000);
    f.deliver(*f.mcu, "RESET_IN;ERROR");
    f.runTo(6600);              // first reaction at 6 s
    f.deliver(*f.mcu, "READY"); // readings again, the fault held
    f.inCount = 300;            // 2 l counted in
    f.runTo(8000);
    f.server.Click(Control::Man2Heizung);
    f.server.Click(Control::Man2Zulauf);
    f.runTo(9000);
    ASSERT_TRUE(f.relay(1, 1));
    ASSERT_TRUE(f.relay(2, 5));
    f.take();
    f.deliver(*f.mcu, "CHECK;ERROR"); // the MCU is gone
    const QStringList sent = f.take();
    EXPECT_TRUE(sent.contains("9000 REL SET_RELAIS;1;1;0")) << sent.join('\n').toStdString();
    EXPECT_TRUE(sent.contains("9000 REL RESUME_DUMMY;2"));
    EXPECT_FALSE(f.relay(1, 1));
    EXPECT_FALSE(f.relay(2, 5));
}

// A heater that a function switched on and the fault reaction left on,
// without the water it needs: off at the next check tick.
TEST(Supervision, AHeldFaultSwitchesAHeaterOffThatHasNoWater) {
    Supervised f;
    f.runTo(5000);
    f.deliver(*f.mcu, "RESET_IN;ERROR");
    f.runTo(6600);
    f.deliver(*f.mcu, "READY");
    f.inCount = 300; // 2 l counted in
    f.runTo(7000);
    f.view.inputs[Input::HeizenSollwert] = "70";
    f.server.Click(Control::ManHeizenBis); // heats; the next tick stops the loop
    f.runTo(8600);
    ASSERT_TRUE(f.relay(1, 1)) << "the heater the loop switched on stays";
    f.server.Click(Control::ManAbpumpen); // the water goes
    f.runTo(10600);
    EXPECT_FALSE(f.relay(1, 1));
}

TEST(Supervision, FaultResetWithTheCauseGoneReturnsToNormal) {
    Supervised f;
    f.runTo(5000);
    f.deliver(*f.mcu, "ERROR");
    f.runTo(7000);
    f.deliver(*f.mcu, "READY");
    f.take();
    f.server.Click(Control::ResetButton);
    EXPECT_EQ(f.take(),
              QStringList({"7000 REL ZEROBYTE;1", "7000 REL ZEROBYTE;2", "7000 MCU DISABLE_IN"}));
    EXPECT_TRUE(f.ok());
    EXPECT_FALSE(f.server.latch().FaultHandled());
    EXPECT_FALSE(f.server.consoleState().manuellFreigegeben); // "Freigabe"
    EXPECT_FALSE(f.server.consoleState().enabled(Control::Man2Ablauf));
    f.runTo(8000);
    EXPECT_TRUE(f.ok());
    ASSERT_FALSE(f.view.status.isEmpty());
    EXPECT_EQ(f.view.status.last(), "Bereit");
}

TEST(Supervision, FaultResetWithTheCauseStillThereFaultsAgainWithAFreshFirstReaction) {
    Supervised f;
    f.inCount = 1000; // 7.3 l, and no pump-out ever completes
    f.runTo(6500);
    EXPECT_FALSE(f.ok());
    f.take();
    f.server.Click(Control::ResetButton);
    EXPECT_TRUE(f.ok());
    f.runTo(8500);
    EXPECT_FALSE(f.ok());
    EXPECT_EQ(f.take(),
              QStringList({"6500 REL ZEROBYTE;1", "6500 REL ZEROBYTE;2", "6500 MCU DISABLE_IN",
                           "8500 REL ZEROBYTE;1", "8500 REL ZEROBYTE;2", "8500 MCU ENABLE_IN"}));
}

TEST(Supervision, EmergencyStopDuringAFaultLocksUntilTheNextTickReleasesAgain) {
    Supervised f;
    f.runTo(5000);
    f.deliver(*f.mcu, "ERROR");
    f.runTo(7000);
    f.server.Click(Control::EStopButton);
    EXPECT_FALSE(f.supervision().ManControlEnabled());
    EXPECT_FALSE(f.ok());
    f.runTo(8500);
    EXPECT_TRUE(f.supervision().ManControlEnabled());
    ASSERT_FALSE(f.view.status.isEmpty());
    EXPECT_EQ(f.view.status.last(), FaultStatus);
}

TEST(Supervision, FreigabeTogglesThePanelAndItsLockResetsTheMachine) {
    Supervised f;
    f.take();
    f.server.Click(Control::ManFreigabe);
    EXPECT_TRUE(f.supervision().ManControlEnabled());
    EXPECT_EQ(f.server.links().MCUUpdateTimer.interval(), 500);
    for (int c = 0; c < ControlCount; ++c) {
        if (IsManual(Control(c))) {
            EXPECT_TRUE(f.server.consoleState().enabled(Control(c))) << c;
        }
    }
    f.server.Click(Control::ManFreigabe);
    EXPECT_FALSE(f.supervision().ManControlEnabled());
    EXPECT_EQ(f.server.links().MCUUpdateTimer.interval(), 2000);
    EXPECT_EQ(f.takeMessages(), QStringList({"MCU ENABLE_IN", "MCU DISABLE_IN", "REL ZEROBYTE;1",
                                             "REL ZEROBYTE;2", "MCU DISABLE_IN"}));
    for (int c = 0; c < ControlCount; ++c) {
        if (IsManual(Control(c))) {
            EXPECT_FALSE(f.server.consoleState().enabled(Control(c))) << c;
        }
    }
}

TEST(Supervision, FreigabeDoesNothingDuringAFaultOrWhileTheProgramRuns) {
    Supervised f;
    f.server.Click(Control::ProgrammStart);
    f.take();
    f.server.Click(Control::ManFreigabe);
    EXPECT_FALSE(f.supervision().ManControlEnabled());
    f.server.Click(Control::ProgrammStop);
    f.server.latch().Trip({"Testfehler"});
    f.take();
    f.server.Click(Control::ManFreigabe);
    EXPECT_TRUE(f.take().isEmpty());
    EXPECT_FALSE(f.supervision().ManControlEnabled());
}

TEST(Supervision, AStopSilencesTheFinishedAlarmAlsoWhenAFaultKeepsTheOutputs) {
    Supervised f;
    f.runTo(5000);
    f.deliver(*f.mcu, "ERROR");
    f.runTo(7000); // first reaction done: the next ones keep the outputs
    f.fn().alarm.StartFertigAlarm();
    f.runTo(7900);
    ASSERT_TRUE(f.relay(1, 7));
    f.runTo(8600); // held reaction at 8 s
    EXPECT_FALSE(f.relay(1, 7));
    EXPECT_FALSE(f.fn().alarm.ProgrammFertigAlarmTimer.enabled());
    f.runTo(60000);
    EXPECT_FALSE(f.relay(1, 7));
}

} // namespace
