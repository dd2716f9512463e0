#pragma once

// The wash program's info lines of a complete run, for every test that runs
// one (in test mode or against the simulated machine).

#include <QStringList>

namespace brovik::server::test {

// Every info line of a complete run, in order.
inline const QStringList RunInfo = {
    "Programm gestartet",
    "Restwasser abpumpen",
    "Wasserweiche synchronisieren",
    "Wasserweiche einstellen: OK",
    "### Vorspülen ###",
    "Füllen 4 Liter",
    "Starte Wasserweichen-Automatik (alle 70 Sekunden wechseln)",
    "Heizen 35°, Umwälzen, warten bis warm",
    "Warte weitere 240 Sekunden auf Vorspülen-Ende",
    "Heizen, Wasserweichen-Automatik & Umwälzen Stop",
    "Wasser abpumpen, Vorspülen fertig",
    "Wasserweiche einstellen: OK",
    "### Reinigen ###",
    "Füllen 4,5 Liter",
    "Starte Wasserweichen-Automatik (alle 70 Sekunden wechseln)",
    "Umwälzen starten",
    "Reiniger zugeben",
    "Heizen 65°, Umwälzen, warten bis warm",
    "Warte weitere 120 Sekunden",
    "Heizen Stop, weiter umwälzen",
    "Füllen 1 Liter",
    "Warte weitere 120 Sekunden",
    "Wasserweichen-Automatik & Umwälzen Stop",
    "Wasser abpumpen, Reinigen fertig",
    "Wasserweiche einstellen: OK",
    "### Zwischenspülen ###",
    "Füllen 4 Liter",
    "Starte Wasserweichen-Automatik (alle 70 Sekunden wechseln)",
    "Umwälzen starten",
    "Warte 60 Sekunden auf Temperatur-Sensor",
    "Heizen 55°, Umwälzen, warten bis warm",
    "Warte weitere 120 Sekunden",
    "Heizen, Wasserweichen-Automatik & Umwälzen Stop",
    "Wasser abpumpen, Zwischenspülen fertig",
    "Wasserweiche einstellen: OK",
    "### Klarspülen ###",
    "Füllen 4 Liter",
    "Starte Wasserweichen-Automatik (alle 70 Sekunden wechseln)",
    "Heizen 60°, Umwälzen, warten bis warm",
    "Warte weitere 120 Sekunden",
    "Heizen Stop, weiter umwälzen",
    "### Trocknen ###",
    "Füllen 0,5 l",
    "Heizen 65°, Umwälzen, warten bis warm",
    "Warte weitere 60 Sekunden",
    "Heizen, Wasserweichen-Automatik & Umwälzen Stop",
    "Warte weitere 30 Sekunden",
    "Wasser abpumpen",
    "Füllen 3 Liter",
    "Warte weitere 120 Sekunden",
    "Wasser abpumpen, trocknen fertig",
    "Programm fertig",
    "Programm durchgelaufen",
};

} // namespace brovik::server::test
