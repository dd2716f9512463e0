#pragma once

// The check of a wash program before the machine may run it: a pure
// function from the program's data to its errors. Each error names the
// field as the program file spells it (steps[14].setpoint: the fifteenth
// step, counted from 0 as in the file), the step (1..n) and why.

#include "server/core/ServerConstants.h"
#include "server/core/Waschprogramm.h"

#include <QList>
#include <QString>

namespace brovik::server {

// The set-point keeps this distance from the machine's limit, at which the
// heating latches its fault: the water overshoots a set-point by a few
// kelvin before the loop has switched off.
inline constexpr int SollwertAbstand = 5;                          // K
inline constexpr int MaxSollwert = MaxTemperatur - SollwertAbstand; // °C
// The longest wait, pause after a hand-back or pump-out time of a step:
// every wait of the control has an end the operator can wait for.
inline constexpr int MaxWarteMs = 30 * 60 * 1000;
// The diverter's automatic switches no faster than a positioning may take
// to be judged (Weichensteuerung::WWTasterMax).
inline constexpr int MinWWAutoIntervall = 30000; // ms
// Most steps a program may have (the hygiene flags count up to step 63).
inline constexpr int MaxProgrammSchritte = 63;

struct ProgrammFehler {
    QString feld;    // "steps[14].setpoint", "name", "hygiene.steps[0]"
    int schritt = 0; // the step (1..n) it is in; 0: the program as a whole
    QString grund;
    // "steps[14].setpoint (Schritt 15): <grund>"
    QString text() const;
    bool operator==(const ProgrammFehler&) const = default;
};

// The path of step index i (0-based) as the file spells it: "steps[i]".
QString SchrittFeld(int index);

// Everything that keeps the program from running as it should on this
// machine; empty when it may run.
QList<ProgrammFehler> PruefeProgramm(const Waschprogramm& programm);

} // namespace brovik::server
