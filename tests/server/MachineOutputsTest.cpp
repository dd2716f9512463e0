// Actuator side of the machine model: relay messages on change, the motor
// start-up pulse and the fan run-on, in virtual time.

#include "server/core/MachineOutputs.h"
#include "shared/core/VirtualClock.h"

#include <QStringList>
#include <gtest/gtest.h>

using namespace brovik;
using namespace brovik::server;

namespace {

// Fixture that builds a MachineOutputs on a virtual clock with a callback that records every
// outgoing message, so each test can check both the getters and the exact messages sent. Members
// are initialized in declaration order, so clock and sent exist before m captures them.
class Outputs : public ::testing::Test {
protected:
    // Messages sent since the last call.
    QStringList take() {
        // Copy, then clear, so each call returns only what was sent since the previous call; an
        // empty result proves a step sent nothing.
        QStringList result = sent;
        sent.clear();
        return result;
    }

    VirtualClock clock;
    QStringList sent;
    MachineOutputs m{clock, [this](const QString& message) { sent.append(message); }};
};

using Setter = void (MachineOutputs::*)(quint8);
using Getter = quint8 (MachineOutputs::*)() const;

// One row per output: its setter and getter as member pointers, plus the messages expected for
// switching it on and then off.
struct OutputCase {
    const char* name;
    Setter set;
    Getter get;
    QStringList on;  // from all off
    QStringList off; // right after
};

class OutputAssignment : public Outputs, public ::testing::WithParamInterface<OutputCase> {};

// Every output is switched on twice and off twice. The repeated calls must send nothing, so only a
// change of value produces messages. For Heizung, on sends the fan relay and then relay 1, but off
// sends only relay 1 off, because the fan runs on.
TEST_P(OutputAssignment, OnOffAndRepeatsSendOnlyChanges) {
    const OutputCase& c = GetParam();
    (m.*c.set)(1);
    EXPECT_EQ((m.*c.get)(), 1);
    EXPECT_EQ(take(), c.on);
    (m.*c.set)(1);
    EXPECT_TRUE(take().isEmpty());
    (m.*c.set)(0);
    EXPECT_EQ((m.*c.get)(), 0);
    EXPECT_EQ(take(), c.off);
    (m.*c.set)(0);
    EXPECT_TRUE(take().isEmpty());
}

// Heizung, Reiniger and Ablauf switch the fan on first while it is off, so their on-lists begin
// with this message.
const QStringList FanOn = {"SET_RELAIS;1;8;1"};

// Umwaelzen also raises relay 6, the motor start-up, alongside its pair on board 2 and a
// RESUME_DUMMY. Switching it off sends relay 6 off too, because the pulse is still running when
// the row switches it off straight away.
INSTANTIATE_TEST_SUITE_P(
    Relays, OutputAssignment,
    ::testing::Values(
        OutputCase{"Heizung",
                   &MachineOutputs::SetHeizung,
                   &MachineOutputs::GetHeizung,
                   FanOn + QStringList{"SET_RELAIS;1;1;1"},
                   {"SET_RELAIS;1;1;0"}},
        OutputCase{"Reiniger",
                   &MachineOutputs::SetReiniger,
                   &MachineOutputs::GetReiniger,
                   FanOn + QStringList{"SET_RELAIS;1;2;1"},
                   {"SET_RELAIS;1;2;0"}},
        OutputCase{"Ablauf",
                   &MachineOutputs::SetAblauf,
                   &MachineOutputs::GetAblauf,
                   FanOn + QStringList{"SET_RELAIS;1;3;1"},
                   {"SET_RELAIS;1;3;0"}},
        OutputCase{"Motoranlauf",
                   &MachineOutputs::SetMotoranlauf,
                   &MachineOutputs::GetMotoranlauf,
                   {"SET_RELAIS;1;6;1"},
                   {"SET_RELAIS;1;6;0"}},
        OutputCase{"Alarm",
                   &MachineOutputs::SetAlarm,
                   &MachineOutputs::GetAlarm,
                   {"SET_RELAIS;1;7;1"},
                   {"SET_RELAIS;1;7;0"}},
        OutputCase{"Luefter",
                   &MachineOutputs::SetLuefter,
                   &MachineOutputs::GetLuefter,
                   {"SET_RELAIS;1;8;1"},
                   {"SET_RELAIS;1;8;0"}},
        OutputCase{"Umwaelzen",
                   &MachineOutputs::SetUmwaelzen,
                   &MachineOutputs::GetUmwaelzen,
                   {"SET_RELAIS;1;6;1", "SET_RELAIS_DUMMY;2;1;1", "SET_RELAIS_DUMMY;2;2;1",
                    "RESUME_DUMMY;2"},
                   {"SET_RELAIS;1;6;0", "SET_RELAIS_DUMMY;2;1;0", "SET_RELAIS_DUMMY;2;2;0",
                    "RESUME_DUMMY;2"}},
        OutputCase{"Regenerieren",
                   &MachineOutputs::SetRegenerieren,
                   &MachineOutputs::GetRegenerieren,
                   {"SET_RELAIS_DUMMY;2;3;1", "SET_RELAIS_DUMMY;2;4;1", "RESUME_DUMMY;2"},
                   {"SET_RELAIS_DUMMY;2;3;0", "SET_RELAIS_DUMMY;2;4;0", "RESUME_DUMMY;2"}},
        OutputCase{"Zulauf",
                   &MachineOutputs::SetZulauf,
                   &MachineOutputs::GetZulauf,
                   {"SET_RELAIS_DUMMY;2;5;1", "SET_RELAIS_DUMMY;2;6;1", "RESUME_DUMMY;2"},
                   {"SET_RELAIS_DUMMY;2;5;0", "SET_RELAIS_DUMMY;2;6;0", "RESUME_DUMMY;2"}},
        OutputCase{"Wasserweiche",
                   &MachineOutputs::SetWasserweiche,
                   &MachineOutputs::GetWasserweiche,
                   {"SET_RELAIS_DUMMY;2;7;1", "SET_RELAIS_DUMMY;2;8;1", "RESUME_DUMMY;2"},
                   {"SET_RELAIS_DUMMY;2;7;0", "SET_RELAIS_DUMMY;2;8;0", "RESUME_DUMMY;2"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Only exactly 1 is sent as on, while the getter still returns the stored 2.
TEST_F(Outputs, AnyValueOtherThanOneIsSentAsOff) {
    m.SetAlarm(2);
    EXPECT_EQ(m.GetAlarm(), 2);
    EXPECT_EQ(take(), QStringList({"SET_RELAIS;1;7;0"}));
}

// The fan is already on from the heater, so Ablauf sends only its own relay.
TEST_F(Outputs, FanAlreadyOnSendsOnlyTheOutput) {
    m.SetHeizung(1);
    take();
    m.SetAblauf(1);
    EXPECT_EQ(take(), QStringList({"SET_RELAIS;1;3;1"}));
}

// Switching the heater off starts a 60,000 ms run-on. At 59,999 ms the fan is still on and nothing
// has been sent. At 60,000 ms the fan relay goes off and the timer is disabled, so later time
// sends nothing.
TEST_F(Outputs, HeaterOffLeavesTheFanRunningForSixtySeconds) {
    m.SetHeizung(1);
    m.SetHeizung(0);
    take();
    clock.advanceTo(59'999);
    EXPECT_EQ(m.GetLuefter(), 1);
    EXPECT_TRUE(take().isEmpty());
    clock.advanceTo(60'000);
    EXPECT_EQ(take(), QStringList({"SET_RELAIS;1;8;0"}));
    EXPECT_FALSE(m.MachineLuefterNachlaufTimer.enabled());
    clock.advanceTo(200'000);
    EXPECT_TRUE(take().isEmpty());
}

// The run-on started at 0 s keeps its deadline. The second switch-off at 50 s does not restart it,
// so the fan still stops at 60,000 ms.
TEST_F(Outputs, ASecondSwitchOffDoesNotRestartTheRunOn) {
    m.SetHeizung(1);
    m.SetHeizung(0); // 0 s: run-on starts
    clock.advanceTo(30'000);
    m.SetHeizung(1);
    clock.advanceTo(50'000);
    m.SetHeizung(0);
    take();
    clock.advanceTo(59'999);
    EXPECT_EQ(m.GetLuefter(), 1);
    clock.advanceTo(60'000); // 10 s after the last switch-off
    EXPECT_EQ(take(), QStringList({"SET_RELAIS;1;8;0"}));
}

// The run-on expires at 60 s while the heater still needs the fan. The fan stays on, nothing is
// sent, and the timer stops. The heater's own switch-off at 70 s then starts a fresh 60 s run-on,
// which ends at 130,000 ms.
TEST_F(Outputs, RunOnEndsWithTheFanOnWhileAnotherOutputNeedsIt) {
    m.SetHeizung(1);
    m.SetReiniger(1);
    m.SetReiniger(0); // run-on starts, heater still on
    take();
    clock.advanceTo(60'000);
    EXPECT_TRUE(take().isEmpty());
    EXPECT_EQ(m.GetLuefter(), 1);
    EXPECT_FALSE(m.MachineLuefterNachlaufTimer.enabled());

    clock.advanceTo(70'000);
    m.SetHeizung(0);
    take();
    clock.advanceTo(129'999);
    EXPECT_EQ(m.GetLuefter(), 1);
    clock.advanceTo(130'000);
    EXPECT_EQ(take(), QStringList({"SET_RELAIS;1;8;0"}));
}

// Switching circulation on raises Motoranlauf for 2000 ms, and only relay 6 off is sent at 2,000
// ms. Switching off after the pulse sends no relay-6 message, since it is already off. Switching
// on again at 10 s gives a new pulse that ends at 12,000 ms.
TEST_F(Outputs, CirculationGivesTheMotorATwoSecondPulse) {
    m.SetUmwaelzen(1);
    take();
    clock.advanceTo(1'999);
    EXPECT_EQ(m.GetMotoranlauf(), 1);
    clock.advanceTo(2'000);
    EXPECT_EQ(take(), QStringList({"SET_RELAIS;1;6;0"}));
    EXPECT_FALSE(m.MachineAnlaufTimer.enabled());
    clock.advanceTo(10'000);
    EXPECT_TRUE(take().isEmpty());

    // Off and on again: a new pulse of its own.
    m.SetUmwaelzen(0);
    EXPECT_EQ(take(),
              QStringList({"SET_RELAIS_DUMMY;2;1;0", "SET_RELAIS_DUMMY;2;2;0", "RESUME_DUMMY;2"}));
    m.SetUmwaelzen(1);
    const QStringList on = take();
    ASSERT_FALSE(on.isEmpty());
    EXPECT_EQ(on.first(), "SET_RELAIS;1;6;1");
    clock.advanceTo(12'000);
    EXPECT_EQ(take(), QStringList({"SET_RELAIS;1;6;0"}));
}

// Switching off 1 s into the pulse sends relay 6 off first and stops the timer, so nothing follows
// at 5 s.
TEST_F(Outputs, SwitchingCirculationOffCancelsARunningPulse) {
    m.SetUmwaelzen(1);
    clock.advanceTo(1'000);
    take();
    m.SetUmwaelzen(0);
    EXPECT_EQ(take(), QStringList({"SET_RELAIS;1;6;0", "SET_RELAIS_DUMMY;2;1;0",
                                   "SET_RELAIS_DUMMY;2;2;0", "RESUME_DUMMY;2"}));
    clock.advanceTo(5'000);
    EXPECT_TRUE(take().isEmpty());
    EXPECT_FALSE(m.MachineAnlaufTimer.enabled());

    // On again at 1.5 s into a pulse restarts it: the full 2000 ms count.
    m.SetUmwaelzen(1);
    // The pulse started at 5 s is cut by the off at 6.5 s, and the on that follows restarts it. It
    // therefore ends at 8,500 ms, not 7,000 ms.
    clock.advanceTo(6'500);
    m.SetUmwaelzen(0);
    m.SetUmwaelzen(1);
    take();
    clock.advanceTo(8'499);
    EXPECT_EQ(m.GetMotoranlauf(), 1);
    clock.advanceTo(8'500);
    EXPECT_EQ(take(), QStringList({"SET_RELAIS;1;6;0"}));
}

// AlleRelaisAus sends one ZEROBYTE per board and zeroes every state without applying the fan or
// motor rules. The pending run-on and pulse timers later find nothing to send.
TEST_F(Outputs, AllRelaysOffClearsEveryStateWithoutInterlocks) {
    m.SetHeizung(1);
    m.SetUmwaelzen(1);
    m.SetZulauf(1);
    m.SetHeizung(0); // fan runs on
    take();
    m.AlleRelaisAus();
    EXPECT_EQ(take(), QStringList({"ZEROBYTE;1", "ZEROBYTE;2"}));
    for (Getter get :
         {&MachineOutputs::GetHeizung, &MachineOutputs::GetLuefter, &MachineOutputs::GetUmwaelzen,
          &MachineOutputs::GetMotoranlauf, &MachineOutputs::GetZulauf}) {
        EXPECT_EQ((m.*get)(), 0);
    }
    // Both interlock timers fire later and find nothing to do.
    clock.advanceTo(100'000);
    EXPECT_TRUE(take().isEmpty());

    // Unlike the setters, a second call with nothing left on still sends both messages.
    m.AlleRelaisAus(); // no change test
    EXPECT_EQ(take(), QStringList({"ZEROBYTE;1", "ZEROBYTE;2"}));
}

} // namespace
