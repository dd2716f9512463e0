#pragma once

// The phases of the control program, as the control declares them in its
// state value (ConsoleState::phase) for whoever reads that state (MQTT's
// operation mode), so that nobody works them out again from flags.

namespace brovik {

enum class ServerPhase {
    Starting,     // from the window's creation to the end of start-up
    Ready,        // the console may be used; no program runs
    Running,      // the wash program runs
    Fault,        // a fault is latched (the operator's fault reset ends it)
    ShuttingDown, // the server ends
};

} // namespace brovik
