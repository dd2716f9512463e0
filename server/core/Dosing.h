#pragma once

// The two timed outputs: the detergent dispenser, energised for 30 s to
// open the detergent compartment, and the softener regeneration, run for
// 20 s. A second call while one runs does not extend its time.

#include "server/core/ProcessEnv.h"

namespace brovik::server {

class Dosing {
public:
    static constexpr int ReinigerDauer = 30000;     // ms
    static constexpr int RegenerierenDauer = 20000; // ms

    explicit Dosing(ProcessEnv& env);

    void ReinigerOeffnen(bool programmWeiter);
    void ReinigerTimerTimer();
    void Regenerieren(bool programmWeiter);
    void RegenerierenTimerTimer();

    Timer ReinigerTimer;
    Timer RegenerierenTimer;

    // The compartment has been opened by the last complete dispenser pulse.
    bool ReinigerOffen() const { return ReinigerOffen_; }

private:
    ProcessEnv& env_;
    bool ReinigerOffen_ = false;
    bool ReinigerProgrammWeiter_ = false;
    bool RegenerierenProgrammWeiter_ = false;
};

} // namespace brovik::server
