#pragma once

// The phases of the control program, as the control declares them in its
// state value and as whoever reads that state names them: its window, the
// run record, MQTT and the fleet. Nobody works them out again from flags.

#include <QString>

namespace brovik {

enum class ServerPhase {
    Starting,     // from the window's creation to the end of start-up
    Ready,        // the console may be used; no program runs
    Running,      // the wash program runs
    Fault,        // a fault is latched (the operator's fault reset ends it)
    ShuttingDown, // the server ends
};

// "starting", "ready", "running", "fault", "shutting-down": a stable key.
inline QString ServerPhaseKey(ServerPhase phase) {
    switch (phase) {
    case ServerPhase::Starting:
        return QStringLiteral("starting");
    case ServerPhase::Ready:
        return QStringLiteral("ready");
    case ServerPhase::Running:
        return QStringLiteral("running");
    case ServerPhase::Fault:
        return QStringLiteral("fault");
    case ServerPhase::ShuttingDown:
        return QStringLiteral("shutting-down");
    }
    return QStringLiteral("starting");
}

} // namespace brovik
