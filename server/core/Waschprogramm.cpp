/*
 * Holds the built-in "Normal 65°C" step table and derives two figures from any program table: a
 * short hash of its steps and the hygiene rule for the record. NormalProgramm builds the table
 * once and hands out the same instance. Phase finds a phase by its "### <name> ###" info line, and
 * HygieneregelOf uses it on "Reinigen" to find the main wash and its hottest heating with the
 * timed wait that follows. Phase and HygieneregelOf treat a step's nummer as its 1-based position
 * in schritte, so a table whose numbers skip or repeat gives wrong bounds.
 */
#include "server/core/Waschprogramm.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <algorithm>
#include <cstdint>
#include <utility>

namespace brovik::server {

// Lists the action kinds whose function reports back when done; the trailing return after the
// switch only covers an enum value outside the listed cases, which none of the factories produce.
bool Aktion::gibtZurueck() const {
    switch (art) {
    case Art::Ausleeren:
    case Art::Korbwahl:
    case Art::Fuellen:
    case Art::HeizenStart:
    case Art::ReinigerOeffnen:
        return true;
    case Art::AutoWWStart:
    case Art::AutoWWStop:
    case Art::HeizenStop:
    case Art::Umwaelzen:
        return false;
    }
    return false;
}

namespace {

// The steps are numbered 1 to 46 in list order. A set-point other than 0 appears only on the
// HeizenStart steps (6, 15, 27, 34, 38), and phases open with a "### ... ###" first info line at
// steps 4, 11, 23, 32 and 37.
Waschprogramm MakeNormalProgramm() {
    Waschprogramm p;
    p.name = QStringLiteral("Normal 65°C");
    p.beschreibung = QStringLiteral("ca. 19,5l, Laufzeit 90 Minuten");
    // clang-format off
    p.schritte = {
        {1, {"Programm gestartet", "Restwasser abpumpen"},
            {Aktion::Ausleeren(10000)},
            0, NachRueckgabe(10)},
        {2, {"Wasserweiche synchronisieren"},
            {Aktion::Korbwahl(1)},
            0, NachRueckgabe(10)},
        {3, {"Wasserweiche einstellen: OK"},
            {Aktion::Korbwahl(2)},
            0, NachRueckgabe(10)},
        {4, {"### Vorspülen ###", "Füllen 4 Liter"},
            {Aktion::Fuellen(4.0)},
            0, NachRueckgabe(10)},
        {5, {"Starte Wasserweichen-Automatik (alle 70 Sekunden wechseln)"},
            {Aktion::AutoWWStart(70000)},
            0, Nach(10)},
        {6, {"Heizen 35°, Umwälzen, warten bis warm"},
            {Aktion::HeizenStart(MitUmwaelzen::Ja)},
            35.0, NachRueckgabe(10)},
        {7, {"Warte weitere 240 Sekunden auf Vorspülen-Ende"},
            {},
            0, Nach(240000)},
        {8, {"Heizen, Wasserweichen-Automatik & Umwälzen Stop"},
            {Aktion::HeizenStop(), Aktion::AutoWWStop(), Aktion::SetUmwaelzen(0)},
            0, Nach(5000)},
        {9, {"Wasser abpumpen, Vorspülen fertig"},
            {Aktion::Ausleeren(0)},
            0, NachRueckgabe(10)},
        {10, {"Wasserweiche einstellen: OK"},
            {Aktion::Korbwahl(2)},
            0, Nach(10)},
        {11, {"### Reinigen ###", "Füllen 4,5 Liter"},
            {Aktion::Fuellen(4.5)},
            0, NachRueckgabe(10)},
        {12, {"Starte Wasserweichen-Automatik (alle 70 Sekunden wechseln)"},
            {Aktion::AutoWWStart(70000)},
            0, Nach(10)},
        {13, {"Umwälzen starten"},
            {Aktion::SetUmwaelzen(1)},
            0, Nach(500)},
        {14, {"Reiniger zugeben"},
            {Aktion::ReinigerOeffnen()},
            0, NachRueckgabe(500)},
        {15, {"Heizen 65°, Umwälzen, warten bis warm"},
            {Aktion::HeizenStart(MitUmwaelzen::Ja)},
            65.0, NachRueckgabe(500)},
        {16, {"Warte weitere 120 Sekunden"},
            {},
            0, Nach(120000)},
        {17, {"Heizen Stop, weiter umwälzen"},
            {Aktion::HeizenStop(), Aktion::SetUmwaelzen(1)},
            0, Nach(500)},
        {18, {"Füllen 1 Liter"},
            {Aktion::Fuellen(1.0)},
            0, NachRueckgabe(10)},
        {19, {"Warte weitere 120 Sekunden"},
            {},
            0, Nach(120000)},
        {20, {"Wasserweichen-Automatik & Umwälzen Stop"},
            {Aktion::AutoWWStop(), Aktion::SetUmwaelzen(0)},
            0, Nach(5000)},
        {21, {"Wasser abpumpen, Reinigen fertig"},
            {Aktion::Ausleeren(0)},
            0, NachRueckgabe(10)},
        {22, {"Wasserweiche einstellen: OK"},
            {Aktion::Korbwahl(2)},
            0, Nach(10)},
        {23, {"### Zwischenspülen ###", "Füllen 4 Liter"},
            {Aktion::Fuellen(4.0)},
            0, NachRueckgabe(10)},
        {24, {"Starte Wasserweichen-Automatik (alle 70 Sekunden wechseln)"},
            {Aktion::AutoWWStart(70000)},
            0, Nach(10)},
        {25, {"Umwälzen starten"},
            {Aktion::SetUmwaelzen(1)},
            0, Nach(500)},
        {26, {"Warte 60 Sekunden auf Temperatur-Sensor"},
            {},
            0, Nach(60000)},
        {27, {"Heizen 55°, Umwälzen, warten bis warm"},
            {Aktion::HeizenStart(MitUmwaelzen::Ja)},
            55.0, NachRueckgabe(60000)},
        {28, {"Warte weitere 120 Sekunden"},
            {},
            0, Nach(120000)},
        {29, {"Heizen, Wasserweichen-Automatik & Umwälzen Stop"},
            {Aktion::HeizenStop(), Aktion::AutoWWStop(), Aktion::SetUmwaelzen(0)},
            0, Nach(5000)},
        {30, {"Wasser abpumpen, Zwischenspülen fertig"},
            {Aktion::Ausleeren(0)},
            0, NachRueckgabe(10)},
        {31, {"Wasserweiche einstellen: OK"},
            {Aktion::Korbwahl(2)},
            0, Nach(10)},
        {32, {"### Klarspülen ###", "Füllen 4 Liter"},
            {Aktion::Fuellen(4.0)},
            0, NachRueckgabe(10)},
        {33, {"Starte Wasserweichen-Automatik (alle 70 Sekunden wechseln)"},
            {Aktion::AutoWWStart(70000)},
            0, Nach(10)},
        {34, {"Heizen 60°, Umwälzen, warten bis warm"},
            {Aktion::HeizenStart(MitUmwaelzen::Ja)},
            60.0, NachRueckgabe(10)},
        {35, {"Warte weitere 120 Sekunden"},
            {},
            0, Nach(120000)},
        {36, {"Heizen Stop, weiter umwälzen"},
            {Aktion::HeizenStop(), Aktion::SetUmwaelzen(1)},
            0, Nach(2000)},
        {37, {"### Trocknen ###", "Füllen 0,5 l"},
            {Aktion::Fuellen(0.5)},
            0, NachRueckgabe(2000)},
        {38, {"Heizen 65°, Umwälzen, warten bis warm"},
            {Aktion::HeizenStart(MitUmwaelzen::Ja)},
            65.0, NachRueckgabe(2000)},
        {39, {"Warte weitere 60 Sekunden"},
            {},
            0, Nach(60000)},
        {40, {"Heizen, Wasserweichen-Automatik & Umwälzen Stop"},
            {Aktion::HeizenStop(), Aktion::AutoWWStop(), Aktion::SetUmwaelzen(0)},
            0, Nach(10)},
        {41, {"Warte weitere 30 Sekunden"},
            {},
            0, Nach(30000)},
        {42, {"Wasser abpumpen"},
            {Aktion::Ausleeren(0)},
            0, NachRueckgabe(10)},
        {43, {"Füllen 3 Liter"},
            {Aktion::Fuellen(3.0)},
            0, NachRueckgabe(10)},
        {44, {"Warte weitere 120 Sekunden"},
            {},
            0, Nach(120000)},
        {45, {"Wasser abpumpen, trocknen fertig"},
            {Aktion::Ausleeren(28000)},
            0, NachRueckgabe(500)},
        {46, {"Programm fertig"},
            {},
            0, Nach(10)},
    };
    // clang-format on
    return p;
}

// The first and the last step of the phase that begins with the info line
// "### <name> ###".
std::pair<int, int> Phase(const Waschprogramm& programm, const QString& name) {
    // Only a step whose first info line equals this title can open the phase; a matching line
    // further down is not seen.
    const QString title = QStringLiteral("### %1 ###").arg(name);
    const int anzahl = int(programm.schritte.size());
    int first = 0;
    for (const Schritt& step : programm.schritte) {
        const bool phaseBegins = std::any_of(step.info.begin(), step.info.end(),
                                             [](const QString& line) {
                                                 return line.startsWith(QLatin1String("### "));
                                             });
        // This test runs before first is set, so the phase's own title line does not end it; the
        // next step that has any "### " line ends it on the step before. For "Reinigen" in the
        // Normal program, first becomes 11 at step 11, and step 23 ("### Zwischenspülen ###")
        // returns {11, 22}.
        if (first > 0 && phaseBegins) {
            return {first, step.nummer - 1};
        }
        if (first == 0 && !step.info.isEmpty() && step.info.front() == title) {
            first = step.nummer;
        }
    }
    // Not found gives {0, 0}. A phase that runs to the end of the table ends at the step count,
    // which is the last step's number only when numbers are positions.
    return {first, first > 0 ? anzahl : 0};
}

} // namespace

const Waschprogramm& NormalProgramm() {
    // A function-local static: built on the first call and then shared by every caller for the
    // rest of the process.
    static const Waschprogramm programm = MakeNormalProgramm();
    return programm;
}

QString TabellenVersionOf(const Waschprogramm& programm) {
    // What a step does is named by its info lines; with how it goes on and
    // its set-point, they make the table's version. The bytes are those the
    // compiled-in table always hashed, so that its version stays.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const Schritt& step : programm.schritte) {
        // One line per step: number, each info line, how it goes on, ms, set-point, hygiene flag,
        // all joined by '|'. Step 7 gives "7|Warte weitere 240 Sekunden auf
        // Vorspülen-Ende|0|240000|0|0\n". The actions are not hashed, so changing an action alone
        // leaves the version as it was.
        QByteArray line = QByteArray::number(step.nummer);
        for (const QString& info : step.info) {
            line += '|';
            line += info.toUtf8();
        }
        line += '|' + QByteArray::number(static_cast<int>(step.weiter.art)) + '|' +
                QByteArray::number(step.weiter.ms) + '|' +
                QByteArray::number(step.sollwert, 'g', 17) + '|' +
                QByteArray::number(int(step.hygiene)) + '\n';
        hash.addData(line);
    }
    // The first 12 hex digits of the SHA-256, which are 48 bits of it.
    return QString::fromLatin1(hash.result().toHex().left(12));
}

record::HygieneRule HygieneregelOf(const Waschprogramm& programm) {
    const auto& steps = programm.schritte;
    // For the Normal program this is {11, 22}. With no "Reinigen" phase, first is 0, the loop
    // below does not run, and the set-point and hold stay 0.
    const auto [first, last] = Phase(programm, QStringLiteral("Reinigen"));
    record::HygieneRule r{first, last, 0.0, 0.0};
    // The hottest heating of the main wash, and the wait right after it.
    // Step numbers are positions (1..n) in a program that passed its check.
    for (int n = first; n >= 1 && n <= last && n <= steps.size(); ++n) {
        const Schritt& step = steps[n - 1];
        // steps[n] is the step after step n. Only a strictly higher set-point that is followed
        // inside the phase by a timed wait counts, so ties keep the earlier step. In Normal, step
        // 15 (65 °C) is followed by step 16 (Nach(120000)), which gives setpoint 65 and holdS 120.
        if (step.sollwert > r.setpoint && n < last && n < steps.size() &&
            steps[n].weiter.art == Weiter::Art::Zeit) {
            r.setpoint = step.sollwert;
            r.holdS = steps[n].weiter.ms / 1000.0;
        }
    }
    for (const Schritt& step : steps) {
        // Step numbers from 0 to 63 fit the 64-bit mask. A flagged step outside that range sets no
        // bit. No step of the Normal table is flagged.
        if (step.hygiene && step.nummer >= 0 && step.nummer < 64) {
            r.otherSteps |= std::uint64_t{1} << step.nummer;
        }
    }
    return r;
}

} // namespace brovik::server
