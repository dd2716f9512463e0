/*
 * Drives the detergent dispenser and the softener regeneration, each through a TimedOutput bound
 * to its own timer and output setter. A start call begins the timed output, and the timer's tick
 * calls End, whose callback reports the result as a tip.
 */
#include "server/core/Dosierung.h"

namespace brovik::server {

Dosierung::Dosierung(Clock& clock, Machine& machine, FaultReport& report, ProcessTimers& timers,
                     StepHandBack& handBack)
    : ReinigerTimer(clock, [this]() { ReinigerTimerTimer(); }),
      RegenerierenTimer(clock, [this]() { RegenerierenTimerTimer(); }), report_(report),
      reiniger_(ReinigerTimer, machine, &MachineOutputs::SetReiniger, handBack),
      regenerieren_(RegenerierenTimer, machine, &MachineOutputs::SetRegenerieren, handBack) {
    timers.AddProcessTimer(ReinigerTimer);
    timers.AddProcessTimer(RegenerierenTimer);
}

void Dosierung::ReinigerOeffnen(Uebergabe uebergabe) {
    reiniger_.Start(ReinigerDauer, uebergabe);
    // Cleared at every start and set again only in the End callback, so the panel shows an open
    // compartment only after a pulse has ended.
    ReinigerOffen_ = false;
}

void Dosierung::ReinigerTimerTimer() {
    reiniger_.End([this]() {
        report_.AddTipEntry(QStringLiteral("Reinigerfach geöffnet"));
        ReinigerOffen_ = true;
    });
}

void Dosierung::Regenerieren(Uebergabe uebergabe) {
    regenerieren_.Start(RegenerierenDauer, uebergabe);
}

void Dosierung::RegenerierenTimerTimer() {
    regenerieren_.End([this]() { report_.AddTipEntry(QStringLiteral("Regenerierung beendet")); });
}

} // namespace brovik::server
