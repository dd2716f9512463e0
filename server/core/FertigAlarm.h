#pragma once

// The program-finished alarm: three groups of three tones on the alarm
// output, a pause between the groups, ending with the output off.

#include "server/core/ProcessEnv.h"

namespace brovik::server {

class FertigAlarm {
public:
    static constexpr int AlarmTakt = 800;    // ms, each tone and each gap
    static constexpr int AlarmPause = 10000; // ms, between groups
    static constexpr int AlarmTonAnzahl = 3; // tones per group
    static constexpr int AlarmGruppenAnzahl = 3;

    FertigAlarm(Clock& clock, Machine& machine, ProcessTimers& timers);

    // Starts the pattern over.
    void StartFertigAlarm();
    // Silences it at once: timer stopped, output off.
    void StopFertigAlarm();
    void ProgrammFertigAlarmTimerTimer();

    Timer ProgrammFertigAlarmTimer;

private:
    Machine& machine_;
    int toene_ = 0;   // toggles in the current group
    int gruppen_ = 0; // groups completed
    bool an_ = false;
    bool pause_ = false;
};

} // namespace brovik::server
