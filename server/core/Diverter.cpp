#include "server/core/Diverter.h"

#include "server/core/ServerLinks.h"

namespace brovik::server {

int Diverter::WWZeitPos(int position) {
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

int Diverter::PositionForTime(qint32 t) {
    int found = 0;
    for (int position : {2, 3, 4, 1}) {
        const int centre = WWZeitPos(position);
        if (t >= centre - WWZeitToleranz && t <= centre + WWZeitToleranz) {
            found = position;
        }
    }
    return found;
}

Diverter::Diverter(ProcessEnv& env)
    : WasserweicheTimer(env.clock, [this]() { WasserweicheTimerTimer(); }),
      WWAutoTimer(env.clock, [this]() { WWAutoTimerTimer(); }), env_(env) {
    env_.AddProcessTimer(WasserweicheTimer);
    env_.AddProcessTimer(WWAutoTimer);
}

void Diverter::Korbwahl(int position, bool programmWeiter) {
    if (env_.testMode) {
        WWPosition_ = position;
    }
    if (position != WWPosition_) {
        KorbwahlProgrammWeiter_ = programmWeiter;
        env_.machine.ResetWWTime();
        // A cycle that replaces one under way (the alternation's, say) goes
        // on counting: the diverter has not arrived, and a count that
        // starts again every period would never reach the fault.
        if (!WasserweicheTimer.enabled()) {
            WWSchaltversuche_ = 0;
        }
        WWZiel_ = position;
        WWZyklus_ = 0;
        // Enabled first, then the short interval: a running cycle is
        // replaced and the first tick comes 10 ms from now.
        WasserweicheTimer.setEnabled(true);
        WasserweicheTimer.setInterval(FirstTick);
        return;
    }
    if (programmWeiter) {
        env_.HandBack();
    }
    WWPosition_ = position;
}

void Diverter::WasserweicheTimerTimer() {
    switch (WWZyklus_) {
    case 0:
        env_.machine.SetWasserweiche(1);
        WasserweicheTimer.setInterval(WWImpulsDauer);
        WWZyklus_ = 1;
        break;
    case 1:
        env_.machine.SetWasserweiche(0);
        readingsAfter_ = env_.links.WWStateMark();
        pulseEnded_ = env_.clock.now();
        WasserweicheTimer.setInterval(JudgeTick);
        WWZyklus_ = 2;
        break;
    case 2:
        judge();
        break;
    default:
        WasserweicheTimer.setInterval(WWPause);
        WWZyklus_ = 0;
        break;
    }
}

void Diverter::judge() {
    Machine& machine = env_.machine;
    // Until a reading taken after the pulse has come back, the button and
    // the time still show the previous travel: wait as while it is pressed.
    if (!env_.links.WWStateAnsweredSince(readingsAfter_)) {
        waited(2 * env_.links.MCUUpdateTimer.interval() + JudgeTick);
        return;
    }
    if (machine.GetWWState()) {
        waited(WWTasterMax);
        return;
    }
    if (++WWSchaltversuche_ >= WWMaxSchaltversuche) {
        giveUp();
        return;
    }
    const qint32 t = static_cast<qint32>(static_cast<quint32>(machine.GetWWTime()) -
                                         static_cast<quint32>(WWZeitOffset));
    if (const int position = PositionForTime(t); position != 0) {
        WWPosition_ = position;
    }
    if (WWPosition_ == WWZiel_) {
        WasserweicheTimer.setEnabled(false);
        machine.SetWasserweiche(0);
        WWPosition_ = WWZiel_;
        if (KorbwahlProgrammWeiter_) {
            env_.HandBack();
        }
    } else {
        WWZyklus_ = 3;
    }
}

void Diverter::waited(int bound) {
    if (env_.clock.now() - pulseEnded_ >= bound && ++WWSchaltversuche_ >= WWMaxSchaltversuche) {
        giveUp();
    }
}

void Diverter::giveUp() {
    WasserweicheTimer.setEnabled(false);
    env_.machine.SetWasserweiche(0);
    env_.LatchFault(QStringLiteral("Wasserweiche reagiert nicht (max. Schaltversuche: %1)")
                        .arg(WWMaxSchaltversuche));
}

void Diverter::AutoWWStart(int intervall) {
    WWAutoPosition_ = WWPosition_;
    WWAutoTimer.setInterval(intervall);
    WWAutoTimer.setEnabled(true);
}

void Diverter::AutoWWStop() { WWAutoTimer.setEnabled(false); }

void Diverter::WWAutoTimerTimer() {
    if (++WWAutoPosition_ > 4) {
        WWAutoPosition_ = 2;
    }
    Korbwahl(WWAutoPosition_, false);
}

} // namespace brovik::server
