// Detergent, regeneration, the program-finished alarm, and the one call
// that stops every process timer.

#include "tests/server/FakeMachine.h"

#include <gtest/gtest.h>

using namespace brovik;
using namespace brovik::server;
using namespace brovik::server::test;

namespace {

class TimedFixture : public FakeMachine {
public:
    TimedFixture() { startAt(1000); }
};

TEST(Dosierung, DetergentOpensForThirtySecondsAndASecondCallDoesNotExtendIt) {
    TimedFixture f;
    Dosierung& d = f.fn().dosierung;
    // Starting the detergent sends both relay commands at once, and ReinigerOffen stays false
    // until the close 30 s later.
    d.ReinigerOeffnen(Uebergabe::AnProgramm);
    EXPECT_EQ(f.take(), QStringList({"0 REL SET_RELAIS;1;8;1", "0 REL SET_RELAIS;1;2;1"}));
    EXPECT_FALSE(d.ReinigerOffen());
    f.runTo(10000);
    // A second call at 10 s leaves the close at 30 s rather than moving it to 40 s, so nothing is
    // sent before 30000.
    d.ReinigerOeffnen(Uebergabe::AnProgramm);
    f.runTo(29999);
    EXPECT_TRUE(f.take().isEmpty());
    f.runTo(30000);
    EXPECT_EQ(f.take(), QStringList({"30000 REL SET_RELAIS;1;2;0"}));
    EXPECT_EQ(f.view.tips, QStringList{"Reinigerfach geöffnet"});
    EXPECT_TRUE(d.ReinigerOffen());
    EXPECT_TRUE(f.handedBack());
    // Relay 8 on board 1 goes off 60 s after the close, at 90000.
    f.runTo(90000);
    EXPECT_EQ(f.take(), QStringList({"90000 REL SET_RELAIS;1;8;0"}));
}

TEST(Dosierung, RegenerationRunsTwentySecondsWithoutHandBack) {
    TimedFixture f;
    // With Uebergabe::Keine the regeneration hands nothing back; it switches board 2 through dummy
    // relay commands, each batch ended by RESUME_DUMMY.
    f.fn().dosierung.Regenerieren(Uebergabe::Keine);
    EXPECT_EQ(f.take(), QStringList({"0 REL SET_RELAIS_DUMMY;2;3;1", "0 REL SET_RELAIS_DUMMY;2;4;1",
                                     "0 REL RESUME_DUMMY;2"}));
    f.runTo(20000);
    EXPECT_EQ(f.take(),
              QStringList({"20000 REL SET_RELAIS_DUMMY;2;3;0", "20000 REL SET_RELAIS_DUMMY;2;4;0",
                           "20000 REL RESUME_DUMMY;2"}));
    EXPECT_EQ(f.view.tips, QStringList{"Regenerierung beendet"});
    EXPECT_FALSE(f.handedBack());
}

TEST(FertigAlarm, NineTonesInThreeGroupsEndingOff) {
    TimedFixture f;
    f.fn().alarm.StartFertigAlarm();
    f.runTo(60000);
    QStringList expected;
    // Groups start 14 s apart, tones within a group 1.6 s apart, each on for 800 ms: the last tone
    // goes on at 28000 + 4000 = 32000 and off at 32800.
    for (int group : {0, 14000, 28000}) {
        for (int tone : {800, 2400, 4000}) {
            expected << QStringLiteral("%1 REL SET_RELAIS;1;7;1").arg(group + tone)
                     << QStringLiteral("%1 REL SET_RELAIS;1;7;0").arg(group + tone + 800);
        }
    }
    EXPECT_EQ(f.take(), expected);
    EXPECT_FALSE(f.fn().alarm.ProgrammFertigAlarmTimer.enabled());
    EXPECT_EQ(f.machine().GetAlarm(), 0);
}

TEST(FertigAlarm, StopSilencesAtOnce) {
    TimedFixture f;
    f.fn().alarm.StartFertigAlarm();
    f.runTo(1000);
    f.take();
    // The stop falls inside the first tone (on from 800 to 1600), so the off is sent at 1000,
    // without waiting for the tone's end.
    f.fn().alarm.StopFertigAlarm();
    EXPECT_EQ(f.take(), QStringList({"1000 REL SET_RELAIS;1;7;0"}));
    f.runTo(60000);
    EXPECT_TRUE(f.take().isEmpty());
}

TEST(ProcessTimers, StoppingThemAllLeavesNothingThatSwitchesLater) {
    TimedFixture f;
    // With queries unanswered, no reply can drive a function, so only a timer could still switch
    // something later.
    f.answerQueries = false;
    ProcessFunctions& p = f.fn();
    f.machine().UpdateTemp(RawFor(20));
    p.heizregelung.HeizenStart(60.0, MitUmwaelzen::Ja, Uebergabe::AnProgramm);
    p.befuellung.Ausleeren(0, Uebergabe::AnProgramm);
    p.weichensteuerung.AutoWWStart(1000);
    p.dosierung.ReinigerOeffnen(Uebergabe::AnProgramm);
    p.dosierung.Regenerieren(Uebergabe::AnProgramm);
    p.alarm.StartFertigAlarm();
    f.runTo(1500); // diverter pulsing, heater and alarm on
    p.befuellung.Fuellen(2.0, Uebergabe::AnProgramm);
    f.runTo(2500);
    ASSERT_TRUE(f.relay(2, 5)); // valve open
    f.env().timers.StopProcessTimers();
    f.machine().AlleRelaisAus();
    f.take();
    // 70 s covers the detergent's 60 s relay hold and all three alarm groups, so any timer left
    // running would show up in take().
    f.runTo(2500 + 70000);
    EXPECT_TRUE(f.take().isEmpty());
}

} // namespace
