#pragma once

// What the operator console shows, as one value that the core builds on
// each refresh, and the buttons and fields it has, as the core knows them.
// The window maps them onto its widgets; the simulation and the tests read
// the same value.

#include "shared/core/ServerPhase.h"

#include <QString>
#include <array>
#include <iterator>

namespace brovik::server {

// The buttons. The manual panel's come last, from ManHeizenBis on.
enum class Control {
    ResetButton,
    EStopButton,
    ProgrammStart,
    ProgrammStop,
    ManFreigabe,
    // The manual panel's upper block: the functions.
    ManHeizenBis,
    ManHeizenStop,
    ManFuellenBis,
    ManAbpumpen,
    ManReiniger,
    ManRegenerieren,
    ManKorbwahl,
    // Its lower block: one output each.
    Man2Umwaelzen,
    Man2Korbwahl,
    Man2Reiniger,
    Man2Regenerieren,
    Man2Heizung,
    Man2Zulauf,
    Man2Ablauf,
};
inline constexpr int ControlCount = static_cast<int>(Control::Man2Ablauf) + 1;

// A button of the manual panel: enabled only while the panel is released.
constexpr bool IsManual(Control control) { return control >= Control::ManHeizenBis; }

// A button's words as the console shows them; the manual panel's with
// "Hand: " before them ("Hand: Heizen", "Hand: Zulauf").
inline QString ControlText(Control control) {
    static constexpr const char* Texts[] = {
        "Fehlermeldung rücksetzen", "STOP", "Start", "Stop", "Freigabe",
        "Heizen", "Heizen Stop", "Füllen", "Abpumpen", "Reiniger", "Regenerieren",
        "Wasserweiche", "Umwälzen", "Wasserweiche (Ausgang)", "Reiniger (Ausgang)",
        "Regenerieren (Ausgang)", "Heizung", "Zulauf", "Ablauf",
    };
    static_assert(std::size(Texts) == ControlCount);
    const QString text = QString::fromUtf8(Texts[static_cast<int>(control)]);
    return IsManual(control) ? QStringLiteral("Hand: ") + text : text;
}

// The fields the operator types into ("Start ab" is also written by the
// program: the step it would resume at).
enum class Input { Startab, HeizenSollwert, FuellenSollwert, Korb };

// The status panels: lit (lime) or not (red).
enum class Panel {
    MCU,
    REL,
    OK,
    Luefter,
    Alarm,
    Umwaelzen,
    Motoranlauf,
    Wasserweiche,
    Reiniger,
    Heizung,
    Zulauf,
    Ablauf,
    Regenerieren,
    ReinigerOffen,
    HeizenLaeuft,
    HeizenSolltErr,
    Korbwahl,
    WWTaster,
    EN_IN,
};
inline constexpr int PanelCount = static_cast<int>(Panel::EN_IN) + 1;

struct ConsoleState {
    // Measured and wanted, as numbers: the window formats what changed.
    double temperatur = 0.0;     // °C
    double zulauf = 0.0;         // l since the counter's last reset
    double verbrauch = 0.0;      // l, all the water
    double fuellstand = 0.0;     // l in the machine, as counted
    double sollTemperatur = 0.0; // °C
    double sollZulauf = 0.0;     // l
    // The bars' positions.
    int fuellstandBalken = 0;
    int temperaturBalken = 0;
    // The MCU's readings as they came.
    qint32 tempRaw = 0;
    qint32 inRaw = 0;
    qint32 inSumRaw = 0;
    qint32 wwZeit = 0;

    std::array<bool, PanelCount> panels{};
    // The diverter's position, 1 to 4; 0 while not known (its panels then
    // stay as they were).
    int wwPosition = 0;

    // The program box: shown from the end of start-up.
    bool programmAngezeigt = false;
    QString programmName;
    QString programmBeschreibung;
    QString programmStatus; // "Programm läuft", "Beendet", ...
    int programmFortschritt = 0;
    int programmFortschrittMax = 0;

    // What may be clicked.
    bool startEnabled = false;
    bool stopEnabled = false;
    bool bedienbar = false;          // reset, STOP and "Freigabe", from the end of start-up
    ServerPhase phase = ServerPhase::Starting;
    bool manuellFreigegeben = false; // the manual panel released

    bool panel(Panel p) const { return panels[static_cast<std::size_t>(p)]; }
    bool enabled(Control control) const;

    bool operator==(const ConsoleState&) const = default;
};

inline bool ConsoleState::enabled(Control control) const {
    switch (control) {
    case Control::ProgrammStart:
        return startEnabled;
    case Control::ProgrammStop:
        return stopEnabled;
    case Control::ResetButton:
    case Control::EStopButton:
    case Control::ManFreigabe:
        return bedienbar;
    default:
        return manuellFreigegeben;
    }
}

} // namespace brovik::server
