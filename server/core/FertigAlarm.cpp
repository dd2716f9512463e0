#include "server/core/FertigAlarm.h"

namespace brovik::server {

FertigAlarm::FertigAlarm(Clock& clock, Machine& machine, ProcessTimers& timers)
    : ProgrammFertigAlarmTimer(clock, [this]() { ProgrammFertigAlarmTimerTimer(); }),
      machine_(machine) {
    timers.AddProcessTimer(ProgrammFertigAlarmTimer);
}

void FertigAlarm::StartFertigAlarm() {
    tones_ = 0;
    groups_ = 0;
    on_ = false;
    pause_ = false;
    ProgrammFertigAlarmTimer.setInterval(AlarmTakt);
    ProgrammFertigAlarmTimer.setEnabled(true);
}

void FertigAlarm::StopFertigAlarm() {
    ProgrammFertigAlarmTimer.setEnabled(false);
    machine_.SetAlarm(0);
}

void FertigAlarm::ProgrammFertigAlarmTimerTimer() {
    if (pause_) {
        pause_ = false;
        ++groups_;
        tones_ = 0;
        ProgrammFertigAlarmTimer.setInterval(AlarmTakt);
        on_ = false;
    }
    on_ = !on_;
    ++tones_;
    machine_.SetAlarm(on_ ? 1 : 0);
    if (tones_ == 2 * AlarmTonAnzahl) {
        if (groups_ == AlarmGruppenAnzahl - 1) {
            ProgrammFertigAlarmTimer.setEnabled(false);
        } else {
            ProgrammFertigAlarmTimer.setInterval(AlarmPause);
            pause_ = true;
        }
        machine_.SetAlarm(0);
    }
}

} // namespace brovik::server
