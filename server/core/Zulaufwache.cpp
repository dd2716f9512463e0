#include "server/core/Zulaufwache.h"

#include "server/core/ServerLinks.h"
#include "shared/core/Wrapping.h"

#include <utility>

namespace brovik::server {

QString ZulaufSchliesstNichtTip() {
    return QStringLiteral("Zulauf schließt nicht – Wasser läuft ohne Befehl zu");
}

QString ZulaufUnbeobachtetTip() {
    return QStringLiteral(
        "Zulauf unbeobachtet – keine Messwerte vom Sensor-Client, Abpumpen läuft weiter");
}

Zulaufwache::Zulaufwache(Clock& clock, Machine& machine, const ServerLinks& links,
                         FaultReport& report)
    : ZulaufwacheTimer(clock, [this]() { ZulaufwacheTimerTimer(); }), clock_(clock),
      machine_(machine), links_(links), report_(report) {}

void Zulaufwache::Start() {
    ZulaufwacheTimer.setInterval(Takt);
    ZulaufwacheTimer.setEnabled(true);
}

bool Zulaufwache::Sieht() const {
    return links_.mcuSession().Healthy() && links_.poll().InSumAnsweredSince(blindBis_);
}

void Zulaufwache::ZulaufwacheTimerTimer() {
    Machine& machine = machine_;
    const qint64 now = clock_.now();
    const qint32 summe = machine.GetInSumRaw();
    if (!links_.mcuSession().Healthy()) {
        blindBis_ = links_.poll().Mark();
    }
    const bool sieht = Sieht();
    if (machine.GetZulauf() != 0) {
        geschlossenSeit_ = -1; // commanded: the fill's water
    } else if (geschlossenSeit_ < 0) {
        geschlossenSeit_ = now;
    }
    const bool wacht = geschlossenSeit_ >= 0 && now - geschlossenSeit_ >= ZulaufNachlauf && sieht;
    // A total that fell belongs to a sensor client started anew.
    if (!wacht || !basisGueltig_ || WrappingDifference(summe, basis_) < 0) {
        basis_ = summe;
        basisGueltig_ = true;
        letzteSumme_ = summe;
        gemeldet_ = summe;
    }
    if (!flutet_) {
        if (wacht && WrappingDifference(summe, basis_) >= ErlaubteImpulse) {
            zulaufOhneBefehl();
        }
        return;
    }
    if (!sieht) {
        blind(now);
        return;
    }
    if (std::exchange(blindGemeldet_, false)) {
        // Seen again: from this total on (a sensor client started anew
        // counts from 0).
        letzteSumme_ = summe;
        gemeldet_ = summe;
    }
    if (WrappingDifference(summe, letzteSumme_) > 0) {
        letzteSumme_ = summe;
        letztesWasser_ = now;
        // A reset does not make water that still comes anybody's.
        if (report_.SystemOK() && WrappingDifference(summe, gemeldet_) >= ErlaubteImpulse) {
            gemeldet_ = summe;
            report_.LatchFault(ZulaufSchliesstNichtTip());
        }
    }
    if (now - letztesWasser_ >= AbpumpenNachlauf) {
        flutet_ = false;
        // The water that came is no news any more: only what comes from now.
        basis_ = summe;
        gemeldet_ = summe;
        machine.AblaufAlarmHalten(false);
        machine.SetAblauf(0);
        machine.SetAlarm(0);
        report_.AddTipEntry(QStringLiteral("Kein Wasser mehr ohne Befehl, Abpumpen beendet"));
        return;
    }
    ausgaengeHalten();
}

void Zulaufwache::blind(qint64 now) {
    // Water that cannot be seen may still come: the run-on begins only
    // with fresh totals.
    letztesWasser_ = now;
    if (!blindGemeldet_) {
        blindGemeldet_ = true;
        report_.AddTipEntry(ZulaufUnbeobachtetTip());
    }
    ausgaengeHalten();
}

void Zulaufwache::zulaufOhneBefehl() {
    flutet_ = true;
    blindGemeldet_ = false;
    letztesWasser_ = clock_.now();
    letzteSumme_ = machine_.GetInSumRaw();
    gemeldet_ = letzteSumme_;
    report_.LatchFault(ZulaufSchliesstNichtTip());
    ausgaengeHalten();
    // The valve once more: a relay that did not drop may yet.
    machine_.RepeatZulauf();
}

void Zulaufwache::ausgaengeHalten() {
    Machine& machine = machine_;
    machine.SetZulauf(0);
    machine.SetHeizung(0);
    machine.SetUmwaelzen(0);
    // Nothing switches the drain off while water may come.
    machine.AblaufAlarmHalten(true);
}

void Zulaufwache::NachReset() {
    if (flutet_) {
        ausgaengeHalten();
    }
}

} // namespace brovik::server
