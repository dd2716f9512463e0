// Every wait of the control ends: a reading's freshness survives a
// connection that says nothing and replies that are lost, the diverter's
// waits are bounded, the heating does not wait for water for ever, the poll
// interval follows what still runs, and a start with a fault latched is
// refused.

#include "tests/server/FakeMachine.h"

#include <gtest/gtest.h>
#include <limits>

using namespace brovik;
using namespace brovik::server;
using namespace brovik::server::test;

namespace {

// What may keep a reading from the server.
enum class Trigger {
    None,
    SilentConnection, // a second connection on the sensor port that never answers
    LostStateReply,   // ten GET_WW_STATE replies lost before the positioning
    LostInReply,      // ten GET_IN replies lost before the fill
    NoValueInReply,   // ten GET_IN replies come without their value
};

class WaitFixture : public FakeMachine {
public:
    explicit WaitFixture(Trigger trigger = Trigger::None) : trigger_(trigger) {
        env().latch.Reset();
        tempRaw = RawFor(20); // cold water: a heating start heats
        if (trigger == Trigger::SilentConnection) {
            silent = connectClient(mcuPort);
        }
    }
    Weichensteuerung& weichensteuerung() { return fn().weichensteuerung; }
    Befuellung& befuellung() { return fn().befuellung; }
    Heizregelung& heizregelung() { return fn().heizregelung; }

    // The server knows the diverter at this position.
    void positionAt(int position) {
        wwPosition = position == 1 ? 4 : position - 1;
        weichensteuerung().Korbwahl(position, Uebergabe::Keine);
        runUntil([this]() { return !weichensteuerung().WasserweicheTimer.enabled(); }, 60000);
        ASSERT_EQ(weichensteuerung().WWPosition(), position);
        take();
    }
    // Arms the trigger's lost replies (a silent connection is there from the
    // start).
    void arm() {
        if (trigger_ == Trigger::LostStateReply) {
            loseWord = "GET_WW_STATE";
        } else if (trigger_ == Trigger::LostInReply) {
            loseWord = "GET_IN";
        } else if (trigger_ == Trigger::NoValueInReply) {
            loseWord = "GET_IN";
            loseAs = "GET_IN";
        }
        loseReplies = 10;
    }
    // Runs in steps of 10 ms until done() holds; returns the time it took
    // (bound if it never did).
    qint64 runUntil(const std::function<bool()>& done, qint64 bound) {
        const qint64 start = clock.now();
        while (!done() && clock.now() - start < bound) {
            clock.advance(10);
        }
        return clock.now() - start;
    }

    std::unique_ptr<ScriptedMemoryClient> silent;

private:
    Trigger trigger_;
};

// A positioning from 1 to 2 (one pulse) after the trigger has been there a
// while: how long until the hand-back.
qint64 PositioningTime(Trigger trigger, qint64 before) {
    WaitFixture f(trigger);
    f.positionAt(1);
    f.arm();
    f.clock.advance(before + 30000); // the lost replies go by
    f.weichensteuerung().Korbwahl(2, Uebergabe::AnProgramm);
    const qint64 took = f.runUntil([&f]() { return f.handedBack(); }, 3600000);
    EXPECT_EQ(f.weichensteuerung().WWPosition(), 2);
    EXPECT_TRUE(f.env().latch.SystemOK());
    EXPECT_EQ(f.weichensteuerung().WWSchaltversuche(), 1);
    return took;
}

TEST(FreshReadings, NeitherASilentConnectionNorALostReplyShiftsAJudgementByMoreThanAPoll) {
    for (const qint64 before : {0, 600000, 3600000}) {
        const qint64 healthy = PositioningTime(Trigger::None, before);
        EXPECT_LE(healthy, 3000) << before;
        for (const Trigger trigger : {Trigger::SilentConnection, Trigger::LostStateReply}) {
            const qint64 took = PositioningTime(trigger, before);
            EXPECT_LE(took, healthy + MCUIntervalNormal)
                << "trigger " << int(trigger) << " after " << before << " ms";
        }
    }
}

// A manual fill of 2,5 l at 16 pulses a second: the time from the first
// open tick to the valve closing, and the fault latch.
struct FillOutcome {
    qint64 tookMs;
    bool ok;
};

FillOutcome ManualFill(Trigger trigger) {
    WaitFixture f(trigger);
    f.server.supervision().ManControlFreigabe(true); // 500 ms polls
    f.arm();
    f.clock.advance(40000); // the lost replies go by
    f.flowPulsesPerTick = 2;
    f.befuellung().Fuellen(2.5, Uebergabe::Keine);
    const qint64 took =
        f.runUntil([&f]() { return !f.befuellung().FuellenTimer.enabled(); }, 600000);
    return {took, f.env().latch.SystemOK()};
}

TEST(FreshReadings, AFillCountsTheSameWaterWithASilentConnectionOrALostReply) {
    const FillOutcome healthy = ManualFill(Trigger::None);
    EXPECT_TRUE(healthy.ok);
    for (const Trigger trigger :
         {Trigger::SilentConnection, Trigger::LostInReply, Trigger::NoValueInReply}) {
        const FillOutcome f = ManualFill(trigger);
        SCOPED_TRACE(int(trigger));
        EXPECT_TRUE(f.ok); // not "Füllmenge in Zeitrahmen zu klein"
        EXPECT_GE(f.tookMs, healthy.tookMs);
        EXPECT_LE(f.tookMs, healthy.tookMs + MCUIntervalFuellen);
    }
}

TEST(FreshReadings, TheAttemptFaultIsReachableWithASilentConnection) {
    WaitFixture f(Trigger::SilentConnection);
    f.positionAt(1);
    f.clock.advance(600000);
    f.wwJammed = true; // the drive turns, the diverter does not move
    f.weichensteuerung().Korbwahl(3, Uebergabe::AnProgramm);
    const qint64 took =
        f.runUntil([&f]() { return !f.weichensteuerung().WasserweicheTimer.enabled(); }, 3600000);
    EXPECT_LT(took, 15 * 60000);
    EXPECT_EQ(f.weichensteuerung().WWSchaltversuche(), Weichensteuerung::WWMaxSchaltversuche);
    ASSERT_FALSE(f.view.tips.isEmpty());
    EXPECT_EQ(f.view.tips.last(), "Wasserweiche reagiert nicht (max. Schaltversuche: 120)");
    EXPECT_FALSE(f.env().latch.SystemOK());
    EXPECT_FALSE(f.handedBack());
}

struct DiverterWait {
    const char* name;
    bool noFreshReading; // GET_WW_STATE is never answered
    bool buttonHeld;     // stopped between two positions
    qint64 faultWithinMs;
};

class DiverterWaits : public ::testing::TestWithParam<DiverterWait> {};

TEST_P(DiverterWaits, AJudgementThatCannotJudgeCountsOnceItsWaitIsOver) {
    const DiverterWait c = GetParam();
    WaitFixture f;
    f.positionAt(1);
    if (c.noFreshReading) {
        f.loseWord = "GET_WW_STATE";
        f.loseReplies = std::numeric_limits<int>::max();
    }
    f.wwButtonHeld = c.buttonHeld;
    f.weichensteuerung().Korbwahl(2, Uebergabe::AnProgramm);
    const qint64 took =
        f.runUntil([&f]() { return !f.weichensteuerung().WasserweicheTimer.enabled(); }, 3600000);
    EXPECT_LE(took, c.faultWithinMs);
    ASSERT_FALSE(f.view.tips.isEmpty());
    EXPECT_EQ(f.view.tips.last(), "Wasserweiche reagiert nicht (max. Schaltversuche: 120)");
    EXPECT_FALSE(f.env().latch.SystemOK());
    EXPECT_FALSE(f.relay(2, 7)); // the drive is off
    EXPECT_FALSE(f.handedBack());
    // One pulse only: a diverter that cannot be judged is not driven on.
    EXPECT_EQ(f.takeMessages().count("REL SET_RELAIS_DUMMY;2;7;1"), 1);
}

INSTANTIATE_TEST_SUITE_P(Table, DiverterWaits,
                         ::testing::Values(
                             // Two 2 s polls and a judgement tick, then 120 ticks of 200 ms.
                             DiverterWait{"NoFreshReading", true, false,
                                          10 + 350 + 4200 + 120 * 200},
                             // 30 s pressed, then 120 ticks.
                             DiverterWait{"ButtonHeldPressed", false, true,
                                          10 + 350 + Weichensteuerung::WWTasterMax + 120 * 200}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DiverterWaits, TheAlternationReplacingAPositioningGoesOnCounting) {
    WaitFixture f;
    f.positionAt(2);
    f.wwJammed = true;
    f.weichensteuerung().AutoWWStart(70000);
    // Each period replaces the positioning that could not end; the
    // attempts of all of them count towards the fault.
    const qint64 took = f.runUntil([&f]() { return !f.env().latch.SystemOK(); }, 3600000);
    EXPECT_LT(took, 15 * 60000);
    ASSERT_FALSE(f.view.tips.isEmpty());
    EXPECT_EQ(f.view.tips.last(), "Wasserweiche reagiert nicht (max. Schaltversuche: 120)");
}

TEST(HeatingWaits, ATakeOverDoesNotStartTheWaitForWaterAgain) {
    WaitFixture f;
    f.machine().ResetFuellstand();
    f.startAt(f.clock.now());
    f.heizregelung().HeizenStart(35.0, MitUmwaelzen::Ja, Uebergabe::AnProgramm);
    f.runTo(200000);
    EXPECT_TRUE(f.heizregelung().WartetAufWasser());
    f.heizregelung().HeizenStart(55.0, MitUmwaelzen::Ja,
                                 Uebergabe::AnProgramm); // the next step's set-point, say
    f.runTo(Heizregelung::WasserWartezeit + 250);
    EXPECT_FALSE(f.env().latch.SystemOK());
    ASSERT_FALSE(f.view.tips.isEmpty());
    EXPECT_EQ(f.view.tips.last(), KeinWasserTip());
    EXPECT_FALSE(f.machine().GetUmwaelzen());
    EXPECT_FALSE(f.machine().GetHeizung());
}

TEST(HeatingWaits, APumpOutCutShortLeavesNoWaterToHeatButTheFillLevelForTheLimit) {
    WaitFixture f;
    f.flowPulsesPerTick = 10;
    f.befuellung().Fuellen(4.0, Uebergabe::Keine);
    f.runUntil([&f]() { return !f.befuellung().FuellenTimer.enabled(); }, 60000);
    ASSERT_GE(f.machine().GetFuellstandSicher(), 4.0);
    f.fn().befuellung.Ausleeren(0, Uebergabe::Keine);
    f.clock.advance(5000);
    f.server.Click(Control::EStopButton);              // the pump-out is cut short
    EXPECT_GE(f.machine().GetFuellstand(), 4.0);       // may still be there: the limit counts it
    EXPECT_EQ(f.machine().GetFuellstandSicher(), 0.0); // may be gone: nothing to heat
    f.heizregelung().HeizenStart(40.0, MitUmwaelzen::Ja, Uebergabe::Keine);
    f.clock.advance(1000);
    EXPECT_TRUE(f.heizregelung().WartetAufWasser());
    EXPECT_FALSE(f.machine().GetHeizung());
    // Water let in afterwards counts again.
    f.befuellung().Fuellen(1.5, Uebergabe::Keine);
    f.runUntil([&f]() { return f.machine().GetHeizung() != 0; }, 60000);
    EXPECT_TRUE(f.machine().GetHeizung());
}

struct IntervalCase {
    const char* name;
    bool manual;        // the panel is released
    bool fillEndsFirst; // else the heating stops first
    int afterFirstEnds; // ms
    int afterBothEnd;   // ms
};

class PollInterval : public ::testing::TestWithParam<IntervalCase> {};

TEST_P(PollInterval, AFunctionThatEndsLeavesThePollTheOthersNeed) {
    const IntervalCase c = GetParam();
    WaitFixture f;
    f.machine().UpdateIn(547);
    if (c.manual) {
        f.server.supervision().ManControlFreigabe(true);
    }
    f.flowPulsesPerTick = 2;
    f.heizregelung().HeizenStart(40.0, MitUmwaelzen::Nein, Uebergabe::Keine);
    f.befuellung().Fuellen(50.0, Uebergabe::Keine);
    EXPECT_EQ(f.server.links().MCUUpdateTimer.interval(), MCUIntervalFuellen);
    if (c.fillEndsFirst) {
        f.befuellung().Fuellen(0.0, Uebergabe::Keine); // a fill that is done at once
        f.clock.advance(1000);
        ASSERT_FALSE(f.befuellung().FuellenTimer.enabled());
    } else {
        f.heizregelung().HeizenStop();
    }
    EXPECT_EQ(f.server.links().MCUUpdateTimer.interval(), c.afterFirstEnds);
    if (c.fillEndsFirst) {
        f.heizregelung().HeizenStop();
    } else {
        f.befuellung().Fuellen(0.0, Uebergabe::Keine);
        f.clock.advance(1000);
    }
    EXPECT_EQ(f.server.links().MCUUpdateTimer.interval(), c.afterBothEnd);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PollInterval,
    ::testing::Values(IntervalCase{"FillEndsWhileHeating", false, true, 250, 2000},
                      IntervalCase{"HeatingStopsWhileFilling", false, false, 125, 2000},
                      IntervalCase{"ManualFillEndsWhileHeating", true, true, 250, 500},
                      IntervalCase{"ManualHeatingStopsWhileFilling", true, false, 125, 500}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Start, AStartWhileAFaultIsLatchedIsRefusedWithAWord) {
    FakeMachine f(false, true);
    f.startAt(5000);
    f.env().report.LatchFault("Maschine läuft über...");
    f.take();
    f.server.Click(Control::ProgrammStart);
    EXPECT_FALSE(f.server.programm().ProgrammRunning());
    ASSERT_FALSE(f.view.tips.isEmpty());
    EXPECT_EQ(f.view.tips.last(),
              "Start nicht möglich: erst Fehler beheben und Fehlermeldung rücksetzen");
    EXPECT_TRUE(f.takeMessages().isEmpty());
    // After the reset it starts.
    f.server.Click(Control::ResetButton);
    f.server.Click(Control::ProgrammStart);
    EXPECT_TRUE(f.server.programm().ProgrammRunning());
}

TEST(Befuellung, ASecondFillWithRepliesInFlightCountsFromNothing) {
    WaitFixture f;
    f.flowPulsesPerTick = 2;
    f.befuellung().Fuellen(4.0, Uebergabe::AnProgramm);
    f.runUntil([&f]() { return f.machine().GetZulaufLiter() >= 3.0; }, 60000);
    const double before = f.machine().GetFuellstand();
    // The second fill starts right behind a poll, before its replies are
    // read: they carry the first fill's count.
    Timer again(f.clock, [&f, &again]() {
        again.setEnabled(false);
        f.befuellung().Fuellen(1.0, Uebergabe::AnProgramm);
    });
    const qint64 next = f.server.links().MCUUpdateTimer.interval();
    again.setInterval(static_cast<int>(next - f.clock.now() % next));
    again.setEnabled(true);
    f.runUntil([&f]() { return !f.befuellung().FuellenTimer.enabled(); }, 60000);
    ASSERT_FALSE(f.view.tips.isEmpty());
    EXPECT_EQ(f.view.tips.last(), "Fuellmenge 1l erreicht");
    EXPECT_GE(f.machine().GetZulaufLiter(), 1.0);
    EXPECT_LT(f.machine().GetZulaufLiter(), 1.1);
    EXPECT_NEAR(f.machine().GetFuellstand() - before, 1.0, 0.15);
}

} // namespace
