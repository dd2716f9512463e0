#pragma once

// The heating loop: a two-point controller with time hysteresis. The
// set-point counts as reached after 140 ticks at or above it and as lost
// after 120 ticks below it (both counts cumulative within their phase); the
// circulation pump runs while the heater is on.
//
// Two guards beyond the controller: the heater and the circulation pump are
// switched on only with water in the machine (at least MinFuellstand counted
// in since the drain pump last ran), and a heater that does not raise the
// temperature by MindestAnstieg within AnstiegFrist (a dead heater, a
// probe that reads cold) is a fault. Waiting for water is a fault after
// WasserWartezeit. A probe that the machine model finds faulty stops the
// loop with the heater off.

#include "server/core/ProcessEnv.h"

namespace brovik::server {

class Heizregelung {
public:
    static constexpr int SollErreichtTakte = 140;  // 35 s at 250 ms
    static constexpr int SollVerlorenTakte = 120;  // 30 s
    static constexpr double MinFuellstand = 1.0;   // l, counted, before the heater may go on
    static constexpr double MindestAnstieg = 2.0;  // K at least ...
    static constexpr int AnstiegFrist = 600000;    // ... within this many ms of heating
    static constexpr int WasserWartezeit = 300000; // ms without water before the fault

    Heizregelung(Clock& clock, Machine& machine, FaultReport& report, PollInterval& interval,
                 ProcessTimers& timers, StepHandBack& handBack, bool testMode);

    // Starts (or takes over) the loop. A set-point of MaxTemperatur or more
    // is refused with a fault.
    void HeizenStart(double sollwert, MitUmwaelzen umwaelzen, Uebergabe uebergabe);
    void HeizenStop();
    void HeizenTimerTimer();

    Timer HeizenTimer;

    double HeizenSollwert() const { return HeizenSollwert_; }
    bool HeizenUmwaelzen() const { return HeizenUmwaelzen_; }
    bool SollwertErreicht() const { return SollwertErreicht_; }
    int UeberSollZaehler() const { return UeberSollZaehler_; }
    int UnterSollZaehler() const { return UnterSollZaehler_; }
    // The loop wants to heat but the machine holds too little water.
    bool WartetAufWasser() const { return WartetAufWasser_; }
    // Since when (ms) the loop has waited for water; -1 while it does not.
    qint64 WartetSeit() const { return wartetSeit_; }

private:
    // The output stage while heating: the heater on if there is water, and
    // its effect watched.
    void heizen(double t);
    // No water: heater and pump off, and the wait is bounded.
    void aufWasserWarten();
    // The loop ends on a fault of its own: nothing is handed back.
    void abbrechen(const QString& tip);
    void anstiegWacheStoppen() { anstiegWacheSeit_ = -1; }

    Clock& clock_;
    Machine& machine_;
    FaultReport& report_;
    PollInterval& interval_;
    StepHandBack& handBack_;
    const bool testMode_;
    double HeizenSollwert_ = 0.0;
    bool HeizenUmwaelzen_ = false;
    bool HeizenProgrammWeiter_ = false;
    StepToken heizenSchritt_; // the step a heating with hand-back was started for
    bool SollwertErreicht_ = false;
    int UeberSollZaehler_ = 0;
    int UnterSollZaehler_ = 0;
    bool WartetAufWasser_ = false;
    // Since when (ms) the heater has been on without the temperature rising
    // by MindestAnstieg over anstiegWacheAb_; -1 while the heater is off.
    qint64 anstiegWacheSeit_ = -1;
    double anstiegWacheAb_ = 0.0;
    qint64 wartetSeit_ = -1;
};

// The heating loop's fault for a temperature that does not rise.
QString KeinAnstiegTip();

// The heating loop's fault for a machine that stays without water.
QString KeinWasserTip();

// "Maschine über Maximaltemperatur 73 °C": the heating loop and the
// supervision report over-temperature alike.
QString UebertemperaturTip();

} // namespace brovik::server
