// The relay board's contacts and the MCU on the simulated machine: the
// relay assignment as the machine is wired, pairs that switch only together,
// and the MCU's readings and commands.

#include "plant/core/PlantMCU.h"
#include "plant/core/PlantRelays.h"
#include "relay_client/core/RS232_Relaisboard.h"
#include "shared/core/VirtualClock.h"

#include <QStringList>
#include <gtest/gtest.h>

using namespace brovik;
using namespace brovik::plant;
using namespace brovik::client::relay;

namespace {

// Keeps each status text the board reports and ignores the GUI state calls. The tests compare the
// exact list of messages.
class Report : public RelaisboardReport {
public:
    void StatusMessage(const QString& text) override { statuses.append(text); }
    void SetRelaisGUIState(int, int, int) override {}
    void SetRelaisGUIStateZerobyte() override {}
    QStringList statuses;
};

// Members are built in declaration order, and each one takes the ones above it. The clock comes
// before the plant, the plant before the contacts, and the contacts and report before the board,
// so reordering them would hand over unbuilt objects.
struct Wired {
    VirtualClock clock;
    Plant plant{clock};
    PlantRelays contacts{plant};
    Report report;
    RS232_Relaisboard board{clock, report, &contacts};

    // The actuators that are on, in enum order.
    std::vector<Actuator> on() const {
        std::vector<Actuator> result;
        for (int a = 0; a < ActuatorCount; ++a) {
            if (plant.actuator(Actuator(a))) {
                result.push_back(Actuator(a));
            }
        }
        return result;
    }
};

// Relays 4 and 5 of board 1 switch nothing, so their expected list is empty.
struct RelayCase {
    int relay;
    std::vector<Actuator> on; // board 1: the relay alone
};

class BoardOne : public ::testing::TestWithParam<RelayCase> {};

TEST_P(BoardOne, EachRelaySwitchesItsActuator) {
    const RelayCase c = GetParam();
    Wired w;
    EXPECT_TRUE(w.board.BoardSetRelais(1, c.relay, 1));
    EXPECT_EQ(w.on(), c.on);
    // Exactly one status line per switch, with the relay number filled in.
    EXPECT_EQ(w.report.statuses,
              QStringList{QStringLiteral("Setze Relais %1 auf Board1: 1").arg(c.relay)});
    w.board.BoardSetRelais(1, c.relay, 0);
    EXPECT_TRUE(w.on().empty());
}

INSTANTIATE_TEST_SUITE_P(Wiring, BoardOne,
                         ::testing::Values(RelayCase{1, {Actuator::Heater}},
                                           RelayCase{2, {Actuator::Detergent}},
                                           RelayCase{3, {Actuator::Drain}}, RelayCase{4, {}},
                                           RelayCase{5, {}}, RelayCase{6, {Actuator::MotorStart}},
                                           RelayCase{7, {Actuator::Alarm}},
                                           RelayCase{8, {Actuator::Fan}}));

// first is the odd relay of a pair on board 2; it and first + 1 must both be on for the actuator.
struct PairCase {
    int first;
    Actuator actuator;
};

class BoardTwo : public ::testing::TestWithParam<PairCase> {};

TEST_P(BoardTwo, APairSwitchesWhenBothAreAppliedAndOneAloneDoesNothing) {
    const PairCase c = GetParam();
    Wired w;
    // Dummy calls only stage the contacts; nothing reaches the plant until BoardResumeDummy
    // applies board 2.
    w.board.BoardSetRelaisDummy(2, c.first, 1);
    w.board.BoardSetRelaisDummy(2, c.first + 1, 1);
    EXPECT_TRUE(w.on().empty()); // staged only
    w.board.BoardResumeDummy(2);
    EXPECT_EQ(w.on(), std::vector<Actuator>{c.actuator});
    // Releasing one half of the pair and applying turns the actuator off, although first stays
    // staged on.
    w.board.BoardSetRelaisDummy(2, c.first + 1, 0);
    w.board.BoardResumeDummy(2);
    EXPECT_TRUE(w.on().empty());
    // first is still on from the staging, so setting first + 1 directly completes the pair at
    // once.
    w.board.BoardSetRelais(2, c.first + 1, 1);
    EXPECT_EQ(w.on(), std::vector<Actuator>{c.actuator});
    w.board.BoardZerobyte(1);
    EXPECT_EQ(w.on(), std::vector<Actuator>{c.actuator}); // the other board only
    w.board.BoardZerobyte(2);
    EXPECT_TRUE(w.on().empty());
}

INSTANTIATE_TEST_SUITE_P(Wiring, BoardTwo,
                         ::testing::Values(PairCase{1, Actuator::Circulation},
                                           PairCase{3, Actuator::Regeneration},
                                           PairCase{5, Actuator::Inflow},
                                           PairCase{7, Actuator::DiverterDrive}));

TEST(PlantRelays, TheBoardSwitchesBeforeItsPause) {
    Wired w;
    // The switch is stamped at 1000, and the clock only then moves on by RelaisDelay. So the
    // contact changes before the board's pause, not after it.
    w.clock.advance(1000);
    w.board.BoardSetRelais(1, 1, 1);
    EXPECT_EQ(w.plant.lastChange(Actuator::Heater), 1000);
    EXPECT_EQ(w.clock.now(), 1000 + RelaisDelay);
}

TEST(PlantMCU, ReadsTheMachineAndCommandsItsCounterAndTimer) {
    VirtualClock clock;
    Plant plant(clock);
    PlantMCU mcu(plant);
    mcu.MCUInit();
    EXPECT_TRUE(mcu.MCUDetect());
    EXPECT_EQ(mcu.MCUGetTemp(), Plant::RawFromTemperature(20.0));
    plant.setActuator(Actuator::Inflow, true);
    clock.advance(1000);
    // The valve lets in 0.1 l/s, and the plant's meter gives 136.7 pulses in 10 s. One second is
    // 13.67 pulses, of which 13 whole ones count.
    EXPECT_EQ(mcu.MCUGetIn(), 13);
    mcu.MCUDisableIn();
    clock.advance(1000);
    EXPECT_EQ(mcu.MCUGetIn(), 13);
    // The reset clears the count, but the flow goes on from 27.34 pulses. The next second
    // therefore crosses 14 whole pulses.
    mcu.MCUResetIn();
    mcu.MCUEnableIn();
    clock.advance(1000);
    EXPECT_EQ(mcu.MCUGetIn(), 14); // 41.01 - 27.34 whole pulses

    plant.setActuator(Actuator::DiverterDrive, true);
    clock.advance(300);
    EXPECT_TRUE(mcu.MCUGetWWState());
    // 300 ms of drive reads as 30: the time counts in ten-millisecond units, as the plant's
    // diverter time does.
    EXPECT_EQ(mcu.MCUGetWWTime(), 30);
    mcu.MCUResetWWTime();
    EXPECT_EQ(mcu.MCUGetWWTime(), 0);
    mcu.MCUClose();
}

} // namespace
