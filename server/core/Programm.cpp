/*
 * Drives the wash program with one step timer that fires once per arming. ProgrammStart sets the
 * step to startab and arms the timer for 1 s. Each tick disarms it, and ProgrammStep moves one
 * step on, logs the step's info lines and runs its actions. A waiting step re-arms the timer
 * itself; in a hand-back step the actions get Uebergabe::AnProgramm, and HandedBack arms the pause
 * once a matching token arrives. The tick past the last step ends the run as finished, or as
 * stopped when a fault is latched, and the observer hears of each start, step and end.
 */
#include "server/core/Programm.h"

#include "shared/core/Convert.h"

#include <algorithm>
#include <limits>

namespace brovik::server {

// Built once, on the first call, from the same table the constructor loads.
const HygieneRule& Programm::Hygieneregel() {
    static const HygieneRule regel = HygieneregelOf(NormalProgramm());
    return regel;
}

const QString& Programm::TabellenVersion() {
    static const QString version = TabellenVersionOf(NormalProgramm());
    return version;
}

// Registers as the hand-back target so that the functions' hand-backs reach HandedBack. The
// asserts hold the rule ProgrammStep relies on: step n sits at schritte[n - 1].
Programm::Programm(ProcessEnv& env, ProcessFunctions& functions, MachineReset& reset)
    : ProgrammTimer(env.clock), env_(env), functions_(functions), reset_(reset),
      view_(env.output.view()), programm_(NormalProgramm()) {
    ProgrammTimer.setOnTimer([this]() { ProgrammTimerTimer(); });
    env_.handBack.setTarget(this);
    Q_ASSERT(programm_.schritte.size() == ProgrammSchritte);
    for (int i = 0; i < programm_.schritte.size(); ++i) {
        Q_ASSERT(programm_.schritte[i].nummer == i + 1);
    }
}

int Programm::anzahl() const { return int(programm_.schritte.size()); }

void Programm::SetProgrammTimer(int intervall, bool enabled) {
    ProgrammTimer.setInterval(intervall);
    ProgrammTimer.setEnabled(enabled);
}

void Programm::AddProgrammInfo(const QString& text) { env_.output.AddInfoEntry(text); }

void Programm::ProgrammInit() {
    angezeigt_ = true;
    status_.clear();
    fortschritt_ = 0;
}

void Programm::Anzeige(ConsoleState& state) const {
    state.programmAngezeigt = angezeigt_;
    if (angezeigt_) {
        state.programmName = programm_.name;
        state.programmBeschreibung = programm_.beschreibung;
        state.programmStatus = status_;
        state.programmFortschritt = fortschritt_;
        // The bar's maximum is one more than the step count because fortschritt_ reaches anzahl()
        // + 1 on the tick that ends the run (46 steps: maximum 47).
        state.programmFortschrittMax = anzahl() + 1;
    }
}

void Programm::ProgrammStart(int startab) {
    ProgrammLaeuft_ = true;
    // A new run number makes tokens handed out in an earlier run differ from CurrentStep, so
    // HandedBack drops a late hand-back from a stopped run.
    ++lauf_;
    zurueckgegeben_ = false;
    status_ = QStringLiteral("Programm läuft");
    env_.report.AddTipEntry(QStringLiteral("Programm gestartet"));
    fortschritt_ = 0;
    // Any step past the last ends the program on the first tick; the cap
    // only keeps the count from overflowing.
    ProgrammSchritt_ = std::min(startab, std::numeric_limits<int>::max() - 1);
    // ProgrammStep increments before it runs a step, so startab 0 runs step 1 and startab 5 runs
    // step 6; runStarted therefore reports startab + 1.
    SetProgrammTimer(1000, true);
    if (observer_) {
        observer_->runStarted(ProgrammSchritt_ + 1);
    }
}

void Programm::ProgrammStop() {
    ProgrammLaeuft_ = false;
    fortschritt_ = 0;
    status_ = QStringLiteral("Beendet");
    env_.report.AddTipEntry(QStringLiteral("Programm gestopt"));
    if (observer_) {
        // Which end is reported depends only on the latch at the moment of stopping.
        observer_->runEnded(env_.latch.SystemOK() ? RunEnd::Stopped : RunEnd::Fault);
    }
}

void Programm::Programm_StopClick() {
    ProgrammStop();
    // The sequence flag falls before the reset, so nothing the reset triggers can drive another
    // step.
    reset_.ResetMachine(Ausgaenge::Aus, Handbetrieb::Sperren);
}

void Programm::ProgrammTimerTimer() {
    // Disarmed before the step runs: only a waiting step or a later hand-back arms it again, and a
    // hand-back step would otherwise tick on by itself.
    ProgrammTimer.setEnabled(false);
    ProgrammStep();
}

void Programm::ProgrammStep() {
    if (!ProgrammLaeuft_) {
        return;
    }
    ++ProgrammSchritt_;
    zurueckgegeben_ = false;
    fortschritt_ = ProgrammSchritt_;
    // Startab shows the step before the current one, so a new start from that text resumes here:
    // while step 12 runs, Startab reads 11, and a start runs step 12 first.
    view_.setInputText(Input::Startab, QString::number(ProgrammSchritt_ - 1));
    // Counts outside 1..anzahl() run nothing; a startab at or beyond the last step leads straight
    // to the end below.
    if (ProgrammSchritt_ >= 1 && ProgrammSchritt_ <= anzahl()) {
        if (observer_) {
            observer_->stepBegan(ProgrammSchritt_);
        }
        schrittAusfuehren(ProgrammSchritt_);
    }
    if (ProgrammSchritt_ > anzahl()) {
        // A fault latched, or a probe found broken, since the last check
        // tick: the run ends by the fault, not "fertig" (its figures are no
        // proof). The probe's fault latches now; the supervision reacts on
        // its next tick as always.
        if (env_.machine.GetFuehlerfehler() != Fuehlerfehler::Keiner) {
            env_.report.LatchFaultOnce(FuehlerfehlerTip(env_.machine.GetFuehlerfehler()));
            env_.machine.FuehlerfehlerGemeldet();
        }
        if (!env_.report.SystemOK()) {
            ProgrammStop();
            return;
        }
        ProgrammLaeuft_ = false;
        status_ = QStringLiteral("Fertig, hoffentlich sauber!");
        env_.report.AddTipEntry(QStringLiteral("Programm durchgelaufen"));
        AddProgrammInfo(QStringLiteral("Programm durchgelaufen"));
        functions_.alarm.StartFertigAlarm();
        if (observer_) {
            observer_->runEnded(RunEnd::Finished);
        }
    }
}

void Programm::schrittAusfuehren(int number) {
    const Schritt& step = programm_.schritte[number - 1];
    for (const QString& line : step.info) {
        AddProgrammInfo(line);
    }
    // A timed step arms its wait before its actions run, and those actions get Uebergabe::Keine.
    // Every other step waits for a hand-back.
    const bool warten = step.weiter.art == Weiter::Art::Zeit;
    if (warten) {
        SetProgrammTimer(step.weiter.ms, true);
    }
    const Uebergabe uebergabe = warten ? Uebergabe::Keine : Uebergabe::AnProgramm;
    for (const Aktion& aktion : step.aktionen) {
        aktionAusfuehren(aktion, step, uebergabe);
    }
}

// Only the functions that can hand back receive uebergabe; the other actions act at once and never
// move the program on.
void Programm::aktionAusfuehren(const Aktion& aktion, const Schritt& step, Uebergabe uebergabe) {
    switch (aktion.art) {
    case Aktion::Art::Ausleeren:
        functions_.befuellung.Ausleeren(aktion.ms, uebergabe);
        break;
    case Aktion::Art::Korbwahl:
        functions_.weichensteuerung.Korbwahl(aktion.position, uebergabe);
        break;
    case Aktion::Art::Fuellen:
        functions_.befuellung.Fuellen(aktion.liter, uebergabe);
        break;
    case Aktion::Art::AutoWWStart:
        functions_.weichensteuerung.AutoWWStart(aktion.ms);
        break;
    case Aktion::Art::AutoWWStop:
        functions_.weichensteuerung.AutoWWStop();
        break;
    case Aktion::Art::HeizenStart:
        // The set-point comes from the step, not the action; the action's ein flag chooses heating
        // with or without circulation.
        functions_.heizregelung.HeizenStart(
            step.sollwert, aktion.ein ? MitUmwaelzen::Ja : MitUmwaelzen::Nein, uebergabe);
        break;
    case Aktion::Art::HeizenStop:
        functions_.heizregelung.HeizenStop();
        break;
    case Aktion::Art::Umwaelzen:
        // Circulation is switched on the machine directly, without a control loop.
        env_.machine.SetUmwaelzen(aktion.ein ? 1 : 0);
        break;
    case Aktion::Art::ReinigerOeffnen:
        functions_.dosierung.ReinigerOeffnen(uebergabe);
        break;
    }
}

StepToken Programm::CurrentStep() const {
    return ProgrammLaeuft_ ? StepToken{lauf_, ProgrammSchritt_} : StepToken{};
}

// Ignores tokens from other runs or steps, and steps outside the table. It also ignores steps that
// go on by time, and any hand-back after the first. So a step with several handing-back actions
// starts its pause only once.
void Programm::HandedBack(StepToken token) {
    if (!ProgrammLaeuft_ || token != CurrentStep() || ProgrammSchritt_ < 1 ||
        ProgrammSchritt_ > anzahl()) {
        return;
    }
    const Weiter& weiter = programm_.schritte[ProgrammSchritt_ - 1].weiter;
    if (weiter.art != Weiter::Art::Rueckgabe || zurueckgegeben_) {
        return;
    }
    zurueckgegeben_ = true;
    SetProgrammTimer(weiter.ms, true);
}

void Programm::Programm_StartClick() {
    // A second start while running is ignored rather than restarting the sequence.
    if (ProgrammLaeuft_) {
        return;
    }
    // The supervision would stop it again on its next tick, after its first
    // step had switched something.
    if (!env_.latch.SystemOK()) {
        env_.report.AddTipEntry(QStringLiteral(
            "Start nicht möglich: erst Fehler beheben und Fehlermeldung rücksetzen"));
        return;
    }
    const QString text = view_.inputText(Input::Startab);
    int startab = 0;
    try {
        // Text that is no number throws ConvertError; its text goes to the operator, and nothing
        // starts.
        startab = StrToInt(text);
    } catch (const ConvertError& e) {
        env_.output.ShowError(e.text());
        return;
    }
    // Numbers above the step count pass and end the run on the first tick; only negatives are
    // refused.
    if (startab < 0) {
        env_.output.ShowError(QStringLiteral("'%1' ist kein Programmschritt (0 bis %2)")
                                  .arg(text)
                                  .arg(anzahl()));
        return;
    }
    // The machine is reset with outputs off and the manual panel locked before the first step is
    // armed.
    reset_.ResetMachine(Ausgaenge::Aus, Handbetrieb::Sperren);
    ProgrammStart(startab);
}

} // namespace brovik::server
