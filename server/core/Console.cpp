/*
 * Builds the console's display as one ConsoleState value on each call of State, only reading the
 * machine, the links, the latch and the heating, filling, dosing and diverter functions. The
 * program then fills its own box through Anzeige. The phase and what may be clicked also depend on
 * two flags, which SetBedienbar and SetEnding only ever switch on.
 */
#include "server/core/Console.h"

#include "server/core/ServerConstants.h"
#include "server/core/ServerLinks.h"

#include <algorithm>
#include <cmath>

namespace brovik::server {

Console::Console(ProcessEnv& env, ProcessFunctions& functions, const Programm& programm,
                 const Supervision& supervision)
    : env_(env), functions_(functions), programm_(programm), supervision_(supervision) {}

int Console::BarPosition(double value, int minimum, int maximum) {
    // Held within the range before it becomes an integer, so that any
    // value (an infinite one too) has a position.
    const double rounded = std::nearbyint(std::clamp(value, double(minimum), double(maximum)));
    // std::clamp hands a NaN back unchanged and nearbyint keeps it NaN, so NaN falls to minimum.
    // An infinite value is clamped to a bound first. Under the default rounding mode 2.5 gives 2
    // and 3.5 gives 4.
    return std::isnan(rounded) ? minimum : static_cast<int>(rounded);
}

ConsoleState Console::State() const {
    const Machine& m = env_.machine;
    const ServerLinks& links = env_.links;
    const Heizregelung& heizregelung = functions_.heizregelung;
    ConsoleState state;
    state.temperatur = m.GetTemperatur();
    state.zulauf = m.GetZulaufLiter();
    state.verbrauch = m.GetVerbrauchLiter();
    state.fuellstand = m.GetFuellstand();
    state.sollTemperatur = heizregelung.HeizenSollwert();
    state.sollZulauf = functions_.befuellung.FuellenSollmenge();
    // The fill-level bar runs from empty to the fill limit, so a level counted above MaxFuellstand
    // shows as a full bar.
    state.fuellstandBalken = BarPosition(m.GetFuellstand(), 0, MaxFuellstand);
    state.temperaturBalken = BarPosition(m.GetTemperatur(), MinTemperatur, MaxTemperatur);
    state.tempRaw = m.GetTempRaw();
    state.inRaw = m.GetInRaw();
    state.inSumRaw = m.GetInSumRaw();
    state.wwZeit = m.GetWWTime();

    const auto set = [&state](Panel panel, bool on) {
        state.panels[static_cast<std::size_t>(panel)] = on;
    };
    set(Panel::MCU, links.MCUReady());
    set(Panel::REL, links.RELReady());
    set(Panel::OK, env_.latch.SystemOK());
    set(Panel::Luefter, m.GetLuefter() != 0);
    set(Panel::Alarm, m.GetAlarm() != 0);
    set(Panel::Umwaelzen, m.GetUmwaelzen() != 0);
    set(Panel::Motoranlauf, m.GetMotoranlauf() != 0);
    set(Panel::Wasserweiche, m.GetWasserweiche() != 0);
    set(Panel::Reiniger, m.GetReiniger() != 0);
    set(Panel::Heizung, m.GetHeizung() != 0);
    set(Panel::Zulauf, m.GetZulauf() != 0);
    set(Panel::Ablauf, m.GetAblauf() != 0);
    set(Panel::Regenerieren, m.GetRegenerieren() != 0);
    set(Panel::ReinigerOffen, functions_.dosierung.ReinigerOffen());
    set(Panel::HeizenLaeuft, heizregelung.HeizenTimer.enabled());
    set(Panel::HeizenSolltErr,
        heizregelung.SollwertErreicht() && heizregelung.HeizenTimer.enabled());
    set(Panel::Korbwahl, functions_.weichensteuerung.WasserweicheTimer.enabled());
    set(Panel::WWTaster, m.GetWWState());
    set(Panel::EN_IN, m.GetCounterEnabled());
    const int position = functions_.weichensteuerung.WWPosition();
    // Any position outside 1 to 4 is passed on as 0, meaning unknown.
    state.wwPosition = position >= 1 && position <= 4 ? position : 0;

    // Called after the panels are filled, so the program sees the rest of the state when it adds
    // its box.
    programm_.Anzeige(state);

    const bool running = programm_.ProgrammRunning();
    const bool ok = env_.latch.SystemOK();
    // Start is enabled exactly when stop is not: with a fault latched, start stays clickable even
    // while the program runs.
    state.startEnabled = !ok || !running;
    state.stopEnabled = ok && running;
    state.bedienbar = bedienbar_;
    state.manuellFreigegeben = supervision_.ManControlEnabled();
    // Before the end of start-up the latch is open without a fault: only a
    // fault told then counts.
    if (ending_) {
        state.phase = ServerPhase::ShuttingDown;
    } else if (env_.latch.Faults() > 0 || (bedienbar_ && !ok)) {
        state.phase = ServerPhase::Fault;
    } else if (!bedienbar_) {
        state.phase = ServerPhase::Starting;
    } else {
        state.phase = running ? ServerPhase::Running : ServerPhase::Ready;
    }
    return state;
}

} // namespace brovik::server
