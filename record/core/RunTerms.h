#pragma once

// What the wash program tells of its runs: how a run ended, and the rule by
// which the run record judges its hygiene, taken from the program's steps.

#include <cstdint>

namespace brovik::record {

// How a run ended.
enum class RunEnd {
    Running,  // not ended (yet): the live run
    Finished, // "Programm durchgelaufen"
    Stopped,  // by the operator: "Stop", "STOP" or a fault reset
    Fault,    // a latched fault stopped it
    CutOff,   // the server ended without ending it (found at its next start)
};

// The main wash as the program's steps give it: its steps, the set-point
// its heating reaches and how long the step after it holds that; and the
// steps besides it that the program marks as hygiene steps (bit n: step n).
struct HygieneRule {
    int firstStep = 0;
    int lastStep = 0;
    double setpoint = 0.0; // °C
    double holdS = 0.0;    // s
    std::uint64_t otherSteps = 0;

    bool isMainWash(int step) const { return step >= firstStep && step <= lastStep; }
    bool isHygieneStep(int step) const {
        return isMainWash(step) || (step >= 0 && step < 64 && ((otherSteps >> step) & 1U) != 0);
    }
    bool operator==(const HygieneRule&) const = default;
};

} // namespace brovik::record
