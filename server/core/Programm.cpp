#include "server/core/Programm.h"

#include "shared/core/Convert.h"

#include <algorithm>
#include <QByteArray>
#include <initializer_list>
#include <limits>
#include <utility>

namespace brovik::server {

namespace {

// What a step's actions reach.
struct StepContext {
    ProcessFunctions& f;
    Machine& m;
};

// The step's call of SetProgrammTimer: right after the info lines, or after
// the actions ("last"). A step without one leaves the timer as the tick
// left it: disabled, with the interval of the step before.
struct TimerCall {
    int interval = 0;
    bool enabled = false;
    bool last = false;
    bool present = false;
};

constexpr TimerCall T(int interval, bool enabled) { return {interval, enabled, false, true}; }
constexpr TimerCall Last(int interval, bool enabled) { return {interval, enabled, true, true}; }
constexpr TimerCall None{};
constexpr bool on = true;
constexpr bool off = false;

struct Step {
    int number;
    std::initializer_list<const char*> info;
    TimerCall timer;
    void (*actions)(StepContext&);
};

// clang-format off
const Step Steps[] = {
    {1, {"Programm gestartet", "Restwasser abpumpen"}, T(10, off),
        [](StepContext& c) { c.f.befuellung.Ausleeren(10000, Uebergabe::AnProgramm); }},
    {2, {"Wasserweiche synchronisieren"}, T(10, off),
        [](StepContext& c) { c.f.weichensteuerung.Korbwahl(1, Uebergabe::AnProgramm); }},
    {3, {"Wasserweiche einstellen: OK"}, T(10, off),
        [](StepContext& c) { c.f.weichensteuerung.Korbwahl(2, Uebergabe::AnProgramm); }},
    {4, {"### Vorspülen ###", "Füllen 4 Liter"}, T(10, off),
        [](StepContext& c) { c.f.befuellung.Fuellen(4.0, Uebergabe::AnProgramm); }},
    {5, {"Starte Wasserweichen-Automatik (alle 70 Sekunden wechseln)"}, T(10, on),
        [](StepContext& c) { c.f.weichensteuerung.AutoWWStart(70000); }},
    {6, {"Heizen 35°, Umwälzen, warten bis warm"}, None,
        [](StepContext& c) { c.f.heizregelung.HeizenStart(35.0, MitUmwaelzen::Ja, Uebergabe::AnProgramm); }},
    {7, {"Warte weitere 240 Sekunden auf Vorspülen-Ende"}, T(240000, on),
        [](StepContext&) {}},
    {8, {"Heizen, Wasserweichen-Automatik & Umwälzen Stop"}, Last(5000, on),
        [](StepContext& c) { c.f.heizregelung.HeizenStop(); c.f.weichensteuerung.AutoWWStop(); c.m.SetUmwaelzen(0); }},
    {9, {"Wasser abpumpen, Vorspülen fertig"}, T(10, off),
        [](StepContext& c) { c.f.befuellung.Ausleeren(0, Uebergabe::AnProgramm); }},
    {10, {"Wasserweiche einstellen: OK"}, T(10, on),
        [](StepContext& c) { c.f.weichensteuerung.Korbwahl(2, Uebergabe::Keine); }},
    {11, {"### Reinigen ###", "Füllen 4,5 Liter"}, T(10, off),
        [](StepContext& c) { c.f.befuellung.Fuellen(4.5, Uebergabe::AnProgramm); }},
    {12, {"Starte Wasserweichen-Automatik (alle 70 Sekunden wechseln)"}, T(10, on),
        [](StepContext& c) { c.f.weichensteuerung.AutoWWStart(70000); }},
    {13, {"Umwälzen starten"}, T(500, on),
        [](StepContext& c) { c.m.SetUmwaelzen(1); }},
    {14, {"Reiniger zugeben"}, None,
        [](StepContext& c) { c.f.dosierung.ReinigerOeffnen(Uebergabe::AnProgramm); }},
    {15, {"Heizen 65°, Umwälzen, warten bis warm"}, None,
        [](StepContext& c) { c.f.heizregelung.HeizenStart(65.0, MitUmwaelzen::Ja, Uebergabe::AnProgramm); }},
    {16, {"Warte weitere 120 Sekunden"}, T(120000, on),
        [](StepContext&) {}},
    {17, {"Heizen Stop, weiter umwälzen"}, T(500, on),
        [](StepContext& c) { c.f.heizregelung.HeizenStop(); c.m.SetUmwaelzen(1); }},
    {18, {"Füllen 1 Liter"}, T(10, off),
        [](StepContext& c) { c.f.befuellung.Fuellen(1.0, Uebergabe::AnProgramm); }},
    {19, {"Warte weitere 120 Sekunden"}, T(120000, on),
        [](StepContext&) {}},
    {20, {"Wasserweichen-Automatik & Umwälzen Stop"}, Last(5000, on),
        [](StepContext& c) { c.f.weichensteuerung.AutoWWStop(); c.m.SetUmwaelzen(0); }},
    {21, {"Wasser abpumpen, Reinigen fertig"}, T(10, off),
        [](StepContext& c) { c.f.befuellung.Ausleeren(0, Uebergabe::AnProgramm); }},
    {22, {"Wasserweiche einstellen: OK"}, T(10, on),
        [](StepContext& c) { c.f.weichensteuerung.Korbwahl(2, Uebergabe::Keine); }},
    {23, {"### Zwischenspülen ###", "Füllen 4 Liter"}, T(10, off),
        [](StepContext& c) { c.f.befuellung.Fuellen(4.0, Uebergabe::AnProgramm); }},
    {24, {"Starte Wasserweichen-Automatik (alle 70 Sekunden wechseln)"}, T(10, on),
        [](StepContext& c) { c.f.weichensteuerung.AutoWWStart(70000); }},
    {25, {"Umwälzen starten"}, T(500, on),
        [](StepContext& c) { c.m.SetUmwaelzen(1); }},
    {26, {"Warte 60 Sekunden auf Temperatur-Sensor"}, T(60000, on),
        [](StepContext&) {}},
    {27, {"Heizen 55°, Umwälzen, warten bis warm"}, None,
        [](StepContext& c) { c.f.heizregelung.HeizenStart(55.0, MitUmwaelzen::Ja, Uebergabe::AnProgramm); }},
    {28, {"Warte weitere 120 Sekunden"}, T(120000, on),
        [](StepContext&) {}},
    {29, {"Heizen, Wasserweichen-Automatik & Umwälzen Stop"}, Last(5000, on),
        [](StepContext& c) { c.f.heizregelung.HeizenStop(); c.f.weichensteuerung.AutoWWStop(); c.m.SetUmwaelzen(0); }},
    {30, {"Wasser abpumpen, Zwischenspülen fertig"}, T(10, off),
        [](StepContext& c) { c.f.befuellung.Ausleeren(0, Uebergabe::AnProgramm); }},
    {31, {"Wasserweiche einstellen: OK"}, T(10, on),
        [](StepContext& c) { c.f.weichensteuerung.Korbwahl(2, Uebergabe::Keine); }},
    {32, {"### Klarspülen ###", "Füllen 4 Liter"}, T(10, off),
        [](StepContext& c) { c.f.befuellung.Fuellen(4.0, Uebergabe::AnProgramm); }},
    {33, {"Starte Wasserweichen-Automatik (alle 70 Sekunden wechseln)"}, T(10, on),
        [](StepContext& c) { c.f.weichensteuerung.AutoWWStart(70000); }},
    {34, {"Heizen 60°, Umwälzen, warten bis warm"}, None,
        [](StepContext& c) { c.f.heizregelung.HeizenStart(60.0, MitUmwaelzen::Ja, Uebergabe::AnProgramm); }},
    {35, {"Warte weitere 120 Sekunden"}, T(120000, on),
        [](StepContext&) {}},
    {36, {"Heizen Stop, weiter umwälzen"}, T(2000, on),
        [](StepContext& c) { c.f.heizregelung.HeizenStop(); c.m.SetUmwaelzen(1); }},
    {37, {"### Trocknen ###", "Füllen 0,5 l"}, None,
        [](StepContext& c) { c.f.befuellung.Fuellen(0.5, Uebergabe::AnProgramm); }},
    {38, {"Heizen 65°, Umwälzen, warten bis warm"}, None,
        [](StepContext& c) { c.f.heizregelung.HeizenStart(65.0, MitUmwaelzen::Ja, Uebergabe::AnProgramm); }},
    {39, {"Warte weitere 60 Sekunden"}, T(60000, on),
        [](StepContext&) {}},
    {40, {"Heizen, Wasserweichen-Automatik & Umwälzen Stop"}, Last(10, on),
        [](StepContext& c) { c.f.heizregelung.HeizenStop(); c.f.weichensteuerung.AutoWWStop(); c.m.SetUmwaelzen(0); }},
    {41, {"Warte weitere 30 Sekunden"}, T(30000, on),
        [](StepContext&) {}},
    {42, {"Wasser abpumpen"}, T(10, off),
        [](StepContext& c) { c.f.befuellung.Ausleeren(0, Uebergabe::AnProgramm); }},
    {43, {"Füllen 3 Liter"}, T(10, off),
        [](StepContext& c) { c.f.befuellung.Fuellen(3.0, Uebergabe::AnProgramm); }},
    {44, {"Warte weitere 120 Sekunden"}, T(120000, on),
        [](StepContext&) {}},
    {45, {"Wasser abpumpen, trocknen fertig"}, T(500, off),
        [](StepContext& c) { c.f.befuellung.Ausleeren(28000, Uebergabe::AnProgramm); }},
    {46, {"Programm fertig"}, T(10, on),
        [](StepContext&) {}},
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

bool Programm::Hauptwaesche(int schritt) {
    static const std::pair<int, int> reinigen = Phase("Reinigen");
    return schritt >= reinigen.first && schritt <= reinigen.second;
}

Programm::Programm(ProcessEnv& env, ProcessFunctions& functions, MachineReset& reset)
    : env_(env), functions_(functions), reset_(reset), view_(env.output.view()) {
    env_.ProgrammTimer.setOnTimer([this]() { ProgrammTimerTimer(); });
    for (int i = 0; i < ProgrammSchritte; ++i) {
        Q_ASSERT(Steps[i].number == i + 1);
    }
}

void Programm::SetProgrammTimer(int intervall, bool enabled) {
    env_.ProgrammTimer.setInterval(intervall);
    env_.ProgrammTimer.setEnabled(enabled);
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
    env_.ProgrammTimer.setEnabled(false);
    ProgrammStep();
}

void Programm::ProgrammStep() {
    if (!ProgrammLaeuft_) {
        return;
    }
    ++ProgrammSchritt_;
    fortschritt_ = ProgrammSchritt_;
    view_.setInputText(Input::Startab, QString::number(ProgrammSchritt_ - 1));
    if (ProgrammSchritt_ >= 1 && ProgrammSchritt_ <= ProgrammSchritte) {
        if (observer_) {
            observer_->stepBegan(ProgrammSchritt_);
        }
        schrittAusfuehren(ProgrammSchritt_);
    }
    if (ProgrammSchritt_ > ProgrammSchritte) {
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
    if (step.timer.present && !step.timer.last) {
        SetProgrammTimer(step.timer.interval, step.timer.enabled);
    }
    StepContext context{functions_, env_.machine};
    step.actions(context);
    if (step.timer.present && step.timer.last) {
        SetProgrammTimer(step.timer.interval, step.timer.enabled);
    }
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
