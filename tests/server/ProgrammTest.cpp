// The wash program "Normal 65°C": the whole run in test mode, stop and
// resume, the start step, and a stop in the middle of circulation.

#include "tests/server/FakeMachine.h"
#include "tests/server/RunInfo.h"

#include <gtest/gtest.h>

using namespace brovik;
using namespace brovik::server;
using namespace brovik::server::test;

namespace {

// Step to step in test mode, in ms: waits and pump-outs as the table
// gives them; a function with hand-back adds its own time (a fill 750 ms of
// pauses and 125 ms to its first tick, a heating 250 ms to its first tick, a
// positioning nothing) and the next step follows one step-timer interval
// after the hand-back.
const int StepTimes[] = {
    10010, 10,    10,  885,    10,     260,    240000, 5000,   20010,  10,    // 1-10
    885,   10,    500, 30500,  750,    120000, 500,    885,    120000, 5000,  // 11-20
    20010, 10,    885, 10,     500,    60000,  60250,  120000, 5000,   20010, // 21-30
    10,    885,   10,  260,    120000, 2000,   2875,   2250,   60000,  10,    // 31-40
    30000, 20010, 885, 120000, 28500,  10,                                    // 41-46
};

qint64 RunTime() {
    qint64 total = 1000; // Start to step 1
    for (int t : StepTimes) {
        total += t;
    }
    return total;
}

class ProgramFixture : public FakeMachine {
public:
    explicit ProgramFixture(bool testMode = true) : FakeMachine(testMode, true) {
        startAt(5000); // "Bereit" at 4 s
        view.info.clear();
        view.tips.clear();
    }
    Programm& programm() { return server.programm(); }
    QString text3() { return server.consoleState().programmStatus; }
    QString startab() { return view.inputs[Input::Startab]; }
    // Runs until the program has executed the given step.
    void runToStep(int step) {
        while (programm().ProgrammSchritt() < step && programm().ProgrammRunning()) {
            clock.advance(10);
        }
    }
};

TEST(Programm, InitShowsTheProgramAndSizesItsBar) {
    ProgramFixture f;
    const ConsoleState state = f.server.consoleState();
    EXPECT_EQ(state.programmName, "Normal 65°C");
    EXPECT_EQ(state.programmBeschreibung, "ca. 19,5l, Laufzeit 90 Minuten");
    EXPECT_EQ(f.text3(), "");
    EXPECT_EQ(state.programmFortschrittMax, 47);
    EXPECT_EQ(state.programmFortschritt, 0);
}

TEST(Programm, TheWholeRunInTestModeTakesTwentyMinutesThirtyPointSixSeconds) {
    ASSERT_EQ(RunTime(), 20 * 60000 + 30615);
    ProgramFixture f;
    f.server.Click(Control::ProgrammStart);
    EXPECT_EQ(f.text3(), "Programm läuft");
    EXPECT_EQ(f.takeMessages(),
              QStringList({"REL ZEROBYTE;1", "REL ZEROBYTE;2", "MCU DISABLE_IN"}));
    QStringList startabShown;
    qint64 step1At = -1;
    while (f.programm().ProgrammRunning() && f.clock.now() < f.t0 + 3600000) {
        f.clock.advance(5);
        if (startabShown.isEmpty() || startabShown.last() != f.startab()) {
            startabShown.append(f.startab());
        }
        if (step1At < 0 && f.programm().ProgrammSchritt() == 1) {
            step1At = f.clock.now() - f.t0;
        }
    }
    EXPECT_EQ(step1At, 1000);
    f.runTo(RunTime() - 1);
    EXPECT_EQ(f.text3(), "Fertig, hoffentlich sauber!");
    EXPECT_FALSE(f.programm().ProgrammRunning());
    EXPECT_EQ(f.view.info, RunInfo);
    EXPECT_EQ(f.startab(), "46");
    EXPECT_EQ(f.server.consoleState().programmFortschritt, 47);
    EXPECT_EQ(startabShown.size(), 47); // "0" ... "46"
    EXPECT_TRUE(f.view.tips.contains("Programm durchgelaufen"));
    EXPECT_TRUE(f.server.latch().SystemOK());
    ASSERT_FALSE(f.view.status.isEmpty());
    EXPECT_EQ(f.view.status.last(), "Bereit");
    f.runTo(RunTime() + 40000);

    const QStringList sent = f.takeMessages();
    for (const char* untouched :
         {"SET_RELAIS;1;1;", "SET_RELAIS_DUMMY;2;5;", "SET_RELAIS_DUMMY;2;6;",
          "SET_RELAIS_DUMMY;2;7;", "SET_RELAIS_DUMMY;2;8;"}) {
        EXPECT_TRUE(sent.filter(untouched).isEmpty()) << untouched;
    }
    EXPECT_EQ(sent.filter("SET_RELAIS;1;7;1").size(), 9); // the alarm
    EXPECT_EQ(f.machine().GetAlarm(), 0);
}

TEST(Programm, TheLastStepEndsTheProgramAtTheComputedTime) {
    ProgramFixture f;
    f.server.Click(Control::ProgrammStart);
    f.runTo(RunTime() - 1);
    EXPECT_TRUE(f.programm().ProgrammRunning());
    EXPECT_EQ(f.programm().ProgrammSchritt(), 46);
    f.runTo(RunTime());
    EXPECT_FALSE(f.programm().ProgrammRunning());
    ASSERT_FALSE(f.view.info.isEmpty());
    EXPECT_EQ(f.view.info.last(), "Programm durchgelaufen");
}

TEST(Programm, StopDuringAWaitAndStartAgainResumesThatStepWithoutHeating) {
    ProgramFixture f;
    f.server.Click(Control::ProgrammStart);
    f.runToStep(16);
    EXPECT_TRUE(f.fn().heizregelung.HeizenTimer.enabled()); // holding 65 °C
    f.clock.advance(60000);
    f.server.Click(Control::ProgrammStop);
    EXPECT_EQ(f.text3(), "Beendet");
    ASSERT_FALSE(f.view.tips.isEmpty());
    EXPECT_EQ(f.view.tips.last(), "Programm gestopt");
    EXPECT_EQ(f.startab(), "15");
    EXPECT_EQ(f.server.consoleState().programmFortschritt, 0);
    EXPECT_FALSE(f.fn().heizregelung.HeizenTimer.enabled());

    const qsizetype infoBefore = f.view.info.size();
    f.server.Click(Control::ProgrammStart);
    f.clock.advance(1000);
    EXPECT_EQ(f.programm().ProgrammSchritt(), 16);
    EXPECT_EQ(f.view.info.mid(infoBefore), QStringList{"Warte weitere 120 Sekunden"});
    EXPECT_FALSE(f.fn().heizregelung.HeizenTimer.enabled());
    f.clock.advance(120000);
    EXPECT_EQ(f.programm().ProgrammSchritt(), 17);
}

TEST(Programm, AStartStepOfFortySixOrMoreEndsOneSecondAfterStart) {
    for (const char* startab : {"46", "100", "2147483647"}) {
        ProgramFixture f;
        f.view.inputs[Input::Startab] = startab;
        f.server.Click(Control::ProgrammStart);
        f.runTo(999);
        EXPECT_TRUE(f.programm().ProgrammRunning()) << startab;
        f.runTo(1000);
        EXPECT_FALSE(f.programm().ProgrammRunning()) << startab;
        EXPECT_EQ(f.text3(), "Fertig, hoffentlich sauber!");
        EXPECT_EQ(f.view.info, QStringList{"Programm durchgelaufen"});
        EXPECT_TRUE(f.fn().alarm.ProgrammFertigAlarmTimer.enabled());
    }
}

// The probe found broken (or any fault latched) in the run's last moments,
// before the check tick: the run ends by the fault, never "fertig": its
// figures are no proof.
TEST(Programm, ARunWithAFaultAtItsLastMomentIsNotFertig) {
    for (const bool probe : {true, false}) {
        SCOPED_TRACE(probe ? "probe" : "fault");
        ProgramFixture f;
        f.view.inputs[Input::Startab] = "46";
        f.runTo(1500); // check ticks at 1000 and 3000
        f.server.Click(Control::ProgrammStart);
        f.runTo(2400);
        if (probe) {
            f.machine().UpdateTemp(0); // from 57 °C to the hot end at once
        } else {
            f.env().report.LatchFault("Testfehler");
        }
        f.runTo(2500);
        EXPECT_FALSE(f.programm().ProgrammRunning());
        EXPECT_FALSE(f.view.info.contains("Programm durchgelaufen"));
        EXPECT_FALSE(f.fn().alarm.ProgrammFertigAlarmTimer.enabled());
        ASSERT_FALSE(f.view.tips.isEmpty());
        EXPECT_EQ(f.view.tips.last(), "Programm gestopt");
        EXPECT_FALSE(f.server.latch().SystemOK());
        if (probe) {
            EXPECT_TRUE(f.view.tips.contains("Temperaturfühler defekt (Kurzschluss)"))
                << f.view.tips.join('\n').toStdString();
        }
    }
}

TEST(Programm, AStartStepThatIsNoStepStartsNothingAndSaysWhy) {
    const std::pair<const char*, const char*> cases[] = {
        {"abc", "'abc' is not a valid integer value"},
        {"", "'' is not a valid integer value"},
        {"1,5", "'1,5' is not a valid integer value"},
        {"-1", "'-1' ist kein Programmschritt (0 bis 46)"},
    };
    for (const auto& [startab, error] : cases) {
        ProgramFixture f;
        f.view.inputs[Input::Startab] = startab;
        f.server.Click(Control::ProgrammStart);
        EXPECT_FALSE(f.programm().ProgrammRunning()) << startab;
        EXPECT_EQ(f.view.errors, QStringList{error});
        EXPECT_TRUE(f.view.tips.isEmpty()) << startab;
        EXPECT_NE(f.text3(), "Programm läuft");
        EXPECT_TRUE(f.takeMessages().isEmpty()) << startab; // no reset either
        f.clock.advance(5000);
        EXPECT_TRUE(f.view.info.isEmpty()) << startab;
    }
}

TEST(Programm, StartWhileRunningDoesNothingStopWhileIdleResetsAllTheSame) {
    ProgramFixture f;
    f.server.Click(Control::ProgrammStop);
    EXPECT_EQ(f.view.tips, QStringList{"Programm gestopt"});
    EXPECT_EQ(f.takeMessages(),
              QStringList({"REL ZEROBYTE;1", "REL ZEROBYTE;2", "MCU DISABLE_IN"}));
    f.server.Click(Control::ProgrammStart);
    f.takeMessages();
    f.server.Click(Control::ProgrammStart);
    EXPECT_TRUE(f.takeMessages().isEmpty());
    EXPECT_EQ(f.view.tips.filter("Programm gestartet").size(), 1);
}

TEST(Programm, EmergencyStopDuringCirculationLeavesNothingThatSwitchesAfterwards) {
    ProgramFixture f(false);
    f.flowPulsesPerTick = 10;
    f.view.inputs[Input::Startab] = "10"; // from the cleaning phase's fill on
    f.server.Click(Control::ProgrammStart);
    // Run into the first alternation pulse, 70 s into the cleaning phase.
    while (!f.relay(2, 7) && f.clock.now() < f.t0 + 300000) {
        f.clock.advance(10);
    }
    ASSERT_TRUE(f.relay(2, 7));
    ASSERT_TRUE(f.relay(2, 1)); // circulating
    ASSERT_TRUE(f.programm().ProgrammRunning());
    f.take();
    f.server.Click(Control::EStopButton);
    // The running program is stopped by a nested reset: two pairs, two locks.
    EXPECT_EQ(f.takeMessages(),
              QStringList({"REL ZEROBYTE;1", "REL ZEROBYTE;2", "MCU DISABLE_IN", "REL ZEROBYTE;1",
                           "REL ZEROBYTE;2", "MCU DISABLE_IN"}));
    EXPECT_FALSE(f.programm().ProgrammRunning());
    EXPECT_EQ(f.text3(), "Beendet");
    f.clock.advance(300000);
    QStringList after = f.takeMessages().filter("REL ");
    after.removeAll("REL CHECK");
    EXPECT_TRUE(after.isEmpty()) << after.join('\n').toStdString();
    ASSERT_FALSE(f.view.status.isEmpty());
    EXPECT_EQ(f.view.status.last(), "Bereit");
}

// A hand-back goes to the step it was started for, once: one to a step
// that is over, of a run that was stopped, or one repeated changes nothing.
TEST(Programm, OnlyTheFirstHandBackToTheCurrentStepOfThisRunGoesOn) {
    ProgramFixture f;
    f.server.Click(Control::ProgrammStart);
    f.runToStep(7); // waits 240 s
    Programm& p = f.programm();
    const StepToken seven = p.CurrentStep();
    ASSERT_EQ(seven.step, 7);
    const StepToken six{seven.run, 6};
    f.clock.advance(100000);
    p.HandedBack(six);   // the heating of step 6, which holds on
    p.HandedBack(seven); // a step that waits takes no hand-back
    f.clock.advance(1000);
    EXPECT_EQ(p.ProgrammSchritt(), 7);
    f.clock.advance(139000); // 240 s from the step's start, not from a hand-back
    EXPECT_EQ(p.ProgrammSchritt(), 8);

    f.server.Click(Control::ProgrammStop);
    f.view.inputs[Input::Startab] = "5"; // again from step 6, heating to 35 °C
    f.server.Click(Control::ProgrammStart);
    f.runToStep(6);
    const StepToken fresh = p.CurrentStep();
    EXPECT_EQ(fresh.step, 6);
    EXPECT_NE(fresh.run, seven.run);
    p.ProgrammTimer.setEnabled(false); // as if the heating had not handed back yet
    p.HandedBack(six);                 // the stopped run's step 6
    EXPECT_FALSE(p.ProgrammTimer.enabled());
    p.HandedBack(fresh);
    ASSERT_TRUE(p.ProgrammTimer.enabled());
    EXPECT_EQ(p.ProgrammTimer.interval(), 10);
    f.clock.advance(5);
    p.HandedBack(fresh); // repeated: the pause is not started again
    f.clock.advance(5);
    EXPECT_EQ(p.ProgrammSchritt(), 7);
}

// The run record judges the main wash by the program's own steps.
TEST(Programm, TheHygieneRuleIsTheMainWashsHeatingAndTheWaitThatHoldsIt) {
    EXPECT_EQ(Programm::Hygieneregel(), (HygieneRule{11, 22, 65.0, 120.0}));
    EXPECT_FALSE(Programm::Hauptwaesche(10));
    EXPECT_TRUE(Programm::Hauptwaesche(11));
    EXPECT_TRUE(Programm::Hauptwaesche(22));
    EXPECT_FALSE(Programm::Hauptwaesche(23));
}

} // namespace
