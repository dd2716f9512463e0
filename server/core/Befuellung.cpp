#include "server/core/Befuellung.h"

#include "server/core/ServerConstants.h"
#include "shared/core/Convert.h"
#include "shared/core/Wrapping.h"

#include <cmath>

namespace brovik::server {

Befuellung::Befuellung(Clock& clock, Machine& machine, FaultReport& report, PollInterval& interval,
                       ProcessTimers& timers, StepHandBack& handBack, bool testMode)
    : FuellenTimer(clock, [this]() { FuellenTimerTimer(); }),
      AusleerenTimer(clock, [this]() { AusleerenTimerTimer(); }), clock_(clock), machine_(machine),
      report_(report), interval_(interval), handBack_(handBack), testMode_(testMode),
      ausleeren_(AusleerenTimer, machine, &MachineOutputs::SetAblauf, handBack) {
    timers.AddProcessTimer(FuellenTimer);
    timers.AddProcessTimer(AusleerenTimer);
    interval.AddMCUIntervalNeed(
        [this]() { return FuellenTimer.enabled() ? MCUIntervalFuellen : 0; });
}

QString FuellstandUnbekanntTip() {
    return QStringLiteral(
        "Füllstand unbekannt – Wasser kam ohne Messwerte zu: erst abpumpen, Zulauf bleibt zu");
}

void Befuellung::Fuellen(double liter, Uebergabe uebergabe) {
    if (report_.RefuseNonFinite(liter)) {
        return; // nothing starts
    }
    // Against a fill level too low by an unknown amount no limit holds: a
    // step of the program ends in the fault, a click of the panel in a tip.
    if (machine_.FuellstandUnbekannt()) {
        if (uebergabe == Uebergabe::AnProgramm) {
            report_.LatchFault(FuellstandUnbekanntTip());
        } else {
            report_.AddTipEntry(FuellstandUnbekanntTip());
        }
        return;
    }
    FuellenSollmenge_ = liter;
    FuellenProgrammWeiter_ = uebergabe == Uebergabe::AnProgramm;
    fuellenSchritt_ = handBack_.Current();
    FuellenPruefZaehler_ = 0;
    FuellenLetzterZaehlerstand_ = 0;
    machine_.ResetIn();
    clock_.pause(250);
    interval_.SetMCUUpdateInterval(MCUIntervalFuellen);
    clock_.pause(500);
    machine_.EnableIn();
    FuellenTimer.setInterval(MCUIntervalFuellen);
    FuellenTimer.setEnabled(true);
}

void Befuellung::FuellenTimerTimer() {
    Machine& machine = machine_;
    bool done = testMode_;
    bool fault = false;
    if (machine.GetZulaufLiter() >= FuellenSollmenge_) {
        done = true;
        report_.AddTipEntry(
            QStringLiteral("Fuellmenge %1l erreicht").arg(FormatShort(FuellenSollmenge_)));
    }
    if (ReachesLimit(machine.GetFuellstand(), MaxFuellstand)) {
        done = true;
        fault = true;
        report_.LatchFault(
            QStringLiteral("Maximaler Füllstand von %1l erreicht").arg(FormatShort(MaxFuellstand)));
    }
    if (!testMode_ && ++FuellenPruefZaehler_ >= DurchflussPruefTakte) {
        FuellenPruefZaehler_ = 0;
        const qint32 counter = machine.GetInRaw();
        if (WrappingDifference(counter, FuellenLetzterZaehlerstand_) <= 1) {
            done = true;
            fault = true;
            report_.LatchFault(
                QStringLiteral("Füllmenge in Zeitrahmen zu klein, Wasserhahn offen?"));
        }
        FuellenLetzterZaehlerstand_ = counter;
    }
    if (!done) {
        machine.SetZulauf(1);
        return;
    }
    machine.DisableIn();
    machine.SetZulauf(0);
    FuellenTimer.setEnabled(false);
    // Back to what the other functions still need (heating under way).
    interval_.SetMCUUpdateInterval(interval_.WantedMCUInterval());
    // A fill that failed does not hand the next step its machine.
    if (FuellenProgrammWeiter_ && !fault) {
        handBack_.HandBack(fuellenSchritt_);
    }
}

void Befuellung::Ausleeren(int dauer, Uebergabe uebergabe) {
    ausleeren_.Start(dauer == 0 ? AbpumpDauer : dauer, uebergabe);
}

void Befuellung::AusleerenTimerTimer() {
    ausleeren_.End([this]() {
        // With the inflow valve open the pump worked against the water that
        // came: the machine need not be empty, and the fill level keeps
        // what it counted (more than there is, never less).
        if (machine_.ZulaufBeimAbpumpen()) {
            report_.AddTipEntry(QStringLiteral(
                "Zulauf war beim Abpumpen offen: Füllstand bleibt, erneut abpumpen"));
            return;
        }
        machine_.ResetFuellstand();
        report_.AddTipEntry(QStringLiteral("Wasser abgepumpt"));
    });
}

} // namespace brovik::server
