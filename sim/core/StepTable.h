#pragma once

// The wash program "Normal 65°C" as the checker knows it, written down on
// its own: what each step does, how long it waits, to which temperature it
// heats and which temperature it holds. A test holds it against the
// program's steps as a run shows them; the checker takes its bounds from it,
// never from the control.

#include <array>

namespace brovik::sim {

struct OracleStep {
    enum Kind {
        Timer,    // the step's timer alone: the next step after ms
        Drain,    // the drain pump for ms, then pauseMs
        Fill,     // litres let in, then pauseMs
        Position, // the diverter to a basket, then pauseMs
        Dose,     // the detergent dispenser open for ms, then pauseMs
        Heat,     // heated to celsius, judged reached, then pauseMs
    };
    int number;
    const char* firstInfo; // the step's first info line
    Kind kind;
    int ms;          // Timer: its time; Drain, Dose: how long
    double amount;   // Fill: litres; Heat: the set-point in °C
    int pauseMs;     // after the function hands back, before the next step
    double holdCelsius; // a Timer step during which a heating holds this (0: none)
};

// clang-format off
inline constexpr std::array<OracleStep, 46> ProgramSteps{{
    {1, "Programm gestartet", OracleStep::Drain, 10000, 0, 10, 0},
    {2, "Wasserweiche synchronisieren", OracleStep::Position, 0, 0, 10, 0},
    {3, "Wasserweiche einstellen: OK", OracleStep::Position, 0, 0, 10, 0},
    {4, "### Vorspülen ###", OracleStep::Fill, 0, 4.0, 10, 0},
    {5, "Starte Wasserweichen-Automatik (alle 70 Sekunden wechseln)", OracleStep::Timer, 10, 0, 0, 0},
    {6, "Heizen 35°, Umwälzen, warten bis warm", OracleStep::Heat, 0, 35.0, 10, 0},
    {7, "Warte weitere 240 Sekunden auf Vorspülen-Ende", OracleStep::Timer, 240000, 0, 0, 35.0},
    {8, "Heizen, Wasserweichen-Automatik & Umwälzen Stop", OracleStep::Timer, 5000, 0, 0, 0},
    {9, "Wasser abpumpen, Vorspülen fertig", OracleStep::Drain, 20000, 0, 10, 0},
    {10, "Wasserweiche einstellen: OK", OracleStep::Timer, 10, 0, 0, 0},
    {11, "### Reinigen ###", OracleStep::Fill, 0, 4.5, 10, 0},
    {12, "Starte Wasserweichen-Automatik (alle 70 Sekunden wechseln)", OracleStep::Timer, 10, 0, 0, 0},
    {13, "Umwälzen starten", OracleStep::Timer, 500, 0, 0, 0},
    {14, "Reiniger zugeben", OracleStep::Dose, 30000, 0, 500, 0},
    {15, "Heizen 65°, Umwälzen, warten bis warm", OracleStep::Heat, 0, 65.0, 500, 0},
    {16, "Warte weitere 120 Sekunden", OracleStep::Timer, 120000, 0, 0, 65.0},
    {17, "Heizen Stop, weiter umwälzen", OracleStep::Timer, 500, 0, 0, 0},
    {18, "Füllen 1 Liter", OracleStep::Fill, 0, 1.0, 10, 0},
    {19, "Warte weitere 120 Sekunden", OracleStep::Timer, 120000, 0, 0, 0},
    {20, "Wasserweichen-Automatik & Umwälzen Stop", OracleStep::Timer, 5000, 0, 0, 0},
    {21, "Wasser abpumpen, Reinigen fertig", OracleStep::Drain, 20000, 0, 10, 0},
    {22, "Wasserweiche einstellen: OK", OracleStep::Timer, 10, 0, 0, 0},
    {23, "### Zwischenspülen ###", OracleStep::Fill, 0, 4.0, 10, 0},
    {24, "Starte Wasserweichen-Automatik (alle 70 Sekunden wechseln)", OracleStep::Timer, 10, 0, 0, 0},
    {25, "Umwälzen starten", OracleStep::Timer, 500, 0, 0, 0},
    {26, "Warte 60 Sekunden auf Temperatur-Sensor", OracleStep::Timer, 60000, 0, 0, 0},
    {27, "Heizen 55°, Umwälzen, warten bis warm", OracleStep::Heat, 0, 55.0, 60000, 0},
    {28, "Warte weitere 120 Sekunden", OracleStep::Timer, 120000, 0, 0, 55.0},
    {29, "Heizen, Wasserweichen-Automatik & Umwälzen Stop", OracleStep::Timer, 5000, 0, 0, 0},
    {30, "Wasser abpumpen, Zwischenspülen fertig", OracleStep::Drain, 20000, 0, 10, 0},
    {31, "Wasserweiche einstellen: OK", OracleStep::Timer, 10, 0, 0, 0},
    {32, "### Klarspülen ###", OracleStep::Fill, 0, 4.0, 10, 0},
    {33, "Starte Wasserweichen-Automatik (alle 70 Sekunden wechseln)", OracleStep::Timer, 10, 0, 0, 0},
    {34, "Heizen 60°, Umwälzen, warten bis warm", OracleStep::Heat, 0, 60.0, 10, 0},
    {35, "Warte weitere 120 Sekunden", OracleStep::Timer, 120000, 0, 0, 60.0},
    {36, "Heizen Stop, weiter umwälzen", OracleStep::Timer, 2000, 0, 0, 0},
    {37, "### Trocknen ###", OracleStep::Fill, 0, 0.5, 2000, 0},
    {38, "Heizen 65°, Umwälzen, warten bis warm", OracleStep::Heat, 0, 65.0, 2000, 0},
    {39, "Warte weitere 60 Sekunden", OracleStep::Timer, 60000, 0, 0, 65.0},
    {40, "Heizen, Wasserweichen-Automatik & Umwälzen Stop", OracleStep::Timer, 10, 0, 0, 0},
    {41, "Warte weitere 30 Sekunden", OracleStep::Timer, 30000, 0, 0, 0},
    {42, "Wasser abpumpen", OracleStep::Drain, 20000, 0, 10, 0},
    {43, "Füllen 3 Liter", OracleStep::Fill, 0, 3.0, 10, 0},
    {44, "Warte weitere 120 Sekunden", OracleStep::Timer, 120000, 0, 0, 0},
    {45, "Wasser abpumpen, trocknen fertig", OracleStep::Drain, 28000, 0, 500, 0},
    {46, "Programm fertig", OracleStep::Timer, 10, 0, 0, 0},
}};
// clang-format on

} // namespace brovik::sim
