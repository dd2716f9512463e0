#pragma once

// The operator console's live display: measured values, set-points, output
// states, link and fault states, the running functions and the diverter
// position, refreshed from the core on every tick of the display timer.

#include "server/core/ProcessEnv.h"
#include "server/core/ProcessFunctions.h"
#include "server/core/Programm.h"

namespace brovik::server {

class Console {
public:
    Console(ProcessEnv& env, ProcessFunctions& functions, Programm& programm);

    // Writes every dynamic control. The window paints only what changed.
    void GUIUpdate();

    // A value as a progress bar shows it: rounded to the nearest integer,
    // halves to even, held within the bar's range.
    static int BarPosition(double value, int minimum, int maximum);

private:
    ProcessEnv& env_;
    ProcessFunctions& functions_;
    Programm& programm_;
};

} // namespace brovik::server
