#include "server/core/Heizregelung.h"

#include "server/core/ServerConstants.h"
#include "shared/core/Convert.h"

#include <cmath>

namespace brovik::server {

QString UebertemperaturTip() {
    return QStringLiteral("Maschine über Maximaltemperatur %1 °C").arg(MaxTemperatur);
}

QString KeinAnstiegTip() {
    return QStringLiteral("Temperatur steigt beim Heizen nicht (unter %1 K in %2 Minuten), "
                          "Heizung oder Fühler defekt?")
        .arg(FormatShort(Heizregelung::MindestAnstieg))
        .arg(Heizregelung::AnstiegFrist / 60000);
}

QString KeinWasserTip() {
    return QStringLiteral("Heizen wartet seit %1 Minuten auf Wasser (unter %2 l): Maschine "
                          "füllen oder Programm ab einem Füllschritt starten")
        .arg(Heizregelung::WasserWartezeit / 60000)
        .arg(FormatShort(Heizregelung::MinFuellstand));
}

Heizregelung::Heizregelung(Clock& clock, Machine& machine, FaultReport& report,
                           PollInterval& interval, ProcessTimers& timers, StepHandBack& handBack,
                           bool testMode)
    : HeizenTimer(clock, [this]() { HeizenTimerTimer(); }), clock_(clock), machine_(machine),
      report_(report), interval_(interval), handBack_(handBack), testMode_(testMode) {
    timers.AddProcessTimer(HeizenTimer);
    interval.AddMCUIntervalNeed([this]() { return HeizenTimer.enabled() ? MCUIntervalHeizen : 0; });
}

void Heizregelung::HeizenStart(double sollwert, MitUmwaelzen umwaelzen, Uebergabe uebergabe) {
    if (report_.RefuseNonFinite(sollwert)) {
        return; // nothing starts
    }
    HeizenSollwert_ = sollwert;
    HeizenUmwaelzen_ = umwaelzen == MitUmwaelzen::Ja;
    HeizenProgrammWeiter_ = uebergabe == Uebergabe::AnProgramm;
    heizenSchritt_ = handBack_.Current();
    if (!HeizenTimer.enabled()) {
        // A loop that takes over keeps watching its heater, and its wait
        // for water goes on counting.
        anstiegWacheStoppen();
        WartetAufWasser_ = false;
        wartetSeit_ = -1;
    }
    if (ReachesLimit(sollwert, MaxTemperatur)) {
        report_.LatchFault(QStringLiteral("Kann nicht über maximale Maschinentemperatur heizen"));
        return;
    }
    // The presets make the first crossing act on the very next tick.
    if (machine_.GetTemperatur() >= sollwert) {
        SollwertErreicht_ = true;
        UnterSollZaehler_ = SollVerlorenTakte;
        UeberSollZaehler_ = 0;
    } else {
        SollwertErreicht_ = false;
        UnterSollZaehler_ = 0;
        UeberSollZaehler_ = SollErreichtTakte;
    }
    interval_.SetMCUUpdateInterval(MCUIntervalHeizen);
    HeizenTimer.setInterval(MCUIntervalHeizen);
    HeizenTimer.setEnabled(true);
    machine_.SetUmwaelzen(HeizenUmwaelzen_);
}

void Heizregelung::HeizenStop() {
    // A loop that no longer runs (a machine reset stopped it) leaves the
    // circulation off: a stop never switches the pump on.
    const bool lief = HeizenTimer.enabled();
    HeizenTimer.setEnabled(false);
    // Back to what the other functions still need (a fill under way).
    interval_.SetMCUUpdateInterval(interval_.WantedMCUInterval());
    SollwertErreicht_ = true;
    machine_.SetUmwaelzen(lief && HeizenUmwaelzen_);
    machine_.SetHeizung(0);
    HeizenUmwaelzen_ = false;
    UnterSollZaehler_ = 0;
    UeberSollZaehler_ = 0;
    WartetAufWasser_ = false;
    wartetSeit_ = -1;
    anstiegWacheStoppen();
}

void Heizregelung::HeizenTimerTimer() {
    Machine& machine = machine_;
    if (testMode_) {
        SollwertErreicht_ = true;
        HeizenSollwert_ = machine.GetTemperatur();
    }
    // A reading that is no temperature: the probe is named, not the water.
    if (const Fuehlerfehler fehler = machine.GetFuehlerfehler(); fehler != Fuehlerfehler::Keiner) {
        abbrechen(FuehlerfehlerTip(fehler));
        machine.FuehlerfehlerGemeldet();
        return;
    }
    const double t = machine.GetTemperatur();
    if (ReachesLimit(t, MaxTemperatur)) {
        // A fault is not a success: the heater goes off now and the wash
        // program is not handed the step.
        SollwertErreicht_ = true;
        HeizenTimer.setEnabled(false);
        report_.LatchFault(UebertemperaturTip());
        machine.SetHeizung(0);
        return;
    }
    if (t >= HeizenSollwert_) {
        if (!SollwertErreicht_) {
            ++UeberSollZaehler_;
            UnterSollZaehler_ = 0;
            if (UeberSollZaehler_ >= SollErreichtTakte) {
                report_.AddTipEntry(QStringLiteral("Solltemperatur %1°C erreicht")
                                        .arg(FormatShort(HeizenSollwert_)));
                SollwertErreicht_ = true;
                machine.SetUmwaelzen(HeizenUmwaelzen_);
                machine.SetHeizung(0);
                UnterSollZaehler_ = 0;
            }
        }
    } else if (SollwertErreicht_) {
        ++UnterSollZaehler_;
        UeberSollZaehler_ = 0;
        if (UnterSollZaehler_ >= SollVerlorenTakte) {
            report_.AddTipEntry(QStringLiteral("Unter Solltemperatur"));
            SollwertErreicht_ = false;
            UeberSollZaehler_ = 0;
        }
    }
    if (!SollwertErreicht_) {
        heizen(t);
        return;
    }
    // Holding: the heater is off, also when a heating that takes over
    // counts its lower set-point reached at once while the one before had
    // the heater on.
    machine.SetHeizung(0);
    anstiegWacheStoppen();
    if (HeizenProgrammWeiter_) {
        handBack_.HandBack(heizenSchritt_);
    }
}

void Heizregelung::heizen(double t) {
    Machine& machine = machine_;
    // Not "below": a fill level that is no number counts as no water.
    if (!(machine.GetFuellstandSicher() >= MinFuellstand)) {
        aufWasserWarten();
        return;
    }
    WartetAufWasser_ = false;
    wartetSeit_ = -1;
    machine.SetUmwaelzen(1);
    const qint64 now = clock_.now();
    if (anstiegWacheSeit_ < 0 || t >= anstiegWacheAb_ + MindestAnstieg) {
        anstiegWacheSeit_ = now;
        anstiegWacheAb_ = t;
    } else if (now - anstiegWacheSeit_ >= AnstiegFrist) {
        // The heater has no effect, or the probe does not show it: either
        // way heating on would be blind.
        abbrechen(KeinAnstiegTip());
        // A reading still at the cold end after this much heating: no heat,
        // or an open probe. Heating again would be blind either way, so it
        // counts as an open probe for as long as it stays there.
        machine.KaltesEndeNichtGlaubhaft();
        return;
    }
    machine.SetHeizung(1);
}

void Heizregelung::aufWasserWarten() {
    Machine& machine = machine_;
    machine.SetHeizung(0);
    // A pump without water runs dry.
    machine.SetUmwaelzen(0);
    anstiegWacheStoppen();
    const qint64 now = clock_.now();
    if (!WartetAufWasser_) {
        WartetAufWasser_ = true;
        report_.AddTipEntry(QStringLiteral("Weniger als %1 l Wasser in der Maschine, Heizen wartet")
                                .arg(FormatShort(MinFuellstand)));
    }
    if (wartetSeit_ < 0) {
        wartetSeit_ = now;
    } else if (now - wartetSeit_ >= WasserWartezeit) {
        abbrechen(KeinWasserTip());
    }
}

void Heizregelung::abbrechen(const QString& tip) {
    SollwertErreicht_ = true;
    HeizenTimer.setEnabled(false);
    anstiegWacheStoppen();
    WartetAufWasser_ = false;
    wartetSeit_ = -1;
    report_.LatchFault(tip);
    machine_.SetHeizung(0);
}

} // namespace brovik::server
