/*
 * Runs the fill and the pump-out on two timers. Fuellen checks the amount, resets the inlet
 * counter and starts the fill timer; each fill tick checks the target amount, the maximum level
 * and the inflow, keeps the valve open or ends the fill. Ausleeren runs the drain pump for one
 * timer interval. Either may hand the step back.
 */
#include "server/core/Filling.h"

#include "server/core/ServerConstants.h"
#include "shared/core/Convert.h"

#include <cmath>

namespace brovik::server {

namespace {

// Pulses counted since the last flow check, in 32-bit two's complement so
// that every pair of readings is defined.
qint32 PulsesSince(qint32 now, qint32 before) {
    // Subtracting as unsigned avoids signed overflow across a counter wrap: now INT_MIN and before
    // INT_MAX give 1.
    return static_cast<qint32>(static_cast<quint32>(now) - static_cast<quint32>(before));
}

} // namespace

Filling::Filling(ProcessEnv& env)
    : FuellenTimer(env.clock, [this]() { FuellenTimerTimer(); }),
      AusleerenTimer(env.clock, [this]() { AusleerenTimerTimer(); }), env_(env) {
    env_.AddProcessTimer(FuellenTimer);
    env_.AddProcessTimer(AusleerenTimer);
    // The fill asks for its fast polling interval only while its timer runs, and asks for none
    // otherwise.
    env_.AddMCUIntervalNeed(
        [this]() { return FuellenTimer.enabled() ? MCUIntervalFuellen : 0; });
}

void Filling::Fuellen(bool programmWeiter, double liter) {
    if (!std::isfinite(liter)) {
        // Refused like an amount that does not convert: nothing starts.
        env_.output.ShowError(FloatConvertError(QString::number(liter)).text());
        return;
    }
    FuellenSollmenge_ = liter;
    FuellenProgrammWeiter_ = programmWeiter;
    FuellenPruefZaehler_ = 0;
    // Zero is the baseline the first flow check compares GetInRaw against.
    FuellenLetzterZaehlerstand_ = 0;
    env_.machine.ResetIn();
    env_.clock.pause(250);
    env_.SetMCUUpdateInterval(MCUIntervalFuellen);
    env_.clock.pause(500);
    env_.machine.EnableIn();
    FuellenTimer.setInterval(MCUIntervalFuellen);
    FuellenTimer.setEnabled(true);
}

void Filling::FuellenTimerTimer() {
    Machine& machine = env_.machine;
    // In test mode every tick ends the fill, and the flow check below is skipped.
    bool done = env_.testMode;
    bool fault = false;
    if (machine.GetZulaufLiter() >= FuellenSollmenge_) {
        done = true;
        env_.AddTipEntry(
            QStringLiteral("Fuellmenge %1l erreicht").arg(FormatShort(FuellenSollmenge_)));
    }
    if (ReachesLimit(machine.GetFuellstand(), MaxFuellstand)) {
        done = true;
        fault = true;
        env_.LatchFault(
            QStringLiteral("Maximaler Füllstand von %1l erreicht").arg(FormatShort(MaxFuellstand)));
    }
    // The counter is read only every FlowCheckTicks ticks; one pulse or none in that window counts
    // as no inflow.
    if (!env_.testMode && ++FuellenPruefZaehler_ >= FlowCheckTicks) {
        FuellenPruefZaehler_ = 0;
        const qint32 counter = machine.GetInRaw();
        if (PulsesSince(counter, FuellenLetzterZaehlerstand_) <= 1) {
            done = true;
            fault = true;
            env_.LatchFault(QStringLiteral("Füllmenge in Zeitrahmen zu klein, Wasserhahn offen?"));
        }
        FuellenLetzterZaehlerstand_ = counter;
    }
    if (!done) {
        // The inlet valve is set on again on every tick that does not end the fill.
        machine.SetZulauf(1);
        return;
    }
    machine.DisableIn();
    machine.SetZulauf(0);
    // Disabled before the interval is recomputed, so the fill's own need from the constructor then
    // returns 0.
    FuellenTimer.setEnabled(false);
    // Back to what the other functions still need (heating under way).
    env_.SetMCUUpdateInterval(env_.WantedMCUInterval());
    // A fill that failed does not hand the next step its machine.
    if (FuellenProgrammWeiter_ && !fault) {
        env_.HandBack();
    }
}

void Filling::Ausleeren(int dauer, bool programmWeiter) {
    AusleerenProgrammWeiter_ = programmWeiter;
    // A duration of 0 selects DefaultPumpOutTime.
    AusleerenTimer.setInterval(dauer == 0 ? DefaultPumpOutTime : dauer);
    AusleerenTimer.setEnabled(true);
    env_.machine.SetAblauf(1);
}

// The first tick ends the pump-out and disables the timer, so one interval is the whole pump time.
void Filling::AusleerenTimerTimer() {
    env_.machine.SetAblauf(0);
    AusleerenTimer.setEnabled(false);
    // The counted fill level starts from zero again once the water is out.
    env_.machine.ResetFuellstand();
    env_.AddTipEntry(QStringLiteral("Wasser abgepumpt"));
    if (AusleerenProgrammWeiter_) {
        env_.HandBack();
    }
}

} // namespace brovik::server
