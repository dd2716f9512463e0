#include "server/core/Supervision.h"

#include "server/core/Heizregelung.h"
#include "server/core/ServerConstants.h"
#include "server/core/ServerLinks.h"

namespace brovik::server {

Supervision::Supervision(ProcessEnv& env, ProcessFunctions& functions, Programm& programm)
    : CheckTimer(env.clock, [this]() { CheckTimerTimer(); }), env_(env), functions_(functions),
      programm_(programm) {
    env_.interval.AddMCUIntervalNeed(
        [this]() { return ManControlEnabled_ ? MCUIntervalManual : 0; });
    env_.links.setOnHealthChange(false, [this](bool healthy) {
        if (!healthy) {
            ohneMesswerte();
        }
    });
}

void Supervision::ohneMesswerte() {
    // Water that comes now is counted by nobody (and a sensor client
    // started anew counts from nothing).
    if (env_.machine.GetZulauf() != 0) {
        env_.machine.WasserUngezaehlt();
    }
    // A held fault leaves the outputs to the operator, but nothing watches
    // heater and valve without readings: off at once, not a tick later.
    if (!env_.latch.SystemOK() && env_.latch.FaultHandled()) {
        env_.machine.SetHeizung(0);
        env_.machine.SetZulauf(0);
    }
}

void Supervision::StartCheck() {
    CheckTimer.setInterval(CheckInterval);
    CheckTimer.setEnabled(true);
}

void Supervision::CheckTimerTimer() {
    ServerLinks& links = env_.links;
    FaultLatch& latch = env_.latch;
    links.CheckLinks();
    linkPruefen(links.mcuSession());
    linkPruefen(links.relSession());
    kaltesEndePruefen();
    // A reading that came and is no temperature is a fault, also when the
    // sensor link went away after it.
    const bool defekt = fuehlerDefekt();
    if (defekt) {
        fuehlerfehlerMelden();
    }
    if (links.MCUReady()) {
        if (ReachesLimit(env_.machine.GetFuellstand(), MaxFuellstand)) {
            const QString tip = QStringLiteral("Maschine läuft über...");
            env_.report.AddTipEntry(tip);
            latch.Trip({tip});
        }
        if (!defekt && ReachesLimit(env_.machine.GetTemperatur(), MaxTemperatur)) {
            latch.Trip({UebertemperaturTip()});
            env_.report.AddTipEntry(UebertemperaturTip());
        }
    }
    if (latch.SystemOK()) {
        env_.output.StatusMessage(QStringLiteral("Bereit"));
    } else {
        fehlerReaktion();
    }
}

void Supervision::linkPruefen(const LinkSession& session) {
    if (session.Healthy()) {
        return;
    }
    // A link without a tip of its own (a client that never came, or never
    // became ready) is named once per fault.
    const QStringList why = session.Reason();
    if (env_.latch.Trip(why) && !session.ReasonTold()) {
        for (const QString& tip : why) {
            env_.report.AddTipEntry(tip);
        }
    }
}

void Supervision::fehlerReaktion() {
    FaultLatch& latch = env_.latch;
    env_.clock.pause(FehlerPause);
    const bool held = latch.FaultHandled();
    ResetMachine(held ? Ausgaenge::Behalten : Ausgaenge::Aus, Handbetrieb::Behalten);
    latch.MarkHandled();
    if (held) {
        // The outputs are the operator's now, but never past the limits;
        // without readings from the sensor link nothing watches them, so
        // heater and valve stay off.
        Machine& machine = env_.machine;
        const bool readings = env_.links.mcuSession().Healthy();
        // A heater left on by a function the reaction stopped heats without
        // its loop: not without the water it needs.
        if (!readings || fuehlerDefekt() || ReachesLimit(machine.GetTemperatur(), MaxTemperatur) ||
            !(machine.GetFuellstandSicher() >= Heizregelung::MinFuellstand)) {
            machine.SetHeizung(0);
        }
        if (!readings || ReachesLimit(machine.GetFuellstand(), MaxFuellstand)) {
            machine.SetZulauf(0);
        }
    }
    ManControlFreigabe(true);
    env_.output.StatusMessage(
        QStringLiteral("Fehler in der Steuerung! Bitte beheben und neu starten"));
}

void Supervision::ResetMachine(Ausgaenge ausgaenge, Handbetrieb handbetrieb) {
    env_.timers.StopProcessTimers();
    // Also on a reset that keeps the outputs: a stop never leaves the
    // program-finished alarm sounding.
    functions_.alarm.StopFertigAlarm();
    if (programm_.ProgrammRunning()) {
        // A running program is stopped as its stop button does: with a reset
        // of its own, all outputs off.
        programm_.ProgrammStop();
        ResetMachine(Ausgaenge::Aus, Handbetrieb::Sperren);
    }
    if (ausgaenge == Ausgaenge::Aus) {
        env_.machine.AlleRelaisAus();
    }
    if (handbetrieb == Handbetrieb::Sperren) {
        ManControlFreigabe(false);
    }
    functions_.zulaufwache.NachReset();
}

void Supervision::ManControlFreigabe(bool enable) {
    // The console shows it: the panel's controls enabled, its button "Sperren".
    ManControlEnabled_ = enable;
    env_.interval.SetMCUUpdateInterval(env_.interval.WantedMCUInterval());
    if (enable) {
        env_.machine.EnableIn();
    } else {
        env_.machine.DisableIn();
    }
}

void Supervision::BTN_Man_FreigabeClick() {
    if (!env_.latch.SystemOK() || programm_.ProgrammRunning()) {
        return;
    }
    ManControlEnabled_ = !ManControlEnabled_;
    ManControlFreigabe(ManControlEnabled_);
    if (!ManControlEnabled_) {
        ResetMachine(Ausgaenge::Aus, Handbetrieb::Sperren);
    }
}

void Supervision::ResetButtonClick() {
    ResetMachine(Ausgaenge::Aus, Handbetrieb::Sperren);
    env_.latch.Reset();
    // A probe that still reads as broken is not reset with the tip: its
    // fault latches again right after the reset, not a check tick later.
    env_.machine.FuehlerfehlerQuittieren();
    env_.clock.post([this, alive = std::weak_ptr<bool>(alive_)]() {
        if (alive.lock()) {
            fuehlerfehlerMelden();
        }
    });
}

bool Supervision::fuehlerDefekt() const {
    return env_.machine.GetFuehlerfehler() != Fuehlerfehler::Keiner;
}

void Supervision::kaltesEndePruefen() {
    // A heater on while the reading stays at the cold end: the coldest fresh
    // water rises off it within minutes, whoever switched the heater on. A
    // heater without a heating loop has no other check of its effect.
    Machine& machine = env_.machine;
    const bool kalt = machine.GetHeizung() == 1 &&
                      machine.GetTempRaw() >= MachineSensors::TempRawUnterbrechung &&
                      env_.links.mcuSession().Healthy();
    if (!kalt) {
        kaltSeit_ = -1;
        return;
    }
    const qint64 now = env_.clock.now();
    if (kaltSeit_ < 0) {
        kaltSeit_ = now;
    } else if (now - kaltSeit_ >= KaltesEndeFrist) {
        machine.KaltesEndeNichtGlaubhaft();
    }
}

void Supervision::fuehlerfehlerMelden() {
    // Its tip once per latch, also while another fault is held.
    if (fuehlerDefekt()) {
        env_.report.LatchFaultOnce(FuehlerfehlerTip(env_.machine.GetFuehlerfehler()));
        env_.machine.FuehlerfehlerGemeldet();
    }
}

} // namespace brovik::server
