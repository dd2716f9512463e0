#pragma once

// A wash program as data: its name, description, hygiene claim and steps.
// Each step has info lines, the actions it runs in order, how the program
// goes on after it, the set-point of a step that heats and its hygiene flag.
// The sequencer (Programm) interprets it; the built-in "Normal 65°C" is
// NormalProgramm().

#include "record/core/RunTerms.h"
#include "server/core/ProcessEnv.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace brovik::server {

// How the program goes on after a step: a wait of ms from the step's start,
// or, for a step that starts a function with hand-back, ms after the
// function hands back.
struct Weiter {
    enum class Art { Zeit, Rueckgabe };
    Art art = Art::Zeit;
    int ms = 0;
    bool operator==(const Weiter&) const = default;
};
constexpr Weiter Nach(int ms) { return {Weiter::Art::Zeit, ms}; }
constexpr Weiter NachRueckgabe(int ms) { return {Weiter::Art::Rueckgabe, ms}; }

// One thing a step does: a process function it starts or an output it
// switches. A step without actions only waits.
struct Aktion {
    enum class Art {
        Ausleeren,       // pump out for ms (0: the default time); hands back
        Korbwahl,        // the diverter to position; hands back
        Fuellen,         // fill liter; hands back
        AutoWWStart,     // the diverter's automatic, switching every ms
        AutoWWStop,      //
        HeizenStart,     // heat to the step's set-point, with or without circulation; hands back
        HeizenStop,      //
        Umwaelzen,       // circulation on or off
        ReinigerOeffnen, // dose detergent; hands back
    };
    Art art = Art::AutoWWStop;
    int ms = 0;          // Ausleeren, AutoWWStart
    int position = 0;    // Korbwahl
    double liter = 0.0;  // Fuellen
    bool ein = false;    // HeizenStart: with circulation; Umwaelzen: on
    bool operator==(const Aktion&) const = default;

    static Aktion Ausleeren(int ms) { return {Art::Ausleeren, ms, 0, 0.0, false}; }
    static Aktion Korbwahl(int position) { return {Art::Korbwahl, 0, position, 0.0, false}; }
    static Aktion Fuellen(double liter) { return {Art::Fuellen, 0, 0, liter, false}; }
    static Aktion AutoWWStart(int ms) { return {Art::AutoWWStart, ms, 0, 0.0, false}; }
    static Aktion AutoWWStop() { return {Art::AutoWWStop, 0, 0, 0.0, false}; }
    static Aktion HeizenStart(MitUmwaelzen umwaelzen) {
        return {Art::HeizenStart, 0, 0, 0.0, umwaelzen == MitUmwaelzen::Ja};
    }
    static Aktion HeizenStop() { return {Art::HeizenStop, 0, 0, 0.0, false}; }
    static Aktion SetUmwaelzen(int ein) { return {Art::Umwaelzen, 0, 0, 0.0, ein != 0}; }
    static Aktion ReinigerOeffnen() { return {Art::ReinigerOeffnen, 0, 0, 0.0, false}; }

    // Whether the function this action starts hands back to the step.
    bool gibtZurueck() const;
};

struct Schritt {
    int nummer = 0;
    QStringList info;
    QList<Aktion> aktionen;
    double sollwert = 0.0; // °C, of a step that heats (0: none)
    Weiter weiter;
    bool hygiene = false;  // counts for the hygiene figures besides the main wash
    bool operator==(const Schritt&) const = default;
};

// What a program promises about hygiene: targets for A0 and heat units, the
// hold at its set-point, and the steps on which they are measured.
struct HygieneAnspruch {
    double a0 = 0.0;
    double hue = 0.0;
    double haltS = 0.0;
    QList<int> schritte;
    bool operator==(const HygieneAnspruch&) const = default;
};

struct Waschprogramm {
    QString name;
    QString beschreibung;
    std::optional<HygieneAnspruch> hygiene; // none: the program claims nothing
    QList<Schritt> schritte;
    bool operator==(const Waschprogramm&) const = default;
};

// "Normal 65°C", the program the machine runs.
const Waschprogramm& NormalProgramm();

// A short version of the step table (what each step says it does, how it
// goes on, its set-point, its hygiene flag): 12 hex digits.
QString TabellenVersionOf(const Waschprogramm& programm);

// The rule by which the record judges a run's hygiene: the main wash from
// "### Reinigen ###" to the step before the next phase, its hottest heating
// and the wait right after it, and the steps flagged for hygiene.
record::HygieneRule HygieneregelOf(const Waschprogramm& programm);

} // namespace brovik::server
