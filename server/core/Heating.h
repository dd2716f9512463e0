#pragma once

// The heating loop: a two-point controller with time hysteresis. The
// set-point counts as reached after 140 ticks at or above it and as lost
// after 120 ticks below it (both counts cumulative within their phase); the
// circulation pump runs while the heater is on.

#include "server/core/ProcessEnv.h"

namespace brovik::server {

class Heating {
public:
    static constexpr int ReachedTicks = 140; // 35 s at 250 ms
    static constexpr int LostTicks = 120;    // 30 s

    explicit Heating(ProcessEnv& env);

    // Starts (or takes over) the loop. A set-point of MaxTemperatur or more
    // is refused with a fault.
    void HeizenStart(bool umwaelzen, bool programmWeiter, double sollwert);
    void HeizenStop();
    void HeizenTimerTimer();

    Timer HeizenTimer;

    double HeizenSollwert() const { return HeizenSollwert_; }
    bool HeizenUmwaelzen() const { return HeizenUmwaelzen_; }
    bool SollwertErreicht() const { return SollwertErreicht_; }
    int UeberSollZaehler() const { return UeberSollZaehler_; }
    int UnterSollZaehler() const { return UnterSollZaehler_; }

private:
    ProcessEnv& env_;
    double HeizenSollwert_ = 0.0;
    bool HeizenUmwaelzen_ = false;
    bool HeizenProgrammWeiter_ = false;
    bool SollwertErreicht_ = false;
    int UeberSollZaehler_ = 0;
    int UnterSollZaehler_ = 0;
};

// "Maschine über Maximaltemperatur 73 °C": the heating loop and the
// supervision report over-temperature alike.
QString OverTemperatureTip();

} // namespace brovik::server
