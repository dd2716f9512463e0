#include "server/core/Zulaufwache.h"

#include "server/core/ServerLinks.h"

namespace brovik::server {

namespace {

// Pulses from before to now, in 32-bit two's complement.
qint32 PulsesSince(qint32 now, qint32 before) {
    return static_cast<qint32>(static_cast<quint32>(now) - static_cast<quint32>(before));
}

} // namespace

QString FloodTip() {
    return QStringLiteral("Zulauf schließt nicht – Wasser läuft ohne Befehl zu");
}

Zulaufwache::Zulaufwache(ProcessEnv& env)
    : ZulaufwacheTimer(env.clock, [this]() { ZulaufwacheTimerTimer(); }), env_(env) {}

void Zulaufwache::Start() {
    ZulaufwacheTimer.setInterval(Takt);
    ZulaufwacheTimer.setEnabled(true);
}

void Zulaufwache::ZulaufwacheTimerTimer() {
    Machine& machine = env_.machine;
    const qint64 now = env_.clock.now();
    const qint32 summe = machine.GetInSumRaw();
    if (machine.GetZulauf() != 0) {
        geschlossenSeit_ = -1; // commanded: the fill's water
    } else if (geschlossenSeit_ < 0) {
        geschlossenSeit_ = now;
    }
    const bool wacht = geschlossenSeit_ >= 0 && now - geschlossenSeit_ >= ZulaufNachlauf &&
                       env_.links.MCUReady();
    // A total that fell belongs to a sensor client started anew.
    if (!wacht || !basisGueltig_ || PulsesSince(summe, basis_) < 0) {
        basis_ = summe;
        basisGueltig_ = true;
        letzteSumme_ = summe;
        gemeldet_ = summe;
    }
    if (!flutet_) {
        if (wacht && PulsesSince(summe, basis_) >= ErlaubteImpulse) {
            flood();
        }
        return;
    }
    if (PulsesSince(summe, letzteSumme_) > 0) {
        letzteSumme_ = summe;
        letztesWasser_ = now;
        // A reset does not make water that still comes anybody's.
        if (env_.latch.SystemOK() && PulsesSince(summe, gemeldet_) >= ErlaubteImpulse) {
            gemeldet_ = summe;
            env_.LatchFault(FloodTip());
        }
    }
    if (now - letztesWasser_ >= AbpumpenNachlauf) {
        flutet_ = false;
        machine.SetAblauf(0);
        machine.SetAlarm(0);
        env_.AddTipEntry(QStringLiteral("Kein Wasser mehr ohne Befehl, Abpumpen beendet"));
        return;
    }
    holdOutputs();
}

void Zulaufwache::flood() {
    flutet_ = true;
    letztesWasser_ = env_.clock.now();
    letzteSumme_ = env_.machine.GetInSumRaw();
    gemeldet_ = letzteSumme_;
    env_.LatchFault(FloodTip());
    holdOutputs();
    // The valve once more: a relay that did not drop may yet.
    env_.machine.RepeatZulauf();
}

void Zulaufwache::holdOutputs() {
    Machine& machine = env_.machine;
    machine.SetZulauf(0);
    machine.SetHeizung(0);
    machine.SetUmwaelzen(0);
    machine.SetAblauf(1);
    machine.SetAlarm(1);
}

void Zulaufwache::NachReset() {
    if (flutet_) {
        holdOutputs();
    }
}

} // namespace brovik::server
