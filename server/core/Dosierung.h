#pragma once

// The two timed outputs: the detergent dispenser, energised for 30 s to
// open the detergent compartment, and the softener regeneration, run for
// 20 s. A second call while one runs does not extend its time.

#include "server/core/ProcessEnv.h"

namespace brovik::server {

class Dosierung {
public:
    static constexpr int ReinigerDauer = 30000;     // ms
    static constexpr int RegenerierenDauer = 20000; // ms

    Dosierung(Clock& clock, Machine& machine, FaultReport& report, ProcessTimers& timers,
              StepHandBack& handBack);

    void ReinigerOeffnen(Uebergabe uebergabe);
    void ReinigerTimerTimer();
    void Regenerieren(Uebergabe uebergabe);
    void RegenerierenTimerTimer();

    Timer ReinigerTimer;
    Timer RegenerierenTimer;

    // The compartment has been opened by the last complete dispenser pulse.
    bool ReinigerOffen() const { return ReinigerOffen_; }

private:
    FaultReport& report_;
    bool ReinigerOffen_ = false;
    TimedOutput reiniger_;
    TimedOutput regenerieren_;
};

} // namespace brovik::server
