// The inflow watch: water that nobody commanded, seen on the meter's total,
// and the drain pump that works against it through stops and resets.

#include "server/core/ManualPanel.h"
#include "server/core/Zulaufwache.h"
#include "tests/server/FakeMachine.h"

#include <gtest/gtest.h>

using namespace brovik;
using namespace brovik::server;
using namespace brovik::server::test;

namespace {

// "Bereit" at 4 s; the watch runs from then on.
class Watched : public FakeMachine {
public:
    Watched() : FakeMachine(false, true) { startAt(5000); }
    bool ok() { return server.latch().SystemOK(); }
    bool drain() const { return relay(1, 3); }
    bool alarm() const { return relay(1, 7); }
    // Runs until pred holds or the bound has passed; the time it took.
    qint64 runUntil(const std::function<bool()>& pred, qint64 bound) {
        const qint64 start = clock.now();
        while (!pred() && clock.now() - start < bound) {
            clock.advance(125);
        }
        return clock.now() - start;
    }
};

TEST(Zulaufwache, WaterNobodyCommandedIsAFaultAndTheDrainWorksAgainstIt) {
    Watched f;
    f.leakPulsesPerTick = 2; // about 0.12 l/s: a valve stuck open
    const qint64 found = f.runUntil([&f]() { return !f.ok(); }, 60000);
    // 0.2 l take 1.75 s; the total comes every 2 s, the watch ticks every 0.5 s.
    EXPECT_LE(found, 4500);
    EXPECT_EQ(f.view.tips.filter(ZulaufSchliesstNichtTip()).size(), 1);
    EXPECT_TRUE(f.server.functions().zulaufwache.Flutet());
    EXPECT_TRUE(f.drain());
    EXPECT_TRUE(f.alarm());
    // The valve's "off" went out once more, though the model had it off.
    EXPECT_EQ(f.takeMessages().filter("SET_RELAIS_DUMMY;2;5;0").size(), 1);

    // The fault reaction switches everything off: the drain goes on again.
    f.runTo(f.clock.now() - f.t0 + 3000);
    ASSERT_FALSE(f.view.status.isEmpty());
    EXPECT_EQ(f.view.status.last(), "Fehler in der Steuerung! Bitte beheben und neu starten");
    EXPECT_TRUE(f.drain());
    EXPECT_TRUE(f.alarm());
    EXPECT_FALSE(f.relay(1, 1)); // heater
    EXPECT_FALSE(f.relay(2, 1)); // circulation
    EXPECT_FALSE(f.relay(2, 5)); // inflow valve

    // Neither the emergency stop nor a stop ends the drain while water comes.
    f.server.Click(Control::EStopButton);
    EXPECT_TRUE(f.drain());
    f.server.Click(Control::ProgrammStop);
    EXPECT_TRUE(f.drain());
    // A reset while water still comes: the fault again.
    f.server.Click(Control::ResetButton);
    EXPECT_TRUE(f.ok());
    EXPECT_TRUE(f.drain());
    const qint64 again = f.runUntil([&f]() { return !f.ok(); }, 60000);
    EXPECT_LE(again, 4500);
    EXPECT_EQ(f.view.tips.filter(ZulaufSchliesstNichtTip()).size(), 2);

    // The water stops: the drain runs on for a minute, then stops, and says so.
    f.leakPulsesPerTick = 0;
    const qint64 stopped = f.runUntil([&f]() { return !f.drain(); }, 600000);
    EXPECT_GE(stopped, Zulaufwache::AbpumpenNachlauf);
    EXPECT_LE(stopped, Zulaufwache::AbpumpenNachlauf + 3000);
    EXPECT_FALSE(f.alarm());
    ASSERT_FALSE(f.view.tips.isEmpty());
    EXPECT_EQ(f.view.tips.last(), "Kein Wasser mehr ohne Befehl, Abpumpen beendet");
    EXPECT_FALSE(f.server.functions().zulaufwache.Flutet());
    // The water that came is no news: no fault without new water.
    f.runTo(f.clock.now() - f.t0 + 5 * 60000);
    EXPECT_EQ(f.view.tips.filter(ZulaufSchliesstNichtTip()).size(), 2);
    EXPECT_FALSE(f.drain());
}

// Once water came that nobody commanded, the drain stops only after a
// minute of fresh totals from a healthy sensor client that show no more.
// While the total cannot be read, the water cannot be seen to stop: the
// drain and the alarm go on, and the operator is told once.
struct Blindness {
    const char* name;
    std::function<void(Watched&)> blind;
    std::function<void(Watched&)> sees; // null: never again
};

class BlindMeter : public ::testing::TestWithParam<Blindness> {};

TEST_P(BlindMeter, KeepsTheDrainRunningUntilFreshTotalsShowNoWater) {
    const Blindness& c = GetParam();
    Watched f;
    f.leakPulsesPerTick = 2;
    f.runUntil([&f]() { return f.server.functions().zulaufwache.Flutet(); }, 60000);
    ASSERT_TRUE(f.server.functions().zulaufwache.Flutet());
    f.leakPulsesPerTick = 0; // the meter shows no more; whether the valve closed, nobody knows
    c.blind(f);
    f.runTo(f.clock.now() - f.t0 + 3 * Zulaufwache::AbpumpenNachlauf);
    EXPECT_TRUE(f.drain());
    EXPECT_TRUE(f.alarm());
    EXPECT_EQ(f.view.tips.filter(ZulaufUnbeobachtetTip()).size(), 1);
    EXPECT_FALSE(f.view.tips.contains("Kein Wasser mehr ohne Befehl, Abpumpen beendet"));
    if (!c.sees) {
        return;
    }
    c.sees(f);
    const qint64 stopped = f.runUntil([&f]() { return !f.drain(); }, 600000);
    EXPECT_GE(stopped, Zulaufwache::AbpumpenNachlauf);
    // The check finds the client again within two ticks (4 s, each held
    // back by the fault reaction's pause), its next total follows with the
    // poll (2 s), the watch ticks every 0.5 s.
    EXPECT_LE(stopped, Zulaufwache::AbpumpenNachlauf + 4000 + 2 * 500 + 2000 + 1000);
    EXPECT_FALSE(f.alarm());
    ASSERT_FALSE(f.view.tips.isEmpty());
    EXPECT_EQ(f.view.tips.last(), "Kein Wasser mehr ohne Befehl, Abpumpen beendet");
}

INSTANTIATE_TEST_SUITE_P(
    Zulaufwache, BlindMeter,
    ::testing::Values(
        // The MCU unplugged: the client keeps its last values and fails its
        // check.
        Blindness{"CheckError",
                  [](Watched& f) {
                      f.loseWord = "CHECK";
                      f.loseReplies = 1 << 30;
                      f.loseAs = "CHECK;ERROR";
                  },
                  [](Watched& f) { f.loseReplies = 0; }},
        Blindness{"Silent",
                  [](Watched& f) {
                      f.answerQueries = false;
                      f.loseWord = "CHECK";
                      f.loseReplies = 1 << 30;
                  },
                  [](Watched& f) {
                      f.answerQueries = true;
                      f.loseReplies = 0;
                  }},
        // Gone, and nothing starts it again (given up).
        Blindness{"Gone",
                  [](Watched& f) {
                      f.mcu->port.close();
                      f.clock.runDue();
                  },
                  nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// While water comes that nobody commands, nothing switches the drain off:
// not the panel's toggle (which says why), not a pump-out that ends.
TEST(Zulaufwache, NothingSwitchesTheDrainOffWhileWaterComes) {
    Watched f;
    f.leakPulsesPerTick = 2;
    f.runUntil([&f]() { return f.server.functions().zulaufwache.Flutet(); }, 60000);
    f.runTo(f.clock.now() - f.t0 + 3000); // the fault reaction released the panel
    ASSERT_TRUE(f.drain());
    f.view.tips.clear();
    f.server.Click(Control::Man2Ablauf);
    EXPECT_EQ(f.view.tips, QStringList{AblaufBleibtAnTip()});
    f.server.Click(Control::ManAbpumpen);
    f.runTo(f.clock.now() - f.t0 + Befuellung::AbpumpDauer + 1000);
    f.take();
    for (int i = 0; i < 100; ++i) {
        f.clock.advance(10);
        ASSERT_TRUE(f.drain()) << f.clock.now();
    }
    EXPECT_TRUE(f.takeMessages().filter("SET_RELAIS;1;3;0").isEmpty());
}

TEST(Zulaufwache, AFillsWaterAndTheMetersOverrunAreNoFault) {
    Watched f;
    f.flowPulsesPerTick = 4;
    f.server.functions().befuellung.Fuellen(1.0, Uebergabe::Keine);
    f.runUntil([&f]() { return !f.server.functions().befuellung.FuellenTimer.enabled(); }, 60000);
    ASSERT_TRUE(f.ok());
    // The meter turns on for a quarter second after the valve closed: 20 pulses.
    f.leakPulsesPerTick = 10;
    f.clock.advance(250);
    f.leakPulsesPerTick = 0;
    f.clock.advance(120000);
    EXPECT_TRUE(f.ok());
    EXPECT_FALSE(f.drain());
    EXPECT_FALSE(f.server.functions().zulaufwache.Flutet());
}

TEST(Zulaufwache, WaterLetInByHandIsCommanded) {
    Watched f;
    f.server.Click(Control::ManFreigabe);
    f.flowPulsesPerTick = 2;
    f.server.Click(Control::Man2Zulauf); // the valve open by hand
    f.clock.advance(30000);
    f.server.Click(Control::Man2Zulauf);
    f.clock.advance(30000);
    EXPECT_TRUE(f.ok());
    EXPECT_FALSE(f.drain());
}

} // namespace
