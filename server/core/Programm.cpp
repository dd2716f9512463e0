#include "server/core/Programm.h"

#include "shared/core/Convert.h"

#include <algorithm>
#include <QByteArray>
#include <QCryptographicHash>
#include <initializer_list>
#include <limits>
#include <utility>

namespace brovik::server {

namespace {

// What a step's actions reach; a function the step starts hands back to
// the program when the step goes on after its hand-back.
struct StepContext {
    ProcessFunctions& f;
    Machine& m;
    Uebergabe uebergabe;
};

// How the program goes on after a step: a wait of ms from the step's start,
// or, for a step that starts a function with hand-back, ms after the
// function hands back.
struct Weiter {
    enum class Art { Zeit, Rueckgabe };
    Art art;
    int ms;
};
constexpr Weiter Nach(int ms) { return {Weiter::Art::Zeit, ms}; }
constexpr Weiter NachRueckgabe(int ms) { return {Weiter::Art::Rueckgabe, ms}; }

struct Step;
using Actions = void (*)(StepContext&, const Step&);

struct Step {
    int number;
    std::initializer_list<const char*> info;
    Weiter weiter;
    double sollwert; // °C, of a step that heats (0: none)
    Actions actions;
    bool hygiene = false; // counts for the hygiene figures besides the main wash
};

// clang-format off
const Step Steps[] = {
    {1, {"Programm gestartet", "Restwasser abpumpen"}, NachRueckgabe(10), 0,
        [](StepContext& c, const Step&) { c.f.befuellung.Ausleeren(10000, c.uebergabe); }},
    {2, {"Wasserweiche synchronisieren"}, NachRueckgabe(10), 0,
        [](StepContext& c, const Step&) { c.f.weichensteuerung.Korbwahl(1, c.uebergabe); }},
    {3, {"Wasserweiche einstellen: OK"}, NachRueckgabe(10), 0,
        [](StepContext& c, const Step&) { c.f.weichensteuerung.Korbwahl(2, c.uebergabe); }},
    {4, {"### Vorspülen ###", "Füllen 4 Liter"}, NachRueckgabe(10), 0,
        [](StepContext& c, const Step&) { c.f.befuellung.Fuellen(4.0, c.uebergabe); }},
    {5, {"Starte Wasserweichen-Automatik (alle 70 Sekunden wechseln)"}, Nach(10), 0,
        [](StepContext& c, const Step&) { c.f.weichensteuerung.AutoWWStart(70000); }},
    {6, {"Heizen 35°, Umwälzen, warten bis warm"}, NachRueckgabe(10), 35.0,
        [](StepContext& c, const Step& s) { c.f.heizregelung.HeizenStart(s.sollwert, MitUmwaelzen::Ja, c.uebergabe); }},
    {7, {"Warte weitere 240 Sekunden auf Vorspülen-Ende"}, Nach(240000), 0,
        [](StepContext&, const Step&) {}},
    {8, {"Heizen, Wasserweichen-Automatik & Umwälzen Stop"}, Nach(5000), 0,
        [](StepContext& c, const Step&) { c.f.heizregelung.HeizenStop(); c.f.weichensteuerung.AutoWWStop(); c.m.SetUmwaelzen(0); }},
    {9, {"Wasser abpumpen, Vorspülen fertig"}, NachRueckgabe(10), 0,
        [](StepContext& c, const Step&) { c.f.befuellung.Ausleeren(0, c.uebergabe); }},
    {10, {"Wasserweiche einstellen: OK"}, Nach(10), 0,
        [](StepContext& c, const Step&) { c.f.weichensteuerung.Korbwahl(2, c.uebergabe); }},
    {11, {"### Reinigen ###", "Füllen 4,5 Liter"}, NachRueckgabe(10), 0,
        [](StepContext& c, const Step&) { c.f.befuellung.Fuellen(4.5, c.uebergabe); }},
    {12, {"Starte Wasserweichen-Automatik (alle 70 Sekunden wechseln)"}, Nach(10), 0,
        [](StepContext& c, const Step&) { c.f.weichensteuerung.AutoWWStart(70000); }},
    {13, {"Umwälzen starten"}, Nach(500), 0,
        [](StepContext& c, const Step&) { c.m.SetUmwaelzen(1); }},
    {14, {"Reiniger zugeben"}, NachRueckgabe(500), 0,
        [](StepContext& c, const Step&) { c.f.dosierung.ReinigerOeffnen(c.uebergabe); }},
    {15, {"Heizen 65°, Umwälzen, warten bis warm"}, NachRueckgabe(500), 65.0,
        [](StepContext& c, const Step& s) { c.f.heizregelung.HeizenStart(s.sollwert, MitUmwaelzen::Ja, c.uebergabe); }},
    {16, {"Warte weitere 120 Sekunden"}, Nach(120000), 0,
        [](StepContext&, const Step&) {}},
    {17, {"Heizen Stop, weiter umwälzen"}, Nach(500), 0,
        [](StepContext& c, const Step&) { c.f.heizregelung.HeizenStop(); c.m.SetUmwaelzen(1); }},
    {18, {"Füllen 1 Liter"}, NachRueckgabe(10), 0,
        [](StepContext& c, const Step&) { c.f.befuellung.Fuellen(1.0, c.uebergabe); }},
    {19, {"Warte weitere 120 Sekunden"}, Nach(120000), 0,
        [](StepContext&, const Step&) {}},
    {20, {"Wasserweichen-Automatik & Umwälzen Stop"}, Nach(5000), 0,
        [](StepContext& c, const Step&) { c.f.weichensteuerung.AutoWWStop(); c.m.SetUmwaelzen(0); }},
    {21, {"Wasser abpumpen, Reinigen fertig"}, NachRueckgabe(10), 0,
        [](StepContext& c, const Step&) { c.f.befuellung.Ausleeren(0, c.uebergabe); }},
    {22, {"Wasserweiche einstellen: OK"}, Nach(10), 0,
        [](StepContext& c, const Step&) { c.f.weichensteuerung.Korbwahl(2, c.uebergabe); }},
    {23, {"### Zwischenspülen ###", "Füllen 4 Liter"}, NachRueckgabe(10), 0,
        [](StepContext& c, const Step&) { c.f.befuellung.Fuellen(4.0, c.uebergabe); }},
    {24, {"Starte Wasserweichen-Automatik (alle 70 Sekunden wechseln)"}, Nach(10), 0,
        [](StepContext& c, const Step&) { c.f.weichensteuerung.AutoWWStart(70000); }},
    {25, {"Umwälzen starten"}, Nach(500), 0,
        [](StepContext& c, const Step&) { c.m.SetUmwaelzen(1); }},
    {26, {"Warte 60 Sekunden auf Temperatur-Sensor"}, Nach(60000), 0,
        [](StepContext&, const Step&) {}},
    {27, {"Heizen 55°, Umwälzen, warten bis warm"}, NachRueckgabe(60000), 55.0,
        [](StepContext& c, const Step& s) { c.f.heizregelung.HeizenStart(s.sollwert, MitUmwaelzen::Ja, c.uebergabe); }},
    {28, {"Warte weitere 120 Sekunden"}, Nach(120000), 0,
        [](StepContext&, const Step&) {}},
    {29, {"Heizen, Wasserweichen-Automatik & Umwälzen Stop"}, Nach(5000), 0,
        [](StepContext& c, const Step&) { c.f.heizregelung.HeizenStop(); c.f.weichensteuerung.AutoWWStop(); c.m.SetUmwaelzen(0); }},
    {30, {"Wasser abpumpen, Zwischenspülen fertig"}, NachRueckgabe(10), 0,
        [](StepContext& c, const Step&) { c.f.befuellung.Ausleeren(0, c.uebergabe); }},
    {31, {"Wasserweiche einstellen: OK"}, Nach(10), 0,
        [](StepContext& c, const Step&) { c.f.weichensteuerung.Korbwahl(2, c.uebergabe); }},
    {32, {"### Klarspülen ###", "Füllen 4 Liter"}, NachRueckgabe(10), 0,
        [](StepContext& c, const Step&) { c.f.befuellung.Fuellen(4.0, c.uebergabe); }},
    {33, {"Starte Wasserweichen-Automatik (alle 70 Sekunden wechseln)"}, Nach(10), 0,
        [](StepContext& c, const Step&) { c.f.weichensteuerung.AutoWWStart(70000); }},
    {34, {"Heizen 60°, Umwälzen, warten bis warm"}, NachRueckgabe(10), 60.0,
        [](StepContext& c, const Step& s) { c.f.heizregelung.HeizenStart(s.sollwert, MitUmwaelzen::Ja, c.uebergabe); }},
    {35, {"Warte weitere 120 Sekunden"}, Nach(120000), 0,
        [](StepContext&, const Step&) {}},
    {36, {"Heizen Stop, weiter umwälzen"}, Nach(2000), 0,
        [](StepContext& c, const Step&) { c.f.heizregelung.HeizenStop(); c.m.SetUmwaelzen(1); }},
    {37, {"### Trocknen ###", "Füllen 0,5 l"}, NachRueckgabe(2000), 0,
        [](StepContext& c, const Step&) { c.f.befuellung.Fuellen(0.5, c.uebergabe); }},
    {38, {"Heizen 65°, Umwälzen, warten bis warm"}, NachRueckgabe(2000), 65.0,
        [](StepContext& c, const Step& s) { c.f.heizregelung.HeizenStart(s.sollwert, MitUmwaelzen::Ja, c.uebergabe); }},
    {39, {"Warte weitere 60 Sekunden"}, Nach(60000), 0,
        [](StepContext&, const Step&) {}},
    {40, {"Heizen, Wasserweichen-Automatik & Umwälzen Stop"}, Nach(10), 0,
        [](StepContext& c, const Step&) { c.f.heizregelung.HeizenStop(); c.f.weichensteuerung.AutoWWStop(); c.m.SetUmwaelzen(0); }},
    {41, {"Warte weitere 30 Sekunden"}, Nach(30000), 0,
        [](StepContext&, const Step&) {}},
    {42, {"Wasser abpumpen"}, NachRueckgabe(10), 0,
        [](StepContext& c, const Step&) { c.f.befuellung.Ausleeren(0, c.uebergabe); }},
    {43, {"Füllen 3 Liter"}, NachRueckgabe(10), 0,
        [](StepContext& c, const Step&) { c.f.befuellung.Fuellen(3.0, c.uebergabe); }},
    {44, {"Warte weitere 120 Sekunden"}, Nach(120000), 0,
        [](StepContext&, const Step&) {}},
    {45, {"Wasser abpumpen, trocknen fertig"}, NachRueckgabe(500), 0,
        [](StepContext& c, const Step&) { c.f.befuellung.Ausleeren(28000, c.uebergabe); }},
    {46, {"Programm fertig"}, Nach(10), 0,
        [](StepContext&, const Step&) {}},
};
// clang-format on

static_assert(std::size(Steps) == Programm::ProgrammSchritte);

// The first and the last step of the phase that begins with the info line
// "### <name> ###".
std::pair<int, int> Phase(const char* name) {
    const QString title = QStringLiteral("### %1 ###").arg(QLatin1String(name));
    int first = 0;
    for (const Step& step : Steps) {
        const bool phaseBegins = std::any_of(step.info.begin(), step.info.end(), [](const char* line) {
            return QByteArray(line).startsWith("### ");
        });
        if (first > 0 && phaseBegins) {
            return {first, step.number - 1};
        }
        if (first == 0 && QString::fromUtf8(*step.info.begin()) == title) {
            first = step.number;
        }
    }
    return {first, first > 0 ? Programm::ProgrammSchritte : 0};
}

} // namespace

const HygieneRule& Programm::Hygieneregel() {
    static const HygieneRule regel = []() {
        const auto [first, last] = Phase("Reinigen");
        HygieneRule r{first, last, 0.0, 0.0};
        // The hottest heating of the main wash, and the wait right after it.
        for (int n = first; n >= 1 && n <= last; ++n) {
            const Step& step = Steps[n - 1];
            if (step.sollwert > r.setpoint && n < last &&
                Steps[n].weiter.art == Weiter::Art::Zeit) {
                r.setpoint = step.sollwert;
                r.holdS = Steps[n].weiter.ms / 1000.0;
            }
        }
        for (const Step& step : Steps) {
            if (step.hygiene && step.number < 64) {
                r.otherSteps |= std::uint64_t{1} << step.number;
            }
        }
        return r;
    }();
    return regel;
}

const QString& Programm::TabellenVersion() {
    // What a step does is named by its info lines; with how it goes on and
    // its set-point, they make the table's version.
    static const QString version = []() {
        QCryptographicHash hash(QCryptographicHash::Sha256);
        for (const Step& step : Steps) {
            QByteArray line = QByteArray::number(step.number);
            for (const char* info : step.info) {
                line += '|';
                line += info;
            }
            line += '|' + QByteArray::number(static_cast<int>(step.weiter.art)) + '|' +
                    QByteArray::number(step.weiter.ms) + '|' +
                    QByteArray::number(step.sollwert, 'g', 17) + '|' +
                    QByteArray::number(int(step.hygiene)) + '\n';
            hash.addData(line);
        }
        return QString::fromLatin1(hash.result().toHex().left(12));
    }();
    return version;
}

Programm::Programm(ProcessEnv& env, ProcessFunctions& functions, MachineReset& reset)
    : ProgrammTimer(env.clock), env_(env), functions_(functions), reset_(reset),
      view_(env.output.view()) {
    ProgrammTimer.setOnTimer([this]() { ProgrammTimerTimer(); });
    env_.handBack.setTarget(this);
    for (int i = 0; i < ProgrammSchritte; ++i) {
        Q_ASSERT(Steps[i].number == i + 1);
    }
}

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
        state.programmName = QStringLiteral("Normal 65°C");
        state.programmBeschreibung = QStringLiteral("ca. 19,5l, Laufzeit 90 Minuten");
        state.programmStatus = status_;
        state.programmFortschritt = fortschritt_;
        state.programmFortschrittMax = ProgrammSchritte + 1;
    }
}

void Programm::ProgrammStart(int startab) {
    ProgrammLaeuft_ = true;
    ++lauf_;
    zurueckgegeben_ = false;
    status_ = QStringLiteral("Programm läuft");
    env_.report.AddTipEntry(QStringLiteral("Programm gestartet"));
    fortschritt_ = 0;
    // Any step past the last ends the program on the first tick; the cap
    // only keeps the count from overflowing.
    ProgrammSchritt_ = std::min(startab, std::numeric_limits<int>::max() - 1);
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
        observer_->runEnded(env_.latch.SystemOK() ? RunEnd::Stopped : RunEnd::Fault);
    }
}

void Programm::Programm_StopClick() {
    ProgrammStop();
    reset_.ResetMachine(Ausgaenge::Aus, Handbetrieb::Sperren);
}

void Programm::ProgrammTimerTimer() {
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
    view_.setInputText(Input::Startab, QString::number(ProgrammSchritt_ - 1));
    if (ProgrammSchritt_ >= 1 && ProgrammSchritt_ <= ProgrammSchritte) {
        if (observer_) {
            observer_->stepBegan(ProgrammSchritt_);
        }
        schrittAusfuehren(ProgrammSchritt_);
    }
    if (ProgrammSchritt_ > ProgrammSchritte) {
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
    const Step& step = Steps[number - 1];
    for (const char* line : step.info) {
        AddProgrammInfo(QString::fromUtf8(line));
    }
    const bool warten = step.weiter.art == Weiter::Art::Zeit;
    if (warten) {
        SetProgrammTimer(step.weiter.ms, true);
    }
    StepContext context{functions_, env_.machine,
                        warten ? Uebergabe::Keine : Uebergabe::AnProgramm};
    step.actions(context, step);
}

StepToken Programm::CurrentStep() const {
    return ProgrammLaeuft_ ? StepToken{lauf_, ProgrammSchritt_} : StepToken{};
}

void Programm::HandedBack(StepToken token) {
    if (!ProgrammLaeuft_ || token != CurrentStep() || ProgrammSchritt_ < 1 ||
        ProgrammSchritt_ > ProgrammSchritte) {
        return;
    }
    const Weiter& weiter = Steps[ProgrammSchritt_ - 1].weiter;
    if (weiter.art != Weiter::Art::Rueckgabe || zurueckgegeben_) {
        return;
    }
    zurueckgegeben_ = true;
    SetProgrammTimer(weiter.ms, true);
}

void Programm::Programm_StartClick() {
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
        startab = StrToInt(text);
    } catch (const ConvertError& e) {
        env_.output.ShowError(e.text());
        return;
    }
    if (startab < 0) {
        env_.output.ShowError(QStringLiteral("'%1' ist kein Programmschritt (0 bis %2)")
                                  .arg(text)
                                  .arg(ProgrammSchritte));
        return;
    }
    reset_.ResetMachine(Ausgaenge::Aus, Handbetrieb::Sperren);
    ProgrammStart(startab);
}

} // namespace brovik::server
