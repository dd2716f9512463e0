#pragma once

// The supervision: the check cycle on both links, the limits of 73 °C and
// 7 l, the temperature probe, the reaction to a latched fault, the machine
// reset, the release and lock of the manual panel, the emergency stop and
// the fault reset.

#include "server/core/LinkSession.h"
#include "server/core/ProcessEnv.h"
#include "server/core/ProcessFunctions.h"
#include "server/core/Programm.h"

#include <memory>

namespace brovik::server {

class Supervision : public MachineReset {
public:
    static constexpr int FehlerPause = 500; // ms, blocking, before each reaction
    // How long the heater may be on with the reading at the cold end
    // (9.96 °C) before the probe counts as open: 5 °C water in the heaviest
    // machine with the weakest heater (1.6 kW, 57 kJ/K) leaves it in 3 minutes.
    static constexpr int KaltesEndeFrist = 300000; // ms

    Supervision(ProcessEnv& env, ProcessFunctions& functions, Programm& programm);

    // End of start-up: the check tick runs every CheckInterval from now on.
    void StartCheck();
    void CheckTimerTimer();

    void ResetMachine(Ausgaenge ausgaenge, Handbetrieb handbetrieb) override;
    void ManControlFreigabe(bool enable);
    bool ManControlEnabled() const { return ManControlEnabled_; }

    void BTN_Man_FreigabeClick();
    void EStopButtonClick() { ResetMachine(Ausgaenge::Aus, Handbetrieb::Sperren); }
    void ResetButtonClick();

    Timer CheckTimer;

private:
    void linkPruefen(const LinkSession& session);
    void ohneMesswerte();
    void fehlerReaktion();
    bool fuehlerDefekt() const;
    void fuehlerfehlerMelden();
    void kaltesEndePruefen();

    ProcessEnv& env_;
    ProcessFunctions& functions_;
    Programm& programm_;
    bool ManControlEnabled_ = false;
    qint64 kaltSeit_ = -1; // since when the heater is on at the cold end
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true); // for what it posts
};

} // namespace brovik::server
