#pragma once

// The water diverter: four positions in a fixed cycle, reached by drive
// pulses and told apart by the travel time the MCU measures on the
// diverter's button. Korbwahl pulses until the wanted position is
// identified; the automatic alternation moves on to the next basket
// position at a fixed period while the wash program circulates.

#include "server/core/ProcessEnv.h"

namespace brovik::server {

class Weichensteuerung {
public:
    static constexpr int WWImpulsDauer = 350; // ms, drive pulse
    static constexpr int WWPause = 600;       // ms, before the next pulse
    static constexpr int WWZeitOffset = 0;
    static constexpr int WWZeitToleranz = 120;
    static constexpr int WWMaxSchaltversuche = 120;
    static constexpr int ErsterTakt = 10; // ms after Korbwahl
    static constexpr int PruefTakt = 200; // ms, while waiting and judging
    // Waiting to judge is bounded: once a button has read pressed this long
    // after the pulse (eight times the slowest travel), or no reading taken
    // after the pulse has come within two polls, every further judgement
    // tick counts as an attempt, so that the attempts run out.
    static constexpr int WWTasterMax = 30000; // ms

    // Window centre of position p (1 to 4), in the machine model's unit.
    static int WWZeitPos(int position);
    // The position whose window holds the diverter time t, or 0.
    static int PositionForTime(qint32 t);

    Weichensteuerung(Clock& clock, Machine& machine, const ServerLinks& links, FaultReport& report,
                     ProcessTimers& timers, StepHandBack& handBack, bool testMode);

    void Korbwahl(int position, Uebergabe uebergabe);
    void WasserweicheTimerTimer();
    void AutoWWStart(int intervall);
    void AutoWWStop();
    void WWAutoTimerTimer();

    Timer WasserweicheTimer;
    Timer WWAutoTimer;

    // 0 until a position is first known.
    int WWPosition() const { return WWPosition_; }
    int WWZiel() const { return WWZiel_; }
    int WWSchaltversuche() const { return WWSchaltversuche_; }
    int WWAutoPosition() const { return WWAutoPosition_; }

private:
    void beurteilen();
    // The judgement tick could not judge: after its bound it counts.
    void gewartet(int bound);
    void aufgeben();

    Clock& clock_;
    Machine& machine_;
    const ServerLinks& links_;
    FaultReport& report_;
    StepHandBack& handBack_;
    const bool testMode_;
    int WWPosition_ = 0;
    int WWZiel_ = 0;
    // Where a positioning cycle stands: the pulse starts, the pulse ends,
    // the readings are awaited and judged, a pause before the next pulse.
    enum class WWPhase { Impuls, ImpulsEnde, Beurteilen, Pause };
    WWPhase WWZyklus_ = WWPhase::Impuls;
    int WWSchaltversuche_ = 0;
    bool KorbwahlProgrammWeiter_ = false;
    StepToken korbwahlSchritt_; // the step a positioning with hand-back was started for
    int WWAutoPosition_ = 0;
    // Judging waits for readings taken after the pulse ended.
    quint64 messwerteNach_ = 0;
    qint64 impulsEnde_ = 0; // ms
};

} // namespace brovik::server
