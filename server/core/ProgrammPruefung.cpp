/*
 * Checks a Waschprogramm by walking its steps and actions in order while a Zustand tracks what
 * they leave filled and switched on. Rules like "no heating without water" therefore see the
 * effects of earlier steps too. Every problem is appended to a list instead of stopping at the
 * first. run covers the name and step count, then each step, then what remains switched on after
 * the last step, then the optional hygiene claim. PruefeProgramm builds a fresh Pruefung per call,
 * so no state carries over between programs.
 */
#include "server/core/ProgrammPruefung.h"

#include <QLocale>
#include <cmath>

namespace brovik::server {

namespace {

// Numbers as the operator reads them, whatever the system's locale.
QString Zahl(double value) {
    // A fixed German locale gives a decimal comma (2.5 reads "2,5") on any host. Group separators
    // are left out, and the shortest form that round-trips is used.
    QLocale locale(QLocale::German, QLocale::Germany);
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale.toString(value, 'g', QLocale::FloatingPointShortest);
}

// AktionFeld(2, 1) gives "steps[2].actions[1]": both indexes are 0-based, as in the file.
QString AktionFeld(int schritt, int aktion) {
    return SchrittFeld(schritt) + QStringLiteral(".actions[%1]").arg(aktion);
}

// What the machine holds and runs after the actions so far, as far as the
// program decides it.
struct Zustand {
    // Fills add up until a pump-out sets it back to 0, so two fills of 10 l and 15 l are judged as
    // 25 l.
    double wasser = 0.0; // litres filled since the start or the last pump-out
    // Set only by a fill that passed its check; cleared by a pump-out.
    bool gefuellt = false;
    bool heizung = false;
    bool umwaelzen = false;
    bool automatik = false;
};

class Pruefung {
public:
    explicit Pruefung(const Waschprogramm& p) : p_(p) {}

    QList<ProgrammFehler> run() {
        if (p_.name.trimmed().isEmpty()) {
            fehler(QStringLiteral("name"), 0, QStringLiteral("Name fehlt"));
        }
        const int n = int(p_.schritte.size());
        // With no steps, neither the step loop nor the end check runs, so only this error and any
        // hygiene errors appear.
        if (n == 0) {
            fehler(QStringLiteral("steps"), 0, QStringLiteral("Keine Schritte"));
        } else if (n > MaxProgrammSchritte) {
            fehler(QStringLiteral("steps"), 0,
                   QStringLiteral("%1 Schritte, höchstens %2").arg(n).arg(MaxProgrammSchritte));
        }
        for (int i = 0; i < n; ++i) {
            schritt(i);
        }
        if (n > 0) {
            ende(n - 1);
        }
        hygiene();
        return fehler_;
    }

private:
    void fehler(const QString& feld, int schritt, const QString& grund) {
        fehler_.append({feld, schritt, grund});
    }

    // Actions are checked in order, and each one updates z_ before the next. Whether any action
    // heats or hands back is gathered for the set-point and continuation checks that follow.
    void schritt(int i) {
        const Schritt& s = p_.schritte[i];
        const QString feld = SchrittFeld(i);
        const int nr = i + 1;
        if (s.nummer != nr) {
            fehler(feld + QStringLiteral(".number"), nr,
                   QStringLiteral("Schrittnummer %1, erwartet %2 (Schritte von 1 an der Reihe nach)")
                       .arg(s.nummer)
                       .arg(nr));
        }
        if (s.info.isEmpty()) {
            fehler(feld + QStringLiteral(".info"), nr, QStringLiteral("Keine Infozeile"));
        }
        bool heizt = false;
        bool gibtZurueck = false;
        for (int j = 0; j < s.aktionen.size(); ++j) {
            const Aktion& a = s.aktionen[j];
            heizt = heizt || a.art == Aktion::Art::HeizenStart;
            gibtZurueck = gibtZurueck || a.gibtZurueck();
            aktion(i, j, a);
        }
        sollwert(i, s, heizt);
        weiter(i, s, gibtZurueck);
    }

    void sollwert(int i, const Schritt& s, bool heizt) {
        const QString feld = SchrittFeld(i) + QStringLiteral(".setpoint");
        const int nr = i + 1;
        // isfinite catches NaN, which would slip through both comparisons, as well as infinities.
        if (!std::isfinite(s.sollwert) || s.sollwert < 0) {
            fehler(feld, nr, QStringLiteral("Sollwert %1 °C ist keine Temperatur").arg(Zahl(s.sollwert)));
        } else if (s.sollwert > MaxSollwert) {
            fehler(feld, nr,
                   QStringLiteral("Sollwert %1 °C über dem Höchstwert %2 °C (Grenze der Maschine "
                                  "%3 °C weniger %4 K Abstand)")
                       .arg(Zahl(s.sollwert))
                       .arg(MaxSollwert)
                       .arg(MaxTemperatur)
                       .arg(SollwertAbstand));
        } else if (heizt && s.sollwert == 0) {
            fehler(feld, nr, QStringLiteral("Heizen ohne Sollwert"));
        } else if (!heizt && s.sollwert != 0) {
            fehler(feld, nr,
                   QStringLiteral("Sollwert %1 °C in einem Schritt, der nicht heizt").arg(Zahl(s.sollwert)));
        }
    }

    void weiter(int i, const Schritt& s, bool gibtZurueck) {
        const int nr = i + 1;
        const bool rueckgabe = s.weiter.art == Weiter::Art::Rueckgabe;
        // The same range, 0 to 30 minutes (1,800,000 ms), holds for a wait and for the pause after
        // a hand-back.
        if (s.weiter.ms < 0 || s.weiter.ms > MaxWarteMs) {
            fehler(SchrittFeld(i) + QStringLiteral(".next.ms"), nr,
                   QStringLiteral("%1 %2 ms außerhalb von 0 bis %3 ms (30 Minuten)")
                       .arg(rueckgabe ? QStringLiteral("Pause nach Rückgabe")
                                      : QStringLiteral("Wartezeit"))
                       .arg(s.weiter.ms)
                       .arg(MaxWarteMs));
        }
        // Programm arms the pause only from HandedBack, so without an action that hands back, the
        // step would never end.
        if (rueckgabe && !gibtZurueck) {
            fehler(SchrittFeld(i) + QStringLiteral(".next.mode"), nr,
                   QStringLiteral("Weiter nach Rückgabe, aber keine Aktion des Schritts gibt zurück "
                                  "(das Programm bliebe stehen)"));
        }
    }

    void aktion(int i, int j, const Aktion& a) {
        const QString feld = AktionFeld(i, j);
        const int nr = i + 1;
        switch (a.art) {
        case Aktion::Art::Ausleeren:
            if (a.ms < 0 || a.ms > MaxWarteMs) {
                fehler(feld + QStringLiteral(".ms"), nr,
                       QStringLiteral("Abpumpdauer %1 ms außerhalb von 0 bis %2 ms")
                           .arg(a.ms)
                           .arg(MaxWarteMs));
            }
            // Heating and circulation states come from earlier actions, including those in earlier
            // steps.
            if (z_.heizung) {
                fehler(feld, nr, QStringLiteral("Abpumpen bei eingeschalteter Heizung"));
            }
            if (z_.umwaelzen) {
                fehler(feld, nr, QStringLiteral("Abpumpen bei laufendem Umwälzen"));
            }
            // The tank counts as empty after a pump-out even when the checks above failed, so
            // later steps are judged against an empty tank.
            z_.wasser = 0.0;
            z_.gefuellt = false;
            break;
        case Aktion::Art::Korbwahl:
            if (a.position < 1 || a.position > 4) {
                fehler(feld + QStringLiteral(".position"), nr,
                       QStringLiteral("Korb %1 gibt es nicht (1 bis 4)").arg(a.position));
            }
            break;
        case Aktion::Art::Fuellen:
            // Breaks before adding, so a NaN or negative amount neither spoils the running total
            // nor counts as water.
            if (!std::isfinite(a.liter) || a.liter <= 0) {
                fehler(feld + QStringLiteral(".litres"), nr,
                       QStringLiteral("Füllmenge %1 l ist nicht größer als 0").arg(Zahl(a.liter)));
                break;
            }
            z_.wasser += a.liter;
            z_.gefuellt = true;
            // Checked against the total since the last pump-out, not against the single fill.
            if (ReachesLimit(z_.wasser, MaxFuellstand)) {
                fehler(feld + QStringLiteral(".litres"), nr,
                       QStringLiteral("Füllstand %1 l erreicht die Grenze von %2 l (Füllungen seit "
                                      "dem letzten Abpumpen)")
                           .arg(Zahl(z_.wasser))
                           .arg(MaxFuellstand));
            }
            break;
        case Aktion::Art::AutoWWStart:
            // Reported when the interval is out of range, but the automatic still counts as
            // running, so its missing stop is also reported at the end.
            if (a.ms < MinWWAutoIntervall || a.ms > MaxWarteMs) {
                fehler(feld + QStringLiteral(".interval_ms"), nr,
                       QStringLiteral("Wechsel alle %1 ms außerhalb von %2 bis %3 ms")
                           .arg(a.ms)
                           .arg(MinWWAutoIntervall)
                           .arg(MaxWarteMs));
            }
            z_.automatik = true;
            break;
        case Aktion::Art::AutoWWStop:
            z_.automatik = false;
            break;
        case Aktion::Art::HeizenStart:
            // Needs a valid fill since the start or the last pump-out; heating after a pump-out
            // alone is an error.
            if (!z_.gefuellt) {
                fehler(feld, nr,
                       QStringLiteral("Heizen ohne Wasser (kein Füllen seit dem Start oder dem "
                                      "letzten Abpumpen)"));
            }
            z_.heizung = true;
            // Circulation takes the action's flag, so heating without circulation also switches it
            // off in the tracked state.
            z_.umwaelzen = a.ein;
            break;
        case Aktion::Art::HeizenStop:
            // The circulation the heating ran stays on.
            z_.heizung = false;
            break;
        case Aktion::Art::Umwaelzen:
            // Turning circulation off needs no water; only switching it on does.
            if (a.ein && !z_.gefuellt) {
                fehler(feld, nr,
                       QStringLiteral("Umwälzen ohne Wasser (kein Füllen seit dem Start oder dem "
                                      "letzten Abpumpen)"));
            }
            z_.umwaelzen = a.ein;
            break;
        // Opening the cleaner changes no tracked state and has nothing to check.
        case Aktion::Art::ReinigerOeffnen:
            break;
        }
    }

    // Errors about what is left running are attached to the last step, where a pump-out or stop
    // would have to come.
    void ende(int last) {
        const QString feld = SchrittFeld(last);
        const int nr = last + 1;
        // Only a fill that passed its check leaves the tank counted as full here.
        if (z_.gefuellt) {
            fehler(feld, nr,
                   QStringLiteral("Programm endet mit Wasser im Tank (%1 l, kein Abpumpen nach "
                                  "dem letzten Füllen)")
                       .arg(Zahl(z_.wasser)));
        }
        if (z_.heizung) {
            fehler(feld, nr, QStringLiteral("Programm endet mit eingeschalteter Heizung"));
        }
        if (z_.umwaelzen) {
            fehler(feld, nr, QStringLiteral("Programm endet mit laufendem Umwälzen"));
        }
        if (z_.automatik) {
            fehler(feld, nr, QStringLiteral("Programm endet mit laufender Wasserweichen-Automatik"));
        }
    }

    // The hygiene claim is optional; without one, nothing about it is checked.
    void hygiene() {
        if (!p_.hygiene) {
            return;
        }
        const HygieneAnspruch& h = *p_.hygiene;
        const auto ziel = [this](const char* key, double value, const QString& was) {
            // Zero passes; only negative or non-finite targets are errors.
            if (!std::isfinite(value) || value < 0) {
                fehler(QStringLiteral("hygiene.") + QLatin1String(key), 0,
                       QStringLiteral("%1 %2 ist kleiner als 0").arg(was, Zahl(value)));
            }
        };
        ziel("a0", h.a0, QStringLiteral("A0-Ziel"));
        ziel("hue", h.hue, QStringLiteral("HUE-Ziel"));
        ziel("hold_s", h.haltS, QStringLiteral("Haltezeit"));
        if (h.schritte.isEmpty()) {
            fehler(QStringLiteral("hygiene.steps"), 0,
                   QStringLiteral("Keine Schritte, auf denen gemessen wird"));
        }
        const int n = int(p_.schritte.size());
        for (int k = 0; k < h.schritte.size(); ++k) {
            const int s = h.schritte[k];
            // Step numbers are checked against this program's own step count, 1-based like
            // Schritt::nummer.
            if (s < 1 || s > n) {
                fehler(QStringLiteral("hygiene.steps[%1]").arg(k), 0,
                       QStringLiteral("Schritt %1 gibt es nicht (1 bis %2)").arg(s).arg(n));
            }
        }
    }

    const Waschprogramm& p_;
    Zustand z_;
    QList<ProgrammFehler> fehler_;
};

} // namespace

// A step number of 0 leaves out the step, giving for example "name: Name fehlt".
QString ProgrammFehler::text() const {
    if (schritt > 0) {
        return QStringLiteral("%1 (Schritt %2): %3").arg(feld, QString::number(schritt), grund);
    }
    return QStringLiteral("%1: %2").arg(feld, grund);
}

QString SchrittFeld(int index) { return QStringLiteral("steps[%1]").arg(index); }

// One Pruefung per call, so its Zustand and error list begin empty each time.
QList<ProgrammFehler> PruefeProgramm(const Waschprogramm& programm) {
    return Pruefung(programm).run();
}

} // namespace brovik::server
