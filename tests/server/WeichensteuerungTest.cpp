// Diverter positioning and alternation against a stand-in diverter that
// travels when its drive relays switch on, read through the real 2 s poll.

#include "tests/server/FakeMachine.h"

#include <gtest/gtest.h>

using namespace brovik;
using namespace brovik::server;
using namespace brovik::server::test;

namespace {

class DiverterFixture : public FakeMachine {
public:
    // Resets the latch on construction, so each test's SystemOK check reflects only what the test
    // itself does.
    explicit DiverterFixture(bool testMode = false) : FakeMachine(testMode) { env().latch.Reset(); }
    Weichensteuerung& weichensteuerung() { return fn().weichensteuerung; }
    // Runs until the positioning has ended (or the bound has passed).
    void settle(qint64 boundMs = 600000) {
        // Advances the fake clock in 100 ms steps until the positioning timer stops, or until
        // boundMs has passed (10 minutes by default). A stuck diverter therefore cannot hang the
        // test.
        const qint64 end = clock.now() + boundMs;
        while (weichensteuerung().WasserweicheTimer.enabled() && clock.now() < end) {
            clock.advance(100);
        }
    }
    // The server identifies the diverter's position: the diverter stands
    // one before it, so one pulse takes it there.
    void syncTo(int position) {
        // For position 3 the diverter is placed at 2, and for position 1 at 4, since the positions
        // wrap. take() then clears the sync's output, so later checks see only what the test does.
        wwPosition = position == 1 ? 4 : position - 1;
        weichensteuerung().Korbwahl(position, Uebergabe::Keine);
        settle();
        ASSERT_EQ(weichensteuerung().WWPosition(), position);
        ASSERT_EQ(wwPosition, position);
        take();
    }
};

TEST(Weichensteuerung, TimeWindowsIdentifyPositionsWithInclusiveBounds) {
    // Each time window has inclusive bounds. For example, 570 and 810 give position 2, while 569
    // and 811 give 0. Zero and negative times also give 0.
    const std::pair<qint32, int> cases[] = {
        {569, 0},  {570, 2},  {690, 2},  {810, 2},  {811, 0},  {2689, 0}, {2690, 3},
        {2930, 3}, {2931, 0}, {1159, 0}, {1160, 4}, {1400, 4}, {1401, 0}, {3529, 0},
        {3530, 1}, {3770, 1}, {3771, 0}, {0, 0},    {-690, 0},
    };
    for (const auto& [t, position] : cases) {
        EXPECT_EQ(Weichensteuerung::PositionForTime(t), position) << t;
    }
}

class DiverterRoutes : public ::testing::TestWithParam<std::pair<int, int>> {};

TEST_P(DiverterRoutes, EveryTargetFromEveryStart) {
    // Runs for all 16 start/target pairs. The pulse count is (target - start + 4) % 4: for example
    // 4→1 needs 1 pulse, 1→4 needs 3, and 2→2 needs none.
    const auto [start, target] = GetParam();
    DiverterFixture f;
    f.syncTo(start);
    f.weichensteuerung().Korbwahl(target, Uebergabe::AnProgramm);
    f.settle();
    EXPECT_EQ(f.wwPosition, target);
    EXPECT_EQ(f.weichensteuerung().WWPosition(), target);
    EXPECT_TRUE(f.handedBack());
    EXPECT_TRUE(f.env().latch.SystemOK());
    // Both drive relays must be off once the positioning has ended.
    EXPECT_FALSE(f.relay(2, 7));
    EXPECT_FALSE(f.relay(2, 8));
    const QStringList messages = f.takeMessages();
    EXPECT_EQ(messages.count("REL SET_RELAIS_DUMMY;2;7;1"), (target - start + 4) % 4);
    if (start != target) {
        // One judged attempt per pulse, never a misjudged travel.
        EXPECT_EQ(f.weichensteuerung().WWSchaltversuche(), (target - start + 4) % 4);
        ASSERT_FALSE(messages.isEmpty());
        // Every real travel starts by resetting the MCU's diverter time before the first pulse.
        EXPECT_EQ(messages.first(), "MCU RESET_WW_TIME");
    } else {
        EXPECT_TRUE(messages.isEmpty());
    }
}

std::vector<std::pair<int, int>> AllRoutes() {
    std::vector<std::pair<int, int>> routes;
    for (int s = 1; s <= 4; ++s) {
        for (int t = 1; t <= 4; ++t) {
            routes.emplace_back(s, t);
        }
    }
    return routes;
}

INSTANTIATE_TEST_SUITE_P(Table, DiverterRoutes, ::testing::ValuesIn(AllRoutes()));

TEST(Weichensteuerung, OnePulseTakesThreeHundredFiftyMilliseconds) {
    DiverterFixture f;
    f.syncTo(1);
    f.startAt(f.clock.now());
    f.weichensteuerung().Korbwahl(2, Uebergabe::AnProgramm);
    // The message prefixes are milliseconds since startAt. Both relays switch on at 10 ms and off
    // at 360 ms, a pulse of 350 ms.
    f.runTo(10);
    EXPECT_EQ(f.take(), QStringList({"0 MCU RESET_WW_TIME", "10 REL SET_RELAIS_DUMMY;2;7;1",
                                     "10 REL SET_RELAIS_DUMMY;2;8;1", "10 REL RESUME_DUMMY;2"}));
    f.runTo(360);
    EXPECT_EQ(f.take(), QStringList({"360 REL SET_RELAIS_DUMMY;2;7;0",
                                     "360 REL SET_RELAIS_DUMMY;2;8;0", "360 REL RESUME_DUMMY;2"}));
}

TEST(Weichensteuerung, AJammedDiverterFaultsOnTheHundredTwentiethJudgement) {
    DiverterFixture f;
    f.syncTo(1);
    // The diverter stays put whatever is pulsed. The test then waits up to an hour for the
    // positioning to give up.
    f.wwJammed = true;
    f.weichensteuerung().Korbwahl(3, Uebergabe::AnProgramm);
    f.settle(3600000);
    EXPECT_FALSE(f.weichensteuerung().WasserweicheTimer.enabled());
    EXPECT_EQ(f.weichensteuerung().WWSchaltversuche(), 120);
    EXPECT_EQ(f.view.tips, QStringList{"Wasserweiche reagiert nicht (max. Schaltversuche: 120)"});
    EXPECT_FALSE(f.env().latch.SystemOK());
    EXPECT_FALSE(f.handedBack());
    EXPECT_FALSE(f.relay(2, 7));
    // A failed positioning leaves the last known position as it was.
    EXPECT_EQ(f.weichensteuerung().WWPosition(), 1);
    // 119 pulses were judged, the 120th judgement raises the fault.
    EXPECT_EQ(f.takeMessages().count("REL SET_RELAIS_DUMMY;2;7;1"), 120);
}

TEST(Weichensteuerung, WhileTheButtonReadsPressedNoAttemptIsCounted) {
    DiverterFixture f;
    f.syncTo(1);
    // While the button reads pressed, the attempt is not judged. After 29 s the count is still 0,
    // the timer still runs, and only one pulse has been sent.
    f.travelMs[2] = 30000; // a slow travel: the button reads pressed for 30 s
    f.weichensteuerung().Korbwahl(2, Uebergabe::AnProgramm);
    f.clock.advance(29000);
    EXPECT_EQ(f.weichensteuerung().WWSchaltversuche(), 0);
    EXPECT_TRUE(f.weichensteuerung().WasserweicheTimer.enabled());
    EXPECT_EQ(f.takeMessages().count("REL SET_RELAIS_DUMMY;2;7;1"), 1);
}

TEST(Weichensteuerung, AlreadyThereHandsBackAtOnceAndSwitchesNothing) {
    DiverterFixture f;
    f.syncTo(2);
    // Target equals position: the hand-back happens at once, and no message follows even after 5
    // s.
    f.weichensteuerung().Korbwahl(2, Uebergabe::AnProgramm);
    EXPECT_TRUE(f.handedBack());
    f.clock.advance(5000);
    EXPECT_TRUE(f.takeMessages().isEmpty());
}

TEST(Weichensteuerung, TheAlternationVisitsThreeFourTwoEverySeventySeconds) {
    DiverterFixture f;
    f.syncTo(2);
    f.startAt(f.clock.now());
    f.weichensteuerung().AutoWWStart(70000);
    int period = 0;
    // From position 2, each 70 s period moves the target on: 3, 4, 2, then 3 again. Each move is
    // settled before the next period.
    for (int target : {3, 4, 2, 3}) {
        f.runTo(++period * 70000);
        EXPECT_EQ(f.weichensteuerung().WWZiel(), target);
        f.settle(60000);
        EXPECT_EQ(f.wwPosition, target);
        EXPECT_FALSE(f.handedBack()); // the alternation never hands back
    }
    f.weichensteuerung().AutoWWStop();
    f.take();
    // After AutoWWStop, 200 s pass without any message, so no further period starts.
    f.clock.advance(200000);
    EXPECT_TRUE(f.takeMessages().isEmpty());
}

TEST(Weichensteuerung, TestModeCompletesAtOnceWithoutAPulse) {
    // In test mode, Korbwahl sets the position and hands back at once, without any relay message.
    DiverterFixture f(true);
    f.weichensteuerung().Korbwahl(1, Uebergabe::AnProgramm);
    EXPECT_EQ(f.weichensteuerung().WWPosition(), 1);
    EXPECT_TRUE(f.handedBack());
    f.weichensteuerung().Korbwahl(2, Uebergabe::AnProgramm);
    EXPECT_EQ(f.weichensteuerung().WWPosition(), 2);
    EXPECT_TRUE(f.handedBack());
    f.clock.advance(5000);
    EXPECT_TRUE(f.takeMessages().isEmpty());
}

} // namespace
