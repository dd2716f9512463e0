#pragma once

// Filling a volume of fresh water through the inflow valve, measured by the
// MCU's pulse counter, and pumping out for a set time.

#include "server/core/ProcessEnv.h"

namespace brovik::server {

// The fill level is unknown (water came while nobody counted it): no fill
// until a pump-out.
QString FuellstandUnbekanntTip();

class Befuellung {
public:
    static constexpr int DurchflussPruefTakte = 60; // 7.5 s at 125 ms
    static constexpr int AbpumpDauer = 20000;       // ms

    Befuellung(Clock& clock, Machine& machine, FaultReport& report, PollInterval& interval,
               ProcessTimers& timers, StepHandBack& handBack, bool testMode);

    // Fills liter litres; ends at the amount, at the fill limit (fault) or
    // on too little flow (fault). Blocks for 750 ms while it prepares the
    // counter.
    void Fuellen(double liter, Uebergabe uebergabe);
    void FuellenTimerTimer();

    // Runs the drain pump for dauer ms (0: the default time); the machine
    // then counts as empty.
    void Ausleeren(int dauer, Uebergabe uebergabe);
    void AusleerenTimerTimer();

    Timer FuellenTimer;
    Timer AusleerenTimer;

    double FuellenSollmenge() const { return FuellenSollmenge_; }

private:
    Clock& clock_;
    Machine& machine_;
    FaultReport& report_;
    PollInterval& interval_;
    StepHandBack& handBack_;
    const bool testMode_;
    double FuellenSollmenge_ = 0.0;
    bool FuellenProgrammWeiter_ = false;
    StepToken fuellenSchritt_; // the step a fill with hand-back was started for
    int FuellenPruefZaehler_ = 0;
    qint32 FuellenLetzterZaehlerstand_ = 0;
    TimedOutput ausleeren_;
};

} // namespace brovik::server
