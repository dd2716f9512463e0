/*
 * Drives the machine's ten outputs through relay messages. Every setter goes through set, which
 * skips an unchanged value and a zero for the held drain pump or alarm, runs the output's
 * interlock, sends the relay message, stores the new state and reports drain and inflow changes to
 * the subclass. Heater, cleaner and drain switch the fan on, and their switch-off starts its
 * run-on timer. The circulation pump starts or stops the start-up pulse relay. The two timers end
 * the pulse and the run-on.
 */
#include "server/core/MachineOutputs.h"

namespace brovik::server {

namespace {

enum class Interlock { None, Fan, Motor };

// Board 1 outputs drive one relay; board 2 outputs drive a pair that is
// staged and then applied together.
struct Assignment {
    int board;
    int relay;
    int secondRelay; // 0: a single relay
    Interlock interlock;
};

// Indexed by the Output enum, so the rows must stay in its order; the static_assert checks only
// the count.
constexpr Assignment Assignments[] = {
    {1, 1, 0, Interlock::Fan},   // Heizung
    {1, 2, 0, Interlock::Fan},   // Reiniger
    {1, 3, 0, Interlock::Fan},   // Ablauf
    {1, 6, 0, Interlock::None},  // Motoranlauf
    {1, 7, 0, Interlock::None},  // Alarm
    {1, 8, 0, Interlock::None},  // Luefter
    {2, 1, 2, Interlock::Motor}, // Umwaelzen
    {2, 3, 4, Interlock::None},  // Regenerieren
    {2, 5, 6, Interlock::None},  // Zulauf
    {2, 7, 8, Interlock::None},  // Wasserweiche
};

} // namespace

MachineOutputs::MachineOutputs(Clock& clock, Send sendREL)
    : MachineAnlaufTimer(clock, [this]() { MachineAnlaufTimerTimer(); }),
      MachineLuefterNachlaufTimer(clock, [this]() { MachineLuefterNachlaufTimerTimer(); }),
      sendREL_(std::move(sendREL)) {
    static_assert(std::size(Assignments) == OutputCount);
}

void MachineOutputs::set(Output output, quint8 value) {
    if (state_[output] == value ||
        (ablaufAlarmHalten_ && value == 0 && (output == Ablauf || output == Alarm))) {
        return;
    }
    // The interlock runs before this output's own message goes out, so the fan or the start-up
    // relay is switched first.
    const Assignment& a = Assignments[output];
    switch (a.interlock) {
    case Interlock::Fan:
        LuefterNachlauf(value);
        break;
    case Interlock::Motor:
        StartMotoranlauf(value);
        break;
    case Interlock::None:
        break;
    }
    send(output, value);
    // Stored only after sending, so the interlock's own set calls see this output still in its old
    // state.
    state_[output] = value;
    if (output == Ablauf) {
        ablaufChanged(value != 0);
    } else if (output == Zulauf) {
        zulaufChanged(value != 0);
    }
}

void MachineOutputs::send(Output output, quint8 value) {
    const Assignment& a = Assignments[output];
    const QString v = value == 1 ? QStringLiteral("1") : QStringLiteral("0");
    if (a.secondRelay == 0) {
        sendREL_(QStringLiteral("SET_RELAIS;%1;%2;").arg(a.board).arg(a.relay) + v);
    } else {
        // A board 2 output stages both relays of its pair and then applies them in one step. For
        // example, Zulauf on stages board 2 relays 5 and 6, then sends RESUME_DUMMY;2.
        sendREL_(QStringLiteral("SET_RELAIS_DUMMY;%1;%2;").arg(a.board).arg(a.relay) + v);
        sendREL_(QStringLiteral("SET_RELAIS_DUMMY;%1;%2;").arg(a.board).arg(a.secondRelay) + v);
        sendREL_(QStringLiteral("RESUME_DUMMY;%1").arg(a.board));
    }
}

void MachineOutputs::RepeatZulauf() { send(Zulauf, state_[Zulauf]); }

void MachineOutputs::SendAll() {
    if (state_[Umwaelzen] != 0) {
        // A pump that stands needs its start-up pulse; the start-up relay
        // comes before the pump in the assignment.
        MachineAnlaufTimer.setEnabled(false);
        MachineAnlaufTimer.setInterval(MotoranlaufDauer);
        MachineAnlaufTimer.setEnabled(true);
        // Written directly rather than through set, so no interlock runs. The loop below sends it
        // as 1 because Motoranlauf comes before Umwaelzen.
        state_[Motoranlauf] = 1;
    }
    for (int output = 0; output < OutputCount; ++output) {
        send(static_cast<Output>(output), state_[output]);
    }
}

void MachineOutputs::AlleRelaisAus() {
    sendREL_(QStringLiteral("ZEROBYTE;1"));
    sendREL_(QStringLiteral("ZEROBYTE;2"));
    const bool ablauf = state_[Ablauf] != 0;
    const bool zulauf = state_[Zulauf] != 0;
    // Bypasses set, so no interlock runs; only the drain and inflow changes are reported.
    state_.fill(0);
    if (ablauf) {
        ablaufChanged(false);
    }
    if (zulauf) {
        zulaufChanged(false);
    }
    if (ablaufAlarmHalten_) {
        // The states are now 0, so these pass set's change check and are sent again, and the drain
        // switches the fan on.
        SetAblauf(1);
        SetAlarm(1);
    }
}

void MachineOutputs::AblaufAlarmHalten(bool halten) {
    ablaufAlarmHalten_ = halten;
    if (halten) {
        SetAblauf(1);
        SetAlarm(1);
    }
}

void MachineOutputs::StartMotoranlauf(quint8 value) {
    MachineAnlaufTimer.setInterval(MotoranlaufDauer);
    MachineAnlaufTimer.setEnabled(value != 0);
    SetMotoranlauf(value);
}

void MachineOutputs::LuefterNachlauf(quint8 value) {
    if (value != 0) {
        SetLuefter(1);
        return;
    }
    // A run-on that already counts is not restarted (same interval, already
    // enabled).
    MachineLuefterNachlaufTimer.setInterval(LuefterNachlaufDauer);
    MachineLuefterNachlaufTimer.setEnabled(true);
}

void MachineOutputs::MachineAnlaufTimerTimer() {
    MachineAnlaufTimer.setEnabled(false);
    SetMotoranlauf(0);
}

void MachineOutputs::MachineLuefterNachlaufTimerTimer() {
    // If a fan-interlocked output is back on, the fan keeps running; the timer stops either way.
    if (GetAblauf() == 0 && GetReiniger() == 0 && GetHeizung() == 0) {
        SetLuefter(0);
    }
    MachineLuefterNachlaufTimer.setEnabled(false);
}

} // namespace brovik::server
