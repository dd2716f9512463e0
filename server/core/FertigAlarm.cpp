/*
 * Plays the finished alarm on one timer whose interval switches between the tone step and the
 * group pause; each tick toggles the alarm output.
 */
#include "server/core/FertigAlarm.h"

namespace brovik::server {

FertigAlarm::FertigAlarm(Clock& clock, Machine& machine, ProcessTimers& timers)
    : ProgrammFertigAlarmTimer(clock, [this]() { ProgrammFertigAlarmTimerTimer(); }),
      machine_(machine) {
    timers.AddProcessTimer(ProgrammFertigAlarmTimer);
}

void FertigAlarm::StartFertigAlarm() {
    toene_ = 0;
    gruppen_ = 0;
    an_ = false;
    pause_ = false;
    ProgrammFertigAlarmTimer.setInterval(AlarmTakt);
    ProgrammFertigAlarmTimer.setEnabled(true);
}

void FertigAlarm::StopFertigAlarm() {
    ProgrammFertigAlarmTimer.setEnabled(false);
    machine_.SetAlarm(0);
}

void FertigAlarm::ProgrammFertigAlarmTimerTimer() {
    // After the pause, resetting an_ makes this tick sound the new group's first tone.
    if (pause_) {
        pause_ = false;
        ++gruppen_;
        toene_ = 0;
        ProgrammFertigAlarmTimer.setInterval(AlarmTakt);
        an_ = false;
    }
    an_ = !an_;
    ++toene_;
    machine_.SetAlarm(an_ ? 1 : 0);
    // Six toggles make a group: ticks 1, 3 and 5 turn the output on, and ticks 2, 4 and 6 turn it
    // off.
    if (toene_ == 2 * AlarmTonAnzahl) {
        // gruppen_ counts earlier groups, so the third group stops the timer when gruppen_ is 2.
        if (gruppen_ == AlarmGruppenAnzahl - 1) {
            ProgrammFertigAlarmTimer.setEnabled(false);
        } else {
            ProgrammFertigAlarmTimer.setInterval(AlarmPause);
            pause_ = true;
        }
        machine_.SetAlarm(0);
    }
}

} // namespace brovik::server
