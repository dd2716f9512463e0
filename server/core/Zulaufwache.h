#pragma once

// The inflow watch: water that enters while nobody commands the inflow
// valve (a valve that sticks open or leaks) is seen on the meter's running
// total, which the sensor client counts whatever the counting gate does.
// Beyond a small allowance it latches a fault, closes the valve once more,
// and runs the drain pump against the water for as long as it comes and a
// while after, with heater and circulation pump off and the alarm on. A
// stop, an emergency stop or a fault reset does not end that while water
// still comes in.

#include "server/core/ProcessEnv.h"

namespace brovik::server {

class Zulaufwache {
public:
    static constexpr int Takt = 500; // ms
    // After the valve was commanded closed the meter may still turn a
    // little; only then does the watch begin.
    static constexpr int ZulaufNachlauf = 3000; // ms
    // Water beyond this that nobody commanded is a fault: 0.2 l.
    static constexpr qint32 ErlaubteImpulse = 28;
    // The drain runs on this long after the last water that came.
    static constexpr int AbpumpenNachlauf = 60000; // ms

    Zulaufwache(Clock& clock, Machine& machine, const ServerLinks& links, FaultReport& report);

    // End of start-up: the watch runs from now on, whatever else runs.
    void Start();
    void ZulaufwacheTimerTimer();
    // After a machine reset, which switched everything off: a flood keeps
    // its drain and alarm.
    void NachReset();

    // Water has come without a command and the drain pump works against it.
    bool Flutet() const { return flutet_; }

    Timer ZulaufwacheTimer;

private:
    void zulaufOhneBefehl();
    void ausgaengeHalten();

    Clock& clock_;
    Machine& machine_;
    const ServerLinks& links_;
    FaultReport& report_;
    qint64 geschlossenSeit_ = -1; // the valve commanded closed since (ms)
    bool basisGueltig_ = false;
    qint32 basis_ = 0; // the running total when the watch began
    bool flutet_ = false;
    qint32 letzteSumme_ = 0; // while flooding: the total last seen to grow
    qint64 letztesWasser_ = 0;
    qint32 gemeldet_ = 0; // the total at the last latched fault
};

// "Zulauf schließt nicht – Wasser läuft ohne Befehl zu"
QString FloodTip();

} // namespace brovik::server
