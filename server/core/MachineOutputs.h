#pragma once

// Actuator side of the machine model: the ten outputs as last commanded, the
// relay each drives, and the two interlocks (motor start-up pulse, fan
// run-on). A change leaves as relay messages; an unchanged value sends
// nothing.

#include "shared/core/Clock.h"

#include <QString>
#include <QtGlobal>
#include <array>
#include <functional>

namespace brovik::server {

class MachineOutputs {
public:
    using Send = std::function<void(const QString& message)>;

    static constexpr int MotoranlaufDauer = 2000;      // ms
    static constexpr int LuefterNachlaufDauer = 60000; // ms

    // sendREL: the relay link's write routine.
    MachineOutputs(Clock& clock, Send sendREL);
    virtual ~MachineOutputs() = default;

    void SetHeizung(quint8 value) { set(Heizung, value); }
    void SetReiniger(quint8 value) { set(Reiniger, value); }
    void SetAblauf(quint8 value) { set(Ablauf, value); }
    void SetMotoranlauf(quint8 value) { set(Motoranlauf, value); }
    void SetAlarm(quint8 value) { set(Alarm, value); }
    void SetLuefter(quint8 value) { set(Luefter, value); }
    void SetUmwaelzen(quint8 value) { set(Umwaelzen, value); }
    void SetRegenerieren(quint8 value) { set(Regenerieren, value); }
    void SetZulauf(quint8 value) { set(Zulauf, value); }
    void SetWasserweiche(quint8 value) { set(Wasserweiche, value); }

    quint8 GetHeizung() const { return state_[Heizung]; }
    quint8 GetReiniger() const { return state_[Reiniger]; }
    quint8 GetAblauf() const { return state_[Ablauf]; }
    quint8 GetMotoranlauf() const { return state_[Motoranlauf]; }
    quint8 GetAlarm() const { return state_[Alarm]; }
    quint8 GetLuefter() const { return state_[Luefter]; }
    quint8 GetUmwaelzen() const { return state_[Umwaelzen]; }
    quint8 GetRegenerieren() const { return state_[Regenerieren]; }
    quint8 GetZulauf() const { return state_[Zulauf]; }
    quint8 GetWasserweiche() const { return state_[Wasserweiche]; }

    // Every relay of both boards off, every state 0 but what is held on; no
    // interlock runs.
    void AlleRelaisAus();
    // Drain pump and alarm held on (against a flood): no switching off, by
    // a function's end, the panel or a reset, until let go.
    void AblaufAlarmHalten(bool halten);
    bool AblaufAlarmGehalten() const { return ablaufAlarmHalten_; }
    // The inflow valve's relays are sent their state once more, changed or
    // not (a relay that did not follow the first time may yet).
    void RepeatZulauf();
    // Every output is sent its state, changed or not, in the order of the
    // assignment (a relay client started anew has every relay off). A
    // circulation pump that is on gets its start-up pulse again, first.
    void SendAll();

    // Interlocks, run by the setters.
    void StartMotoranlauf(quint8 value);
    void LuefterNachlauf(quint8 value);

    void MachineAnlaufTimerTimer();
    void MachineLuefterNachlaufTimerTimer();

    Timer MachineAnlaufTimer;
    Timer MachineLuefterNachlaufTimer;

protected:
    // The drain pump's commanded state changed.
    virtual void ablaufChanged(bool) {}
    virtual void zulaufChanged(bool) {}

private:
    enum Output {
        Heizung,
        Reiniger,
        Ablauf,
        Motoranlauf,
        Alarm,
        Luefter,
        Umwaelzen,
        Regenerieren,
        Zulauf,
        Wasserweiche,
        OutputCount
    };

    void set(Output output, quint8 value);
    void send(Output output, quint8 value);

    Send sendREL_;
    std::array<quint8, OutputCount> state_{};
    bool ablaufAlarmHalten_ = false;
};

} // namespace brovik::server
