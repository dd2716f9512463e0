/*
 * Drives the two timed dosing outputs: each start hands its duration and hand-back choice to a
 * helper bound to its own timer and machine setter, and each timer tick passes that helper a
 * callback that logs a tip.
 */
#include "server/core/Dosing.h"

namespace brovik::server {

Dosing::Dosing(Clock& clock, Machine& machine, FaultReport& report, ProcessTimers& timers,
               StepHandBack& handBack)
    : ReinigerTimer(clock, [this]() { ReinigerTimerTimer(); }),
      RegenerierenTimer(clock, [this]() { RegenerierenTimerTimer(); }), report_(report),
      reiniger_(ReinigerTimer, machine, &MachineOutputs::SetReiniger, handBack),
      regenerieren_(RegenerierenTimer, machine, &MachineOutputs::SetRegenerieren, handBack) {
    // Both timers are registered with the process timers alongside the other functions' timers.
    timers.AddProcessTimer(ReinigerTimer);
    timers.AddProcessTimer(RegenerierenTimer);
}

void Dosing::ReinigerOeffnen(Uebergabe uebergabe) {
    reiniger_.Start(ReinigerDauer, uebergabe);
    // Cleared at each start, so ReinigerOffen() turns true again only when the tick callback of
    // this pulse sets it.
    ReinigerOffen_ = false;
}

void Dosing::ReinigerTimerTimer() {
    reiniger_.End([this]() {
        report_.AddTipEntry(QStringLiteral("Reinigerfach geöffnet"));
        ReinigerOffen_ = true;
    });
}

void Dosing::Regenerieren(Uebergabe uebergabe) {
    regenerieren_.Start(RegenerierenDauer, uebergabe);
}

void Dosing::RegenerierenTimerTimer() {
    regenerieren_.End([this]() { report_.AddTipEntry(QStringLiteral("Regenerierung beendet")); });
}

} // namespace brovik::server
