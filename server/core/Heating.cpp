/*
 * Runs the set-point heating loop on one timer: HeizenStart checks the set-point, presets the
 * hysteresis counters and starts the timer; each tick checks over-temperature, updates the reached
 * or lost counter, then drives heater and pump or, while holding, hands the step back. HeizenStop
 * switches the loop off.
 */
#include "server/core/Heating.h"

#include "server/core/ServerConstants.h"
#include "shared/core/Convert.h"

#include <cmath>

namespace brovik::server {

QString OverTemperatureTip() {
    return QStringLiteral("Maschine über Maximaltemperatur %1 °C").arg(MaxTemperatur);
}

Heating::Heating(ProcessEnv& env)
    : HeizenTimer(env.clock, [this]() { HeizenTimerTimer(); }), env_(env) {
    env_.AddProcessTimer(HeizenTimer);
}

void Heating::HeizenStart(bool umwaelzen, bool programmWeiter, double sollwert) {
    if (!std::isfinite(sollwert)) {
        // Refused like a set-point that does not convert: nothing starts.
        env_.output.ShowError(FloatConvertError(QString::number(sollwert)).text());
        return;
    }
    HeizenSollwert_ = sollwert;
    HeizenUmwaelzen_ = umwaelzen;
    HeizenProgrammWeiter_ = programmWeiter;
    // The set-point and flags are already stored when this refusal returns; the timer and outputs
    // are left as they were.
    if (ReachesLimit(sollwert, MaxTemperatur)) {
        env_.LatchFault(QStringLiteral("Kann nicht über maximale Maschinentemperatur heizen"));
        return;
    }
    // The presets make the first crossing act on the very next tick.
    if (env_.machine.GetTemperatur() >= sollwert) {
        SollwertErreicht_ = true;
        UnterSollZaehler_ = LostTicks;
        UeberSollZaehler_ = 0;
    } else {
        SollwertErreicht_ = false;
        UnterSollZaehler_ = 0;
        // Example: starting at 40 °C for 60 °C, UeberSollZaehler_ is 140, so the first tick at 60
        // °C raises it to 141 and counts the set-point reached.
        UeberSollZaehler_ = ReachedTicks;
    }
    env_.SetMCUUpdateInterval(MCUIntervalHeizen);
    HeizenTimer.setInterval(MCUIntervalHeizen);
    HeizenTimer.setEnabled(true);
    env_.machine.SetUmwaelzen(HeizenUmwaelzen_);
}

void Heating::HeizenStop() {
    env_.SetMCUUpdateInterval(MCUIntervalNormal);
    HeizenTimer.setEnabled(false);
    SollwertErreicht_ = true;
    // Circulation is left as the last start asked before that choice is cleared.
    env_.machine.SetUmwaelzen(HeizenUmwaelzen_);
    env_.machine.SetHeizung(0);
    HeizenUmwaelzen_ = false;
    UnterSollZaehler_ = 0;
    UeberSollZaehler_ = 0;
}

void Heating::HeizenTimerTimer() {
    Machine& machine = env_.machine;
    // In test mode the current temperature becomes the set-point and counts as reached, so each
    // tick goes straight to holding.
    if (env_.testMode) {
        SollwertErreicht_ = true;
        HeizenSollwert_ = machine.GetTemperatur();
    }
    const double t = machine.GetTemperatur();
    if (ReachesLimit(t, MaxTemperatur)) {
        // A fault is not a success: the heater goes off now and the wash
        // program is not handed the step.
        SollwertErreicht_ = true;
        HeizenTimer.setEnabled(false);
        env_.LatchFault(OverTemperatureTip());
        machine.SetHeizung(0);
        return;
    }
    if (t >= HeizenSollwert_) {
        if (!SollwertErreicht_) {
            ++UeberSollZaehler_;
            UnterSollZaehler_ = 0;
            if (UeberSollZaehler_ >= ReachedTicks) {
                env_.AddTipEntry(QStringLiteral("Solltemperatur %1°C erreicht")
                                     .arg(FormatShort(HeizenSollwert_)));
                SollwertErreicht_ = true;
                machine.SetUmwaelzen(HeizenUmwaelzen_);
                // Reaching the set-point switches the heater off and circulation back to the
                // start's choice; resetting the under-count means a later loss needs 120 ticks
                // below.
                machine.SetHeizung(0);
                UnterSollZaehler_ = 0;
            }
        }
    } else if (SollwertErreicht_) {
        ++UnterSollZaehler_;
        UeberSollZaehler_ = 0;
        if (UnterSollZaehler_ >= LostTicks) {
            env_.AddTipEntry(QStringLiteral("Unter Solltemperatur"));
            SollwertErreicht_ = false;
            // Resetting the over-count means regaining the set-point needs 140 ticks at or above
            // it.
            UeberSollZaehler_ = 0;
        }
    }
    // While not reached, pump and heater are set on every tick.
    if (!SollwertErreicht_) {
        machine.SetUmwaelzen(1);
        machine.SetHeizung(1);
    } else if (HeizenProgrammWeiter_) {
        env_.HandBack();
    }
}

} // namespace brovik::server
