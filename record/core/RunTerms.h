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
struct HygieneRegel {
    int ersterSchritt = 0;
    int letzterSchritt = 0;
    double sollwert = 0.0;   // °C
    double haltezeitS = 0.0; // s
    std::uint64_t weitere = 0;

    bool Hauptwaesche(int schritt) const {
        return schritt >= ersterSchritt && schritt <= letzterSchritt;
    }
    bool Hygieneschritt(int schritt) const {
        return Hauptwaesche(schritt) ||
               (schritt >= 0 && schritt < 64 && ((weitere >> schritt) & 1U) != 0);
    }
    bool operator==(const HygieneRegel&) const = default;
};

} // namespace brovik::record
