// The wash program as data: the built-in "Normal 65°C" keeps its version and
// hygiene rule and passes its own check; the check refuses bad programs,
// naming field and step; the program file reads back to the built-in
// program and refuses bad files the same way.

#include "server/adapters/ProgramFile.h"
#include "server/core/Programm.h"
#include "server/core/ProgrammPruefung.h"
#include "server/core/Waschprogramm.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <functional>
#include <gtest/gtest.h>

using namespace brovik;
using namespace brovik::server;
using namespace Qt::StringLiterals;

namespace {

// Joins each error's text on its own line, so a failed expectation prints every finding of the
// checker at once. An empty list gives an empty string.
QString Texts(const QList<ProgrammFehler>& errors) {
    QStringList lines;
    for (const ProgrammFehler& e : errors) {
        lines << e.text();
    }
    return lines.join(QLatin1Char('\n'));
}

// Whether errors hold one for field in step whose reason says why.
bool Names(const QList<ProgrammFehler>& errors, const QString& field, int step, const QString& why) {
    // A match needs the exact field path and the exact step number, but only a substring of the
    // reason. This lets the tables give fragments of the full German text. The tables use step 0
    // for errors that belong to the program as a whole (name, steps list, hygiene claim) rather
    // than to one step.
    for (const ProgrammFehler& e : errors) {
        if (e.feld == field && e.schritt == step && e.grund.contains(why)) {
            return true;
        }
    }
    return false;
}

TEST(Waschprogramm, BuiltInProgramKeepsItsVersionRuleAndShape) {
    const Waschprogramm& p = NormalProgramm();
    EXPECT_EQ(p.name, QStringLiteral("Normal 65°C"));
    EXPECT_EQ(p.beschreibung, QStringLiteral("ca. 19,5l, Laufzeit 90 Minuten"));
    EXPECT_FALSE(p.hygiene.has_value());
    // The built-in program has exactly as many steps as Programm::ProgrammSchritte. The loop then
    // requires step numbers to run 1, 2, 3, … so that index i holds step i + 1.
    ASSERT_EQ(p.schritte.size(), Programm::ProgrammSchritte);
    for (int i = 0; i < p.schritte.size(); ++i) {
        EXPECT_EQ(p.schritte[i].nummer, i + 1);
    }
    // The version the compiled-in table had before it became data.
    EXPECT_EQ(Programm::TabellenVersion(), QStringLiteral("6e32f87e501e"));
    // The version is computed from the program data and must equal the fixed value checked on the
    // line above, so the data program matches the earlier table.
    EXPECT_EQ(TabellenVersionOf(p), Programm::TabellenVersion());
    // The rule comes out of the program even though the hygiene claim is empty, so HygieneregelOf
    // does not read it only from p.hygiene.
    EXPECT_EQ(HygieneregelOf(p), (HygieneRule{11, 22, 65.0, 120.0}));
    // Step 8 stops three things, in this order.
    EXPECT_EQ(p.schritte[7].aktionen,
              (QList<Aktion>{Aktion::HeizenStop(), Aktion::AutoWWStop(), Aktion::SetUmwaelzen(0)}));
    // PruefeProgramm returns an empty list for a valid program. The error texts are only streamed
    // when that fails.
    EXPECT_TRUE(PruefeProgramm(p).isEmpty()) << Texts(PruefeProgramm(p)).toStdString();
}

// Two separate one-field changes each move the version: a 1 ms longer wait on step 7, and a 1 °C
// higher set-point on step 15. The version therefore covers both timing and step contents.
TEST(Waschprogramm, VersionFollowsWhatTheStepsSayAndHowTheyGoOn) {
    Waschprogramm p = NormalProgramm();
    p.schritte[6].weiter.ms += 1;
    EXPECT_NE(TabellenVersionOf(p), Programm::TabellenVersion());
    p = NormalProgramm();
    p.schritte[14].sollwert = 66.0;
    EXPECT_NE(TabellenVersionOf(p), Programm::TabellenVersion());
}

// One case: a change to a fresh copy of the built-in program, plus the field path, step number and
// reason fragment that the check must report for it.
struct BadProgram {
    const char* name;
    std::function<void(Waschprogramm&)> change;
    const char* field;
    int step;
    const char* why;
};

// A filler step with the given number, the single info line "Warte", no actions, no set-point and
// the final flag false, going on after 10 ms. It can pad a program without breaking any step-level
// rule.
Schritt Warten(int nummer) { return {nummer, {QStringLiteral("Warte")}, {}, 0.0, Nach(10), false}; }

// Each case changes the built-in program in one way; step numbers are as
// the operator counts (1..46), fields as the file spells them (from 0).
const BadProgram BadPrograms[] = {
    {"no name", [](Waschprogramm& p) { p.name.clear(); }, "name", 0, "Name fehlt"},
    {"no steps", [](Waschprogramm& p) { p.schritte.clear(); }, "steps", 0, "Keine Schritte"},
    {"too many steps",
     [](Waschprogramm& p) {
         // The last step is dropped before padding, so the padded steps directly follow step 45.
         p.schritte.removeLast();
         // Appends consecutively numbered waits until there are MaxProgrammSchritte + 1 steps, so
         // only the count is wrong. For example, 45 steps remain after the removal, and steps 46
         // up to one past the limit are appended. The expected reason names 63 as the most
         // allowed.
         while (p.schritte.size() < MaxProgrammSchritte + 1) {
             p.schritte.append(Warten(int(p.schritte.size()) + 1));
         }
     },
     "steps", 0, "höchstens 63"},
    {"step number out of order", [](Waschprogramm& p) { p.schritte[4].nummer = 7; },
     "steps[4].number", 5, "erwartet 5"},
    {"step number repeated", [](Waschprogramm& p) { p.schritte[45].nummer = 45; },
     "steps[45].number", 46, "erwartet 46"},
    {"step without info", [](Waschprogramm& p) { p.schritte[6].info.clear(); }, "steps[6].info",
     7, "Keine Infozeile"},
    {"set-point above the limit less the margin",
     [](Waschprogramm& p) { p.schritte[14].sollwert = 68.5; }, "steps[14].setpoint", 15,
     "über dem Höchstwert 68 °C"},
    {"negative set-point", [](Waschprogramm& p) { p.schritte[14].sollwert = -1; },
     "steps[14].setpoint", 15, "keine Temperatur"},
    {"heating without a set-point", [](Waschprogramm& p) { p.schritte[5].sollwert = 0; },
     "steps[5].setpoint", 6, "Heizen ohne Sollwert"},
    {"set-point on a step that does not heat",
     [](Waschprogramm& p) { p.schritte[6].sollwert = 40; }, "steps[6].setpoint", 7,
     "nicht heizt"},
    {"fills since the pump-out reach 7 l",
     [](Waschprogramm& p) { p.schritte[17].aktionen = {Aktion::Fuellen(2.5)}; },
     "steps[17].actions[0].litres", 18, "Füllstand 7 l erreicht die Grenze von 7 l"},
    {"fill of nothing", [](Waschprogramm& p) { p.schritte[42].aktionen = {Aktion::Fuellen(0)}; },
     "steps[42].actions[0].litres", 43, "nicht größer als 0"},
    {"heating before any fill",
     [](Waschprogramm& p) { p.schritte[3].aktionen = {Aktion::Korbwahl(2)}; },
     "steps[5].actions[0]", 6, "Heizen ohne Wasser"},
    {"circulation after the pump-out, before the fill",
     [](Waschprogramm& p) { p.schritte[9].aktionen = {Aktion::SetUmwaelzen(1)}; },
     "steps[9].actions[0]", 10, "Umwälzen ohne Wasser"},
    {"pump-out while heating",
     [](Waschprogramm& p) {
         // Step 8 keeps its other stops but loses HeizenStop, so the heater is still on when step
         // 9 pumps out. The error is reported on steps[8].
         p.schritte[7].aktionen = {Aktion::AutoWWStop(), Aktion::SetUmwaelzen(0)};
     },
     "steps[8].actions[0]", 9, "Abpumpen bei eingeschalteter Heizung"},
    {"pump-out while circulating",
     [](Waschprogramm& p) { p.schritte[19].aktionen = {Aktion::AutoWWStop()}; },
     "steps[20].actions[0]", 21, "Abpumpen bei laufendem Umwälzen"},
    {"ends with water in the tank",
     [](Waschprogramm& p) {
         // Step 45 loses its actions and only waits 500 ms, so 3 l are still in the tank when the
         // last step ends.
         p.schritte[44].aktionen.clear();
         p.schritte[44].weiter = Nach(500);
     },
     "steps[45]", 46, "Wasser im Tank (3 l"},
    {"ends with the heater on",
     [](Waschprogramm& p) { p.schritte.resize(16); }, "steps[15]", 16,
     "endet mit eingeschalteter Heizung"},
    {"ends circulating",
     [](Waschprogramm& p) { p.schritte.resize(17); }, "steps[16]", 17,
     "endet mit laufendem Umwälzen"},
    {"ends with the diverter's automatic running",
     [](Waschprogramm& p) { p.schritte[45].aktionen = {Aktion::AutoWWStart(70000)}; },
     "steps[45]", 46, "Wasserweichen-Automatik"},
    {"wait beyond 30 minutes",
     [](Waschprogramm& p) { p.schritte[6].weiter = Nach(MaxWarteMs + 1); }, "steps[6].next.ms",
     7, "Wartezeit 1800001 ms außerhalb"},
    {"negative wait", [](Waschprogramm& p) { p.schritte[6].weiter = Nach(-1); },
     "steps[6].next.ms", 7, "Wartezeit -1 ms"},
    {"negative pause after the hand-back",
     [](Waschprogramm& p) { p.schritte[0].weiter = NachRueckgabe(-10); }, "steps[0].next.ms", 1,
     "Pause nach Rückgabe -10 ms"},
    {"hand-back awaited on a wait",
     [](Waschprogramm& p) { p.schritte[6].weiter = NachRueckgabe(10); }, "steps[6].next.mode",
     7, "keine Aktion des Schritts gibt zurück"},
    {"hand-back awaited from the diverter's automatic",
     [](Waschprogramm& p) { p.schritte[4].weiter = NachRueckgabe(10); }, "steps[4].next.mode",
     5, "keine Aktion des Schritts gibt zurück"},
    {"pump-out beyond 30 minutes",
     [](Waschprogramm& p) { p.schritte[0].aktionen = {Aktion::Ausleeren(MaxWarteMs + 1)}; },
     "steps[0].actions[0].ms", 1, "Abpumpdauer"},
    {"diverter position that is none",
     [](Waschprogramm& p) { p.schritte[1].aktionen = {Aktion::Korbwahl(5)}; },
     "steps[1].actions[0].position", 2, "Korb 5 gibt es nicht"},
    {"diverter's automatic faster than a positioning",
     [](Waschprogramm& p) { p.schritte[4].aktionen = {Aktion::AutoWWStart(1000)}; },
     "steps[4].actions[0].interval_ms", 5, "außerhalb von 30000"},
    {"hygiene claim measured on a step that is none",
     [](Waschprogramm& p) { p.hygiene = HygieneAnspruch{600, 0, 120, {15, 47}}; },
     "hygiene.steps[1]", 0, "Schritt 47 gibt es nicht"},
    {"hygiene claim with a negative target",
     [](Waschprogramm& p) { p.hygiene = HygieneAnspruch{-1, 0, 120, {15}}; }, "hygiene.a0", 0,
     "kleiner als 0"},
};

TEST(ProgrammPruefung, RefusesEachBadProgramNamingFieldAndStep) {
    // Each case starts from its own fresh copy, so changes never add up across cases. SCOPED_TRACE
    // labels any failure with the case name. Other errors may appear besides the expected one.
    for (const BadProgram& c : BadPrograms) {
        SCOPED_TRACE(c.name);
        Waschprogramm p = NormalProgramm();
        c.change(p);
        const QList<ProgrammFehler> errors = PruefeProgramm(p);
        EXPECT_TRUE(Names(errors, QString::fromUtf8(c.field), c.step, QString::fromUtf8(c.why)))
            << Texts(errors).toStdString();
    }
}

// Every value set exactly at its limit must pass, which shows these limits are inclusive. The fill
// limit is the exception: a fill total reaching 7 l is refused, while 6.9 l passes.
TEST(ProgrammPruefung, AcceptsTheBoundsThemselves) {
    Waschprogramm p = NormalProgramm();
    p.schritte[14].sollwert = MaxSollwert;
    p.schritte[6].weiter = Nach(MaxWarteMs);
    p.schritte[0].weiter = NachRueckgabe(0);
    p.schritte[17].aktionen = {Aktion::Fuellen(2.4)}; // 6.9 l since step 9
    p.schritte[4].aktionen = {Aktion::AutoWWStart(MinWWAutoIntervall)};
    // A hygiene claim naming steps 11 and 22, which both exist, unlike the refused claim naming
    // step 47.
    p.hygiene = HygieneAnspruch{600, 0, 120, {11, 22}};
    EXPECT_TRUE(PruefeProgramm(p).isEmpty()) << Texts(PruefeProgramm(p)).toStdString();
}

TEST(ProgrammPruefung, ErrorTextNamesFieldStepAndWhy) {
    Waschprogramm p = NormalProgramm();
    // A set-point of 70 °C must give exactly one error. Its text has the form "field (Schritt n):
    // reason", and the reason spells out 68 °C as 73 °C less a 5 K margin.
    p.schritte[14].sollwert = 70;
    const QList<ProgrammFehler> errors = PruefeProgramm(p);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors.front().text(),
              QStringLiteral("steps[14].setpoint (Schritt 15): Sollwert 70 °C über dem Höchstwert "
                             "68 °C (Grenze der Maschine 73 °C weniger 5 K Abstand)"));
    p = NormalProgramm();
    p.name.clear();
    // An error with step 0 prints as "field: reason" without the step part. value(0) gives a
    // default error when the list is empty, so the comparison fails instead of reading past the
    // end.
    EXPECT_EQ(PruefeProgramm(p).value(0).text(), QStringLiteral("name: Name fehlt"));
}

// The built-in program as its file, as a JSON object to change.
QJsonObject NormalJson() {
    // Writes the built-in program with ProgramToJson and parses it back into an object. Every file
    // case therefore starts from a valid file and changes one thing.
    return QJsonDocument::fromJson(ProgramToJson(NormalProgramm())).object();
}

// Returns a copy of step i. Qt JSON containers are values, so a change only reaches o through
// SetStep.
QJsonObject StepJson(const QJsonObject& o, int i) { return o[u"steps"].toArray()[i].toObject(); }

void SetStep(QJsonObject& o, int i, const QJsonObject& step) {
    // Takes the array out, replaces the element and assigns the array back. Without the
    // write-back, o would keep the old step.
    QJsonArray steps = o[u"steps"].toArray();
    steps[i] = step;
    o[u"steps"] = steps;
}

// Changes the value at key of step i (a nested key as "next/ms").
void SetInStep(QJsonObject& o, int i, const QString& key, const QJsonValue& value) {
    QJsonObject step = StepJson(o, i);
    const QStringList parts = key.split(QLatin1Char('/'));
    // Only one level of nesting is handled. "next/ms" splits into the object key "next" and the
    // inner key "ms". Any other key is set on the step directly.
    if (parts.size() == 2) {
        QJsonObject inner = step[parts[0]].toObject();
        inner[parts[1]] = value;
        step[parts[0]] = inner;
    } else {
        step[key] = value;
    }
    SetStep(o, i, step);
}

void SetAction(QJsonObject& o, int i, const QJsonObject& action) {
    QJsonObject step = StepJson(o, i);
    // Replaces all actions of step i with the one given action.
    step[u"actions"] = QJsonArray{action};
    SetStep(o, i, step);
}

// Like BadProgram, but the case builds raw file bytes, so it can also express input that is not
// JSON or has the wrong shape.
struct BadFile {
    const char* name;
    std::function<QByteArray()> json;
    const char* field;
    int step;
    const char* why;
};

// Serializes the object as indented JSON text for ParseProgram.
QByteArray Json(const QJsonObject& o) { return QJsonDocument(o).toJson(); }

template <typename F>
std::function<QByteArray()> Changed(F change) {
    // Captures the change by value and applies it to a new NormalJson each time it is called. A
    // case's bytes are built only when the test runs, and never share state.
    return [change]() {
        QJsonObject o = NormalJson();
        change(o);
        return Json(o);
    };
}

// Errors about the file as a whole use the field "Datei" and step 0.
const BadFile BadFiles[] = {
    {"not JSON", []() { return QByteArray("{\"name\": "); }, "Datei", 0, "kein gültiges JSON"},
    {"not an object", []() { return QByteArray("[]"); }, "Datei", 0, "Objekt auf oberster Ebene"},
    {"unknown key", Changed([](QJsonObject& o) { o[u"colour"] = 1; }), "colour", 0,
     "unbekannter Schlüssel \"colour\""},
    {"unknown key of a step", Changed([](QJsonObject& o) { SetInStep(o, 2, u"wait"_s, 5); }),
     "steps[2].wait", 3, "unbekannter Schlüssel"},
    {"unknown key of an action",
     Changed([](QJsonObject& o) {
         // A pump-out action with an extra "litres" key. The key is refused as unknown at its own
         // path.
         SetAction(o, 0, {{u"type"_s, u"pump_out"_s}, {u"ms"_s, 10}, {u"litres"_s, 2}});
     }),
     "steps[0].actions[0].litres", 1, "unbekannter Schlüssel"},
    {"unknown action",
     Changed([](QJsonObject& o) { SetAction(o, 3, {{u"type"_s, u"boil"_s}}); }),
     "steps[3].actions[0].type", 4, "unbekannte Aktion \"boil\""},
    {"action without its value",
     Changed([](QJsonObject& o) { SetAction(o, 3, {{u"type"_s, u"fill"_s}}); }),
     "steps[3].actions[0].litres", 4, "fehlt"},
    {"unknown way to go on", Changed([](QJsonObject& o) { SetInStep(o, 0, u"next/mode"_s, u"later"_s); }),
     "steps[0].next.mode", 1, "unbekannte Art \"later\""},
    {"name of the wrong type", Changed([](QJsonObject& o) { o[u"name"] = 5; }), "name", 0,
     "erwartet Zeichenkette, gefunden Zahl"},
    {"set-point as text", Changed([](QJsonObject& o) { SetInStep(o, 14, u"setpoint"_s, u"65"_s); }),
     "steps[14].setpoint", 15, "erwartet Zahl, gefunden Zeichenkette"},
    {"wait that is no whole number",
     Changed([](QJsonObject& o) { SetInStep(o, 6, u"next/ms"_s, 1.5); }), "steps[6].next.ms", 7,
     "keine ganze Zahl"},
    {"wait beyond any int", Changed([](QJsonObject& o) { SetInStep(o, 6, u"next/ms"_s, 1e20); }),
     "steps[6].next.ms", 7, "keine ganze Zahl"},
    {"hygiene flag as a number",
     Changed([](QJsonObject& o) { SetInStep(o, 6, u"hygiene"_s, 1); }), "steps[6].hygiene", 7,
     "erwartet Wahrheitswert"},
    {"info line that is no text",
     Changed([](QJsonObject& o) { SetInStep(o, 0, u"info"_s, QJsonArray{u"a"_s, 2}); }),
     "steps[0].info[1]", 1, "erwartet Zeichenkette"},
    {"step that is no object",
     Changed([](QJsonObject& o) {
         // Replaces step 0 with the number 3. The parser must report the wrong type at steps[0]
         // instead of failing on the missing step fields.
         QJsonArray steps = o[u"steps"].toArray();
         steps[0] = 3;
         o[u"steps"] = steps;
     }),
     "steps[0]", 1, "erwartet Objekt"},
    {"steps that are no list", Changed([](QJsonObject& o) { o[u"steps"] = QJsonObject{}; }),
     "steps", 0, "erwartet Liste"},
    {"missing name", Changed([](QJsonObject& o) { o.remove(u"name"); }), "name", 0, "fehlt"},
    {"missing steps", Changed([](QJsonObject& o) { o.remove(u"steps"); }), "steps", 0, "fehlt"},
    {"step without next",
     Changed([](QJsonObject& o) {
         QJsonObject step = StepJson(o, 0);
         step.remove(u"next");
         SetStep(o, 0, step);
     }),
     "steps[0].next", 1, "fehlt"},
    {"unknown key of the hygiene claim",
     Changed([](QJsonObject& o) {
         // Besides a0, hue, hold_s and steps, the claim carries a1. Only a1 is expected to be
         // reported as unknown.
         o[u"hygiene"] = QJsonObject{{u"a0"_s, 600}, {u"hue"_s, 0}, {u"hold_s"_s, 120},
                                     {u"steps"_s, QJsonArray{11}}, {u"a1"_s, 0}};
     }),
     "hygiene.a1", 0, "unbekannter Schlüssel"},
};

TEST(ProgramFile, RefusesEachBadFileNamingFieldAndStep) {
    for (const BadFile& c : BadFiles) {
        SCOPED_TRACE(c.name);
        // Any of these files must yield no program at all, and the expected error must be among
        // those listed.
        const ProgramFileResult result = ParseProgram(c.json());
        EXPECT_FALSE(result.program.has_value());
        EXPECT_TRUE(Names(result.errors, QString::fromUtf8(c.field), c.step,
                          QString::fromUtf8(c.why)))
            << Texts(result.errors).toStdString();
    }
}

TEST(ProgramFile, BuiltInProgramGoesThroughJsonUnchanged) {
    // Writing and reading back must give a program equal to the built-in one.
    const ProgramFileResult result = ParseProgram(ProgramToJson(NormalProgramm()));
    ASSERT_TRUE(result.program.has_value()) << Texts(result.errors).toStdString();
    EXPECT_EQ(*result.program, NormalProgramm());

    Waschprogramm claimed = NormalProgramm();
    // A claim with a fractional value must also survive the round trip. Comparing the optional
    // directly checks that a program was produced and that it is equal.
    claimed.hygiene = HygieneAnspruch{600, 1.5, 120, {11, 22}};
    EXPECT_EQ(ParseProgram(ProgramToJson(claimed)).program, claimed);
}

TEST(ProgramFile, ShippedFileIsTheBuiltInProgram) {
    // BROVIK_SOURCE_DIR is a macro from the build. The file in the source tree must read back to
    // the built-in program and keep the same version.
    const QString path = QStringLiteral(BROVIK_SOURCE_DIR "/programs/normal-65.json");
    const ProgramFileResult result = CheckProgramFile(path);
    ASSERT_TRUE(result.program.has_value()) << Texts(result.errors).toStdString();
    EXPECT_EQ(*result.program, NormalProgramm());
    EXPECT_EQ(TabellenVersionOf(*result.program), Programm::TabellenVersion());
}

TEST(ProgramFile, FileThatCannotBeReadIsOneError) {
    // A path that cannot be read gives exactly one error, with the file-level field "Datei" and no
    // program.
    const ProgramFileResult result = CheckProgramFile(QStringLiteral("/nonexistent/program.json"));
    EXPECT_FALSE(result.program.has_value());
    ASSERT_EQ(result.errors.size(), 1);
    EXPECT_EQ(result.errors.front().feld, QStringLiteral("Datei"));
}

} // namespace
