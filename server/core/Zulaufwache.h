#pragma once

// The inflow watch: water that enters while nobody commands the inflow
// valve (a valve that sticks open or leaks) is seen on the meter's running
// total, which the sensor client counts whatever the counting gate does.
// Beyond a small allowance it latches a fault, closes the valve once more,
// and runs the drain pump against the water for as long as it comes and a
// while after, with heater and circulation pump off and the alarm on. A
// stop, an emergency stop or a fault reset does not end that while water
// still comes in. The while after counts only fresh totals from a healthy
// sensor client: while the total cannot be read, the water cannot be seen
// to stop, so the drain goes on (the operator is told).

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

    // The meter's total is read: the sensor client's session is healthy,
    // and a total has answered a query sent since it last was not.
    bool Sieht() const;

    // Water has come without a command and the drain pump works against it.
    bool Flutet() const { return flutet_; }

    Timer ZulaufwacheTimer;

private:
    void zulaufOhneBefehl();
    void ausgaengeHalten();
    // While flooding: the total cannot be read.
    void blind(qint64 now);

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
    quint64 blindBis_ = 0; // a total must answer a query sent after this one
    bool blindGemeldet_ = false; // while flooding, the operator knows it is blind
};

// "Zulauf schließt nicht – Wasser läuft ohne Befehl zu"
QString ZulaufSchliesstNichtTip();
// "Zulauf unbeobachtet – keine Messwerte vom Sensor-Client, Abpumpen läuft weiter"
QString ZulaufUnbeobachtetTip();

} // namespace brovik::server
