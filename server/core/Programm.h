#pragma once

// The wash program "Normal 65°C": 46 steps run one per tick of the step
// timer. A step either waits (it sets and enables the step timer itself) or
// starts a process function with hand-back and leaves the timer to it.

#include "server/core/ConsoleState.h"
#include "server/core/OperatorView.h"
#include "server/core/ProcessEnv.h"
#include "server/core/ProcessFunctions.h"

namespace brovik::server {

// The machine reset the program stops through (the supervision's).
class MachineReset {
public:
    virtual ~MachineReset() = default;
    virtual void ResetMachine(bool keepOutputs, bool keepManControl) = 0;
};

class Programm {
public:
    static constexpr int ProgrammSchritte = 46;

    Programm(ProcessEnv& env, ProcessFunctions& functions, MachineReset& reset);

    void SetProgrammTimer(int intervall, bool enabled);
    void AddProgrammInfo(const QString& text);
    bool ProgrammRunning() const { return ProgrammLaeuft_; }

    // Shows the program and sizes its progress bar (end of start-up).
    void ProgrammInit();
    // Runs from the step after startab; the first step follows 1 s later.
    void ProgrammStart(int startab);
    void ProgrammStop();
    void ProgrammStep();
    void ProgrammTimerTimer();

    // "Start": resets the machine, then starts from the step in Startab. A
    // Startab that is no step starts nothing and tells the operator why.
    void Programm_StartClick();
    void Programm_StopClick() { ProgrammStop(); }

    int ProgrammSchritt() const { return ProgrammSchritt_; }
    // The program box as the console shows it.
    void Anzeige(ConsoleState& state) const;

private:
    void runStep(int number);

    ProcessEnv& env_;
    ProcessFunctions& functions_;
    MachineReset& reset_;
    OperatorView& view_;
    bool ProgrammLaeuft_ = false;
    int ProgrammSchritt_ = 0;
    bool angezeigt_ = false; // from ProgrammInit on
    QString status_;
    int fortschritt_ = 0;
};

} // namespace brovik::server
