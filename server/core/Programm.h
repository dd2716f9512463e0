#pragma once

// The sequencer of the wash program "Normal 65°C" (NormalProgramm(), 46
// steps as data), each of which declares how the program goes on: after a
// wait, or once the function it starts hands back to it, then after a
// pause. It runs a step's actions through a small interpreter, owns its
// step timer; a hand-back names the run and step it belongs to.

#include "record/core/RunTerms.h"
#include "server/core/ConsoleState.h"
#include "server/core/OperatorView.h"
#include "server/core/ProcessEnv.h"
#include "server/core/ProcessFunctions.h"
#include "server/core/Waschprogramm.h"

namespace brovik::server {

// The program tells of its runs in the run record's terms.
using record::HygieneRule;
using record::RunEnd;

// What a machine reset leaves as it is.
enum class Ausgaenge { Aus, Behalten };       // the outputs: all off, or kept
enum class Handbetrieb { Sperren, Behalten }; // the manual panel: locked, or kept

// The machine reset that a start and the stop button call (the supervision's).
class MachineReset {
public:
    virtual ~MachineReset() = default;
    virtual void ResetMachine(Ausgaenge ausgaenge, Handbetrieb handbetrieb) = 0;
};

// Who follows the runs of the program (the run recorder).
class RunObserver {
public:
    virtual ~RunObserver() = default;
    // "Start": the first step to run is firstStep.
    virtual void runStarted(int firstStep) = 0;
    virtual void stepBegan(int step) = 0;
    // Finished, or stopped: by a fault when one is latched, else by the
    // operator.
    virtual void runEnded(RunEnd how) = 0;
};

class Programm : public StepHandBack::Target {
public:
    static constexpr int ProgrammSchritte = 46;

    Programm(ProcessEnv& env, ProcessFunctions& functions, MachineReset& reset);
    ~Programm() override { env_.handBack.setTarget(nullptr); }
    Programm(const Programm&) = delete;
    Programm& operator=(const Programm&) = delete;

    // The step timer: the wait of a step, or the pause after its hand-back.
    Timer ProgrammTimer;

    void SetProgrammTimer(int intervall, bool enabled);
    void AddProgrammInfo(const QString& text);
    bool ProgrammRunning() const { return ProgrammLaeuft_; }

    // Shows the program and sizes its progress bar (end of start-up).
    void ProgrammInit();
    // Runs from the step after startab; the first step follows 1 s later.
    void ProgrammStart(int startab);
    // Stops the sequence (the caller resets the machine).
    void ProgrammStop();
    void ProgrammStep();
    void ProgrammTimerTimer();

    // "Start": resets the machine, then starts from the step in Startab. A
    // Startab that is no step starts nothing and tells the operator why.
    void Programm_StartClick();
    // "Stop": the sequence stops, the machine is reset with all outputs off.
    void Programm_StopClick();

    int ProgrammSchritt() const { return ProgrammSchritt_; }
    // The main wash, from "### Reinigen ###" to the step before the next
    // phase, with the set-point of its heating and the wait that holds it.
    static const HygieneRule& Hygieneregel();
    static bool Hauptwaesche(int schritt) { return Hygieneregel().isMainWash(schritt); }
    // A short version of the step table (what each step says it does, how
    // it goes on, its set-point): changes whenever the table does.
    static const QString& TabellenVersion();
    void setObserver(RunObserver* observer) { observer_ = observer; }
    // The program box as the console shows it.
    void Anzeige(ConsoleState& state) const;

    // The step running now (none while the program does not run), and a
    // function's hand-back to a step.
    StepToken CurrentStep() const override;
    void HandedBack(StepToken token) override;

private:
    void schrittAusfuehren(int number);
    void aktionAusfuehren(const Aktion& aktion, const Schritt& step, Uebergabe uebergabe);
    int anzahl() const;

    ProcessEnv& env_;
    ProcessFunctions& functions_;
    MachineReset& reset_;
    OperatorView& view_;
    const Waschprogramm& programm_;
    bool ProgrammLaeuft_ = false;
    int ProgrammSchritt_ = 0;
    int lauf_ = 0;                // counts the starts: a run's hand-backs are its own
    bool zurueckgegeben_ = false; // the current step was handed back
    bool angezeigt_ = false; // from ProgrammInit on
    QString status_;
    int fortschritt_ = 0;
    RunObserver* observer_ = nullptr;
};

} // namespace brovik::server
