#include "record/core/RunRecord.h"

#include <QDateTime>
#include <QLocale>
#include <algorithm>
#include <cmath>

namespace brovik::record {

namespace {

struct EndName {
    RunEnd end;
    const char* key;
    const char* text;
};
constexpr EndName EndNames[] = {
    {RunEnd::Running, "running", "läuft"},
    {RunEnd::Finished, "finished", "fertig"},
    {RunEnd::Stopped, "stopped", "gestoppt"},
    {RunEnd::Fault, "fault", "Fehler"},
    {RunEnd::CutOff, "cut-off", "abgebrochen (Server beendet)"},
};

struct VerdictName {
    HygieneVerdict verdict;
    const char* key;
    const char* text;
};
constexpr VerdictName VerdictNames[] = {
    {HygieneVerdict::NoMainWash, "none", "ohne Reinigen"},
    {HygieneVerdict::Held, "held", "65 °C erreicht und gehalten"},
    {HygieneVerdict::NotReached, "not-reached", "65 °C nicht erreicht"},
    {HygieneVerdict::NotHeld, "not-held", "65 °C nicht gehalten"},
};

QString Number(double value, int decimals) { return QString::number(value, 'f', decimals); }

// For the operator: German digits, whole numbers without decimals.
QString Shown(double value, int decimals) {
    return QLocale().toString(value, 'f', value == std::floor(value) ? 0 : decimals);
}

struct EventName {
    RunEvent::Art art;
    const char* key;
};
constexpr EventName EventNames[] = {
    {RunEvent::Art::Dosierung, "dosing"},
    {RunEvent::Art::Bedienung, "operator"},
};

const EndName& NameOf(RunEnd end) {
    return *std::find_if(std::begin(EndNames), std::end(EndNames),
                         [end](const EndName& e) { return e.end == end; });
}

const VerdictName& NameOf(HygieneVerdict verdict) {
    return *std::find_if(std::begin(VerdictNames), std::end(VerdictNames),
                         [verdict](const VerdictName& v) { return v.verdict == verdict; });
}

} // namespace

QString RunEndText(RunEnd end) { return QString::fromUtf8(NameOf(end).text); }
QString RunEndKey(RunEnd end) { return QString::fromLatin1(NameOf(end).key); }

std::optional<RunEnd> RunEndFromKey(const QString& key) {
    for (const EndName& entry : EndNames) {
        if (key == QLatin1String(entry.key)) {
            return entry.end;
        }
    }
    return std::nullopt;
}

QString HygieneVerdictText(HygieneVerdict verdict) {
    return QString::fromUtf8(NameOf(verdict).text);
}
QString HygieneVerdictKey(HygieneVerdict verdict) {
    return QString::fromLatin1(NameOf(verdict).key);
}

std::optional<HygieneVerdict> HygieneVerdictFromKey(const QString& key) {
    for (const VerdictName& entry : VerdictNames) {
        if (key == QLatin1String(entry.key)) {
            return entry.verdict;
        }
    }
    return std::nullopt;
}

QString RunEventKey(RunEvent::Art art) {
    for (const EventName& entry : EventNames) {
        if (entry.art == art) {
            return QString::fromLatin1(entry.key);
        }
    }
    return {};
}

std::optional<RunEvent::Art> RunEventFromKey(const QString& key) {
    for (const EventName& entry : EventNames) {
        if (key == QLatin1String(entry.key)) {
            return entry.art;
        }
    }
    return std::nullopt;
}

double A0Rate(double celsius) {
    return celsius >= Hygiene::A0Ab ? std::pow(10.0, (celsius - Hygiene::A0Bezug) / Hygiene::A0Z)
                                    : 0.0;
}

double HueRate(double celsius) {
    const double fahrenheit = std::min(celsius * 1.8 + 32.0, Hygiene::HueDeckelF);
    return Hygiene::HueFaktor * std::exp(Hygiene::HueExponent * fahrenheit);
}

Hygiene HygieneOf(const std::vector<RunSample>& samples, int periodMs, const HygieneRegel& regel) {
    Hygiene h;
    const double period = periodMs / 1000.0;
    bool any = false;
    std::optional<qint64> reachedAt; // the first reading at the set-point while heating to it
    qint64 heldUntil = 0;            // the last reading of that heating
    bool dropped = false;
    for (const RunSample& s : samples) {
        if (regel.Hygieneschritt(s.step)) {
            h.a0 += A0Rate(s.temperatur) * period;
            h.hue += HueRate(s.temperatur) * period;
        }
        if (!regel.Hauptwaesche(s.step)) {
            continue;
        }
        h.maxTemperatur = any ? std::max(h.maxTemperatur, s.temperatur) : s.temperatur;
        any = true;
        if (s.temperatur >= Hygiene::Schwelle60) {
            h.sekundenAb60 += period;
        }
        if (s.temperatur >= regel.sollwert) {
            h.sekundenAb65 += period;
        }
        const bool heatingToIt = s.sollTemperatur && *s.sollTemperatur >= regel.sollwert;
        if (!heatingToIt) {
            continue;
        }
        if (!reachedAt && s.sollErreicht) {
            reachedAt = s.tMs;
        }
        if (reachedAt) {
            heldUntil = s.tMs;
            dropped = dropped || s.temperatur < regel.sollwert - Hygiene::Band;
            h.haltMin = h.haltMin ? std::min(*h.haltMin, s.temperatur) : s.temperatur;
            h.haltMax = h.haltMax ? std::max(*h.haltMax, s.temperatur) : s.temperatur;
            if (s.temperatur >= regel.sollwert) {
                h.haltSekunden += period;
            }
        }
    }
    if (!any) {
        return h;
    }
    if (!reachedAt) {
        h.verdict = HygieneVerdict::NotReached;
    } else {
        // The last reading stands for the period after it.
        const double heldS = (heldUntil - *reachedAt) / 1000.0 + period;
        h.verdict = !dropped && heldS + period >= regel.haltezeitS ? HygieneVerdict::Held
                                                                   : HygieneVerdict::NotHeld;
    }
    return h;
}

QStringList HygieneZielTexte(const Hygiene& hygiene, const HygieneZiele& ziele) {
    if (hygiene.verdict == HygieneVerdict::NoMainWash) {
        return {};
    }
    const auto target = [](const char* name, double value, double ziel) {
        return QStringLiteral("%1 %2 %3")
            .arg(QLatin1String(name), Shown(ziel, 1),
                 value >= ziel ? QStringLiteral("erreicht") : QStringLiteral("verfehlt"));
    };
    return {HygieneVerdictText(hygiene.verdict), target("A0", hygiene.a0, ziele.a0),
            target("HUE", hygiene.hue, ziele.hue)};
}

Verbrauch VerbrauchOf(const std::vector<RunSample>& samples, int periodMs, double heizleistungW) {
    Verbrauch v;
    v.heizleistungW = heizleistungW;
    const double period = periodMs / 1000.0;
    std::optional<double> before;
    for (const RunSample& s : samples) {
        // The counter counts up from its last reset: a drop is a reset.
        if (before) {
            v.wasserL += s.zulauf >= *before ? s.zulauf - *before : s.zulauf;
        }
        before = s.zulauf;
        if (s.heizung) {
            v.heizungS += period;
        }
    }
    v.energieWh = v.heizungS * heizleistungW / 3600.0;
    return v;
}

HygieneZiele ZieleOf(const RecordSettings& settings, const HygieneRegel& regel) {
    return {settings.a0Ziel, settings.hueZiel, regel.sollwert, regel.haltezeitS};
}

QString DurationText(qint64 ms) {
    const qint64 s = std::max<qint64>(0, ms / 1000);
    return QStringLiteral("%1:%2:%3")
        .arg(s / 3600)
        .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(s % 60, 2, 10, QLatin1Char('0'));
}

QString HaltText(const Hygiene& hygiene, const HygieneZiele& ziele) {
    const QString soll = Shown(ziele.sollwert, 1) + QStringLiteral(" °C");
    if (!hygiene.haltMin || !hygiene.haltMax) {
        return QStringLiteral("%1 nicht erreicht").arg(soll);
    }
    const qint64 s = std::llround(hygiene.haltSekunden);
    return QStringLiteral("%1: %2:%3 darüber, %4–%5 °C")
        .arg(soll)
        .arg(s / 60)
        .arg(s % 60, 2, 10, QLatin1Char('0'))
        .arg(QLocale().toString(*hygiene.haltMin, 'f', 1),
             QLocale().toString(*hygiene.haltMax, 'f', 1));
}

QByteArray RunCsv(const RunData& run) {
    const RunSummary& r = run.summary;
    const Hygiene& h = r.hygiene;
    const auto iso = [](qint64 ms) {
        return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs);
    };
    const auto optional = [](const std::optional<double>& value) {
        return value ? Number(*value, 2) : QString();
    };
    const auto met = [](double value, double ziel) {
        return value >= ziel ? QStringLiteral("erreicht") : QStringLiteral("verfehlt");
    };
    QStringList head = {
        QStringLiteral("programm: %1").arg(r.programm),
        QStringLiteral("programm_version: %1").arg(r.programmVersion),
        QStringLiteral("software_version: %1").arg(r.softwareVersion),
        QStringLiteral("beginn_utc: %1").arg(iso(r.startMs)),
        QStringLiteral("ende_utc: %1").arg(iso(r.endMs)),
        QStringLiteral("ab_schritt: %1").arg(r.startStep),
        QStringLiteral("ende: %1").arg(RunEndText(r.end)),
        QStringLiteral("wasser_l: %1").arg(Number(r.verbrauch.wasserL, 3)),
        QStringLiteral("heizung_s: %1").arg(Number(r.verbrauch.heizungS, 0)),
        QStringLiteral("energie_wh: %1 (bei %2 W)")
            .arg(Number(r.verbrauch.energieWh, 1), Number(r.verbrauch.heizleistungW, 0)),
    };
    if (h.verdict != HygieneVerdict::NoMainWash) {
        head << QStringLiteral("a0: %1 (Ziel %2, %3)")
                    .arg(Number(h.a0, 3), Number(r.ziele.a0, 0), met(h.a0, r.ziele.a0))
             << QStringLiteral("hue: %1 (Ziel %2, %3)")
                    .arg(Number(h.hue, 1), Number(r.ziele.hue, 0), met(h.hue, r.ziele.hue))
             << QStringLiteral("halten_ab_%1_c_s: %2").arg(Number(r.ziele.sollwert, 0),
                                                           Number(h.haltSekunden, 0))
             << QStringLiteral("halten_min_c: %1").arg(optional(h.haltMin))
             << QStringLiteral("halten_max_c: %1").arg(optional(h.haltMax))
             << QStringLiteral("hygiene: %1").arg(HygieneVerdictText(h.verdict));
    }
    head << QStringLiteral("temperatur: Wasser im Tank am Fühler, nicht die Oberfläche des "
                           "Spülguts");
    QByteArray csv;
    for (const QString& line : head) {
        csv += "# " + line.toUtf8() + '\n';
    }
    csv += "zeit_utc,sekunden,schritt,temperatur_c,soll_c,soll_erreicht,zulauf_l,"
                     "fuellstand_l,heizung,zulauf_ventil,umwaelzen,ablauf\n";
    const auto flag = [](bool on) { return on ? QStringLiteral("1") : QStringLiteral("0"); };
    for (const RunSample& s : run.samples) {
        const QStringList fields = {
            QDateTime::fromMSecsSinceEpoch(s.tMs, Qt::UTC).toString(Qt::ISODateWithMs),
            Number((s.tMs - run.summary.startMs) / 1000.0, 3),
            QString::number(s.step),
            Number(s.temperatur, 2),
            s.sollTemperatur ? Number(*s.sollTemperatur, 2) : QString(),
            flag(s.sollErreicht),
            Number(s.zulauf, 3),
            Number(s.fuellstand, 3),
            flag(s.heizung),
            flag(s.zulaufVentil),
            flag(s.umwaelzen),
            flag(s.ablauf),
        };
        csv += fields.join(u',').toUtf8();
        csv += '\n';
    }
    return csv;
}

} // namespace brovik::record
