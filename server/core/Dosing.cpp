#include "server/core/Dosing.h"

namespace brovik::server {

Dosing::Dosing(ProcessEnv& env)
    : ReinigerTimer(env.clock, [this]() { ReinigerTimerTimer(); }),
      RegenerierenTimer(env.clock, [this]() { RegenerierenTimerTimer(); }), env_(env) {
    env_.AddProcessTimer(ReinigerTimer);
    env_.AddProcessTimer(RegenerierenTimer);
}

void Dosing::ReinigerOeffnen(bool programmWeiter) {
    ReinigerProgrammWeiter_ = programmWeiter;
    ReinigerTimer.setInterval(ReinigerDauer);
    ReinigerTimer.setEnabled(true);
    env_.machine.SetReiniger(1);
    ReinigerOffen_ = false;
}

void Dosing::ReinigerTimerTimer() {
    ReinigerTimer.setEnabled(false);
    env_.machine.SetReiniger(0);
    env_.AddTipEntry(QStringLiteral("Reinigerfach geöffnet"));
    ReinigerOffen_ = true;
    if (ReinigerProgrammWeiter_) {
        env_.HandBack();
    }
}

void Dosing::Regenerieren(bool programmWeiter) {
    RegenerierenProgrammWeiter_ = programmWeiter;
    RegenerierenTimer.setInterval(RegenerierenDauer);
    RegenerierenTimer.setEnabled(true);
    env_.machine.SetRegenerieren(1);
}

void Dosing::RegenerierenTimerTimer() {
    RegenerierenTimer.setEnabled(false);
    env_.machine.SetRegenerieren(0);
    env_.AddTipEntry(QStringLiteral("Regenerierung beendet"));
    if (RegenerierenProgrammWeiter_) {
        env_.HandBack();
    }
}

} // namespace brovik::server
