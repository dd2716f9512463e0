#pragma once

// The operator console's live display: measured values, set-points, output
// states, link and fault states, the running functions, the diverter
// position, the program box and what may be clicked, built as one value on
// every tick of the display timer.

#include "server/core/ProcessEnv.h"
#include "server/core/ProcessFunctions.h"
#include "server/core/ConsoleState.h"
#include "server/core/Programm.h"
#include "server/core/Supervision.h"

namespace brovik::server {

class Console {
public:
    Console(ProcessEnv& env, ProcessFunctions& functions, const Programm& programm,
            const Supervision& supervision);

    // The end of start-up: the console may be used.
    void SetBedienbar() { bedienbar_ = true; }
    // The server ends.
    void SetEnding() { ending_ = true; }
    bool Ending() const { return ending_; }

    // What the console shows now.
    ConsoleState State() const;

    // A value as a progress bar shows it: rounded to the nearest integer,
    // halves to even, held within the bar's range.
    static int BarPosition(double value, int minimum, int maximum);

private:
    ProcessEnv& env_;
    ProcessFunctions& functions_;
    const Programm& programm_;
    const Supervision& supervision_;
    bool bedienbar_ = false;
    bool ending_ = false;
};

} // namespace brovik::server
