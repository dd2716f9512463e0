/*
 * Drives the water diverter to a wanted position with a timed cycle on WasserweicheTimer: pulse,
 * pulse end, judgement, pause. A second cycle on WWAutoTimer calls Korbwahl with the next position
 * each period. Korbwahl starts or replaces a cycle, and each tick of WasserweicheTimerTimer moves
 * its phase on. beurteilen maps the measured travel time to a position through PositionForTime and
 * ends the cycle once that position equals WWZiel_. Attempts are counted across replaced cycles;
 * at WWMaxSchaltversuche the cycle stops with a latched fault. A positioning started for a program
 * step hands that step back when the target is reached.
 */
#include "server/core/Weichensteuerung.h"

#include "server/core/ServerLinks.h"
#include "shared/core/Wrapping.h"

namespace brovik::server {

// Returns 0 for any position outside 1 to 4.
int Weichensteuerung::WWZeitPos(int position) {
    switch (position) {
    case 1:
        return 3650;
    case 2:
        return 690;
    case 3:
        return 2810;
    case 4:
        return 1280;
    default:
        return 0;
    }
}

// Each window is the centre plus or minus WWZeitToleranz, both ends included. Where windows
// overlap, the later one in the order 2, 3, 4, 1 wins. For example, t = 700 lies within 690 ± 120
// and gives position 2, while t = 1000 lies in no window and gives 0.
int Weichensteuerung::PositionForTime(qint32 t) {
    int found = 0;
    for (int position : {2, 3, 4, 1}) {
        const int centre = WWZeitPos(position);
        if (t >= centre - WWZeitToleranz && t <= centre + WWZeitToleranz) {
            found = position;
        }
    }
    return found;
}

Weichensteuerung::Weichensteuerung(Clock& clock, Machine& machine, const ServerLinks& links,
                                   FaultReport& report, ProcessTimers& timers,
                                   StepHandBack& handBack, bool testMode)
    : WasserweicheTimer(clock, [this]() { WasserweicheTimerTimer(); }),
      WWAutoTimer(clock, [this]() { WWAutoTimerTimer(); }), clock_(clock), machine_(machine),
      links_(links), report_(report), handBack_(handBack), testMode_(testMode) {
    timers.AddProcessTimer(WasserweicheTimer);
    timers.AddProcessTimer(WWAutoTimer);
}

void Weichensteuerung::Korbwahl(int position, Uebergabe uebergabe) {
    const bool programmWeiter = uebergabe == Uebergabe::AnProgramm;
    // In test mode the position counts as reached at once, so the call takes the branch below and
    // hands back without pulsing.
    if (testMode_) {
        WWPosition_ = position;
    }
    // A different target starts a cycle. The step current now is kept, so the hand-back at the end
    // names the step that asked for the positioning.
    if (position != WWPosition_) {
        KorbwahlProgrammWeiter_ = programmWeiter;
        korbwahlSchritt_ = handBack_.Current();
        machine_.ResetWWTime();
        // A cycle that replaces one under way (the alternation's, say) goes
        // on counting: the diverter has not arrived, and a count that
        // starts again every period would never reach the fault.
        if (!WasserweicheTimer.enabled()) {
            WWSchaltversuche_ = 0;
        }
        WWZiel_ = position;
        WWZyklus_ = WWPhase::Impuls;
        // Enabled first, then the short interval: a running cycle is
        // replaced and the first tick comes 10 ms from now.
        WasserweicheTimer.setEnabled(true);
        WasserweicheTimer.setInterval(ErsterTakt);
        return;
    }
    // Already in position: with AnProgramm the current step is handed back at once; with Keine
    // nothing further happens.
    if (programmWeiter) {
        handBack_.HandBack(handBack_.Current());
    }
    WWPosition_ = position;
}

void Weichensteuerung::WasserweicheTimerTimer() {
    switch (WWZyklus_) {
    // The drive is switched on, and the next tick, WWImpulsDauer later, ends the pulse.
    case WWPhase::Impuls:
        machine_.SetWasserweiche(1);
        WasserweicheTimer.setInterval(WWImpulsDauer);
        WWZyklus_ = WWPhase::ImpulsEnde;
        break;
    case WWPhase::ImpulsEnde:
        machine_.SetWasserweiche(0);
        // The mark taken here lets beurteilen ignore readings from before the pulse ended.
        // impulsEnde_ is where gewartet's bounds count from.
        messwerteNach_ = links_.WWStateMark();
        impulsEnde_ = clock_.now();
        WasserweicheTimer.setInterval(PruefTakt);
        WWZyklus_ = WWPhase::Beurteilen;
        break;
    case WWPhase::Beurteilen:
        beurteilen();
        break;
    // Beurteilen leaves the interval at PruefTakt, so Pause is reached 200 ms after the judgement.
    // The next pulse then comes WWPause later, 800 ms in all.
    case WWPhase::Pause:
        WasserweicheTimer.setInterval(WWPause);
        WWZyklus_ = WWPhase::Impuls;
        break;
    }
}

void Weichensteuerung::beurteilen() {
    Machine& machine = machine_;
    // Until a reading taken after the pulse has come back, the button and
    // the time still show the previous travel: wait as while it is pressed.
    if (!links_.WWStateAnsweredSince(messwerteNach_)) {
        // With an MCU poll interval of 100 ms, the bound is 2 × 100 + 200 = 400 ms after the pulse
        // ended.
        gewartet(2 * links_.MCUUpdateTimer.interval() + PruefTakt);
        return;
    }
    if (machine.GetWWState()) {
        gewartet(WWTasterMax);
        return;
    }
    // Each settled reading is one attempt. The count is checked before the time is read, so the
    // 120th settled reading gives up even if it shows the target.
    if (++WWSchaltversuche_ >= WWMaxSchaltversuche) {
        aufgeben();
        return;
    }
    // An identified position replaces WWPosition_. A time in no window leaves the last known
    // position, which is then compared with the target.
    const qint32 t = WrappingDifference(machine.GetWWTime(), WWZeitOffset);
    if (const int position = PositionForTime(t); position != 0) {
        WWPosition_ = position;
    }
    if (WWPosition_ == WWZiel_) {
        WasserweicheTimer.setEnabled(false);
        machine.SetWasserweiche(0);
        WWPosition_ = WWZiel_;
        if (KorbwahlProgrammWeiter_) {
            handBack_.HandBack(korbwahlSchritt_);
        }
    } else {
        // Not there yet: the cycle pauses and then pulses again.
        WWZyklus_ = WWPhase::Pause;
    }
}

void Weichensteuerung::gewartet(int bound) {
    // The attempt counts only once bound has passed since the pulse ended. Before that the tick
    // just waits; after it, every further PruefTakt tick counts.
    if (clock_.now() - impulsEnde_ >= bound && ++WWSchaltversuche_ >= WWMaxSchaltversuche) {
        aufgeben();
    }
}

void Weichensteuerung::aufgeben() {
    WasserweicheTimer.setEnabled(false);
    machine_.SetWasserweiche(0);
    report_.LatchFault(QStringLiteral("Wasserweiche reagiert nicht (max. Schaltversuche: %1)")
                           .arg(WWMaxSchaltversuche));
}

// The alternation steps on from the position current now.
void Weichensteuerung::AutoWWStart(int intervall) {
    WWAutoPosition_ = WWPosition_;
    WWAutoTimer.setInterval(intervall);
    WWAutoTimer.setEnabled(true);
}

void Weichensteuerung::AutoWWStop() { WWAutoTimer.setEnabled(false); }

void Weichensteuerung::WWAutoTimerTimer() {
    // The alternation runs 2, 3, 4, 2 and so on. Position 1 is reached only as the first step from
    // an unknown position 0.
    if (++WWAutoPosition_ > 4) {
        WWAutoPosition_ = 2;
    }
    Korbwahl(WWAutoPosition_, Uebergabe::Keine);
}

} // namespace brovik::server
