/*
 * Maps the run record's enums to database keys and operator texts through small lookup tables, and
 * computes a run's figures from its samples: hygiene (A0, HUE, the hold and its verdict), water
 * and heater consumption, and the targets. It also formats these for the operator and exports one
 * run as CSV with a commented summary head. HygieneOf and ConsumptionOf both take the sampling
 * period and credit each sample with the period after it.
 */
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
// NameOf dereferences what find_if returns, so each RunEnd passed to it needs a row here.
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
// Same rule as EndNames: each verdict passed to NameOf needs a row.
constexpr VerdictName VerdictNames[] = {
    {HygieneVerdict::NoMainWash, "none", "ohne Reinigen"},
    {HygieneVerdict::Held, "held", "65 °C erreicht und gehalten"},
    {HygieneVerdict::NotReached, "not-reached", "65 °C nicht erreicht"},
    {HygieneVerdict::NotHeld, "not-held", "65 °C nicht gehalten"},
};

QString Number(double value, int decimals) { return QString::number(value, 'f', decimals); }

// For the operator: German digits, whole numbers without decimals.
QString Shown(double value, int decimals) {
    // Example: 65.0 drops its decimals and shows 65, while 63.94 with one decimal shows 63.9 in
    // the default locale's notation.
    return QLocale().toString(value, 'f', value == std::floor(value) ? 0 : decimals);
}

struct EventName {
    RunEvent::Kind kind;
    const char* key;
};
constexpr EventName EventNames[] = {
    {RunEvent::Kind::Dosing, "dosing"},
    {RunEvent::Kind::Operator, "operator"},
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

// Exact, case-sensitive match against the keys; any other string gives nullopt.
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

// A kind with no row here gives an empty key.
QString RunEventKey(RunEvent::Kind kind) {
    for (const EventName& entry : EventNames) {
        if (entry.kind == kind) {
            return QString::fromLatin1(entry.key);
        }
    }
    return {};
}

std::optional<RunEvent::Kind> RunEventFromKey(const QString& key) {
    for (const EventName& entry : EventNames) {
        if (key == QLatin1String(entry.key)) {
            return entry.kind;
        }
    }
    return std::nullopt;
}

double A0Rate(double celsius) {
    // Example: 80 °C gives 10^0 = 1 a second, 90 °C gives 10, 70 °C gives 0.1; at 65 °C about
    // 0.032, and below 65 °C nothing.
    return celsius >= Hygiene::A0From
               ? std::pow(10.0, (celsius - Hygiene::A0Reference) / Hygiene::A0Z)
               : 0.0;
}

double HueRate(double celsius) {
    // Capped at 165 °F, about 73.9 °C, so hotter water earns no more HUE a second than 73.9 °C
    // does.
    const double fahrenheit = std::min(celsius * 1.8 + 32.0, Hygiene::HueCapF);
    return Hygiene::HueFactor * std::exp(Hygiene::HueExponent * fahrenheit);
}

Hygiene HygieneOf(const std::vector<RunSample>& samples, int periodMs, const HygieneRule& rule) {
    Hygiene h;
    const double period = periodMs / 1000.0;
    bool any = false;
    std::optional<qint64> reachedAt; // the first reading at the set-point while heating to it
    qint64 heldUntil = 0;            // the last reading of that heating
    bool dropped = false;
    for (const RunSample& s : samples) {
        // A0 and HUE are summed before the main-wash filter, so other hygiene steps add to these
        // sums alone.
        if (rule.isHygieneStep(s.step)) {
            h.a0 += A0Rate(s.temperature) * period;
            h.hue += HueRate(s.temperature) * period;
        }
        if (!rule.isMainWash(s.step)) {
            continue;
        }
        // The first main-wash reading seeds the maximum instead of comparing against the initial
        // 0.
        h.maxTemperature = any ? std::max(h.maxTemperature, s.temperature) : s.temperature;
        any = true;
        if (s.temperature >= Hygiene::Threshold60) {
            h.secondsFrom60 += period;
        }
        if (s.temperature >= rule.setpoint) {
            h.secondsFrom65 += period;
        }
        // Samples without a setpoint, or heating to a lower one, count nothing toward the hold;
        // reachedAt is never reset, so heldUntil is the last such sample after it.
        const bool heatingToIt = s.setpoint && *s.setpoint >= rule.setpoint;
        if (!heatingToIt) {
            continue;
        }
        // Fixed once, at the first heating sample the heating judged reached.
        if (!reachedAt && s.setpointReached) {
            reachedAt = s.tMs;
        }
        if (reachedAt) {
            heldUntil = s.tMs;
            // Example: with a 65 °C set-point, one reading below 63 °C marks dropped for good, so
            // the verdict is NotHeld however long the hold.
            dropped = dropped || s.temperature < rule.setpoint - Hygiene::Band;
            h.holdMin = h.holdMin ? std::min(*h.holdMin, s.temperature) : s.temperature;
            h.holdMax = h.holdMax ? std::max(*h.holdMax, s.temperature) : s.temperature;
            if (s.temperature >= rule.setpoint) {
                h.holdSeconds += period;
            }
        }
    }
    // Without a main-wash sample the verdict stays NoMainWash and its figures at their defaults,
    // though A0 and HUE may have grown from other hygiene steps.
    if (!any) {
        return h;
    }
    if (!reachedAt) {
        h.verdict = HygieneVerdict::NotReached;
    } else {
        // The last reading stands for the period after it.
        const double heldS = (heldUntil - *reachedAt) / 1000.0 + period;
        // Example: reached at 0 ms, last heating reading at 118000 ms, 1 s period: heldS = 118 + 1
        // = 119 s, and 120 s with the extra period, so a 120 s hold is Held if nothing dropped.
        h.verdict = !dropped && heldS + period >= rule.holdS ? HygieneVerdict::Held
                                                             : HygieneVerdict::NotHeld;
    }
    return h;
}

QStringList HygieneTargetTexts(const Hygiene& hygiene, const HygieneTargets& targets) {
    if (hygiene.verdict == HygieneVerdict::NoMainWash) {
        return {};
    }
    // "A0 60 erreicht" when value is at least the target, "verfehlt" below it.
    const auto target = [](const char* name, double value, double wanted) {
        return QStringLiteral("%1 %2 %3")
            .arg(QLatin1String(name), Shown(wanted, 1),
                 value >= wanted ? QStringLiteral("erreicht") : QStringLiteral("verfehlt"));
    };
    return {HygieneVerdictText(hygiene.verdict), target("A0", hygiene.a0, targets.a0),
            target("HUE", hygiene.hue, targets.hue)};
}

Consumption ConsumptionOf(const std::vector<RunSample>& samples, int periodMs,
                          double heaterPowerW) {
    Consumption v;
    v.heaterPowerW = heaterPowerW;
    const double period = periodMs / 1000.0;
    std::optional<double> before;
    for (const RunSample& s : samples) {
        // The counter counts up from its last reset: a drop is a reset.
        if (before) {
            // Example: readings 10.0, 12.5, 0.8, 2.0 add 2.5, then 0.8 (a reset counts from zero),
            // then 1.2, for 4.5 l; the first sample only sets the baseline.
            v.waterL += s.inflowL >= *before ? s.inflowL - *before : s.inflowL;
        }
        before = s.inflowL;
        if (s.heater) {
            v.heaterS += period;
        }
    }
    // Example: 900 s on at 2000 W gives 900 × 2000 / 3600 = 500 Wh.
    v.energyWh = v.heaterS * heaterPowerW / 3600.0;
    return v;
}

HygieneTargets TargetsOf(const RecordSettings& settings, const HygieneRule& rule) {
    return {settings.a0Target, settings.hueTarget, rule.setpoint, rule.holdS};
}

QString DurationText(qint64 ms) {
    // Negative times show 0:00:00 and hours are not wrapped: 5465000 ms gives 1:31:05.
    const qint64 s = std::max<qint64>(0, ms / 1000);
    return QStringLiteral("%1:%2:%3")
        .arg(s / 3600)
        .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(s % 60, 2, 10, QLatin1Char('0'));
}

QString HoldText(const Hygiene& hygiene, const HygieneTargets& targets) {
    const QString setpointText = Shown(targets.setpoint, 1) + QStringLiteral(" °C");
    // No hold reading means the set-point was never judged reached.
    if (!hygiene.holdMin || !hygiene.holdMax) {
        return QStringLiteral("%1 nicht erreicht").arg(setpointText);
    }
    // Rounded to whole seconds, then minutes:seconds: 1865.4 s shows 31:05.
    const qint64 s = std::llround(hygiene.holdSeconds);
    return QStringLiteral("%1: %2:%3 darüber, %4–%5 °C")
        .arg(setpointText)
        .arg(s / 60)
        .arg(s % 60, 2, 10, QLatin1Char('0'))
        .arg(QLocale().toString(*hygiene.holdMin, 'f', 1),
             QLocale().toString(*hygiene.holdMax, 'f', 1));
}

QByteArray RunCsv(const RunData& run) {
    const RunSummary& r = run.summary;
    const Hygiene& h = r.hygiene;
    // UTC with milliseconds, so exported times don't depend on the machine's zone.
    const auto iso = [](qint64 ms) {
        return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs);
    };
    const auto optional = [](const std::optional<double>& value) {
        return value ? Number(*value, 2) : QString();
    };
    const auto met = [](double value, double wanted) {
        return value >= wanted ? QStringLiteral("erreicht") : QStringLiteral("verfehlt");
    };
    QStringList head = {
        QStringLiteral("programm: %1").arg(r.program),
        QStringLiteral("programm_version: %1").arg(r.programVersion),
        QStringLiteral("software_version: %1").arg(r.softwareVersion),
        QStringLiteral("beginn_utc: %1").arg(iso(r.startMs)),
        QStringLiteral("ende_utc: %1").arg(iso(r.endMs)),
        QStringLiteral("ab_schritt: %1").arg(r.startStep),
        QStringLiteral("ende: %1").arg(RunEndText(r.end)),
        QStringLiteral("wasser_l: %1").arg(Number(r.consumption.waterL, 3)),
        QStringLiteral("heizung_s: %1").arg(Number(r.consumption.heaterS, 0)),
        QStringLiteral("energie_wh: %1 (bei %2 W)")
            .arg(Number(r.consumption.energyWh, 1), Number(r.consumption.heaterPowerW, 0)),
    };
    // Hygiene lines appear only when the run had a main wash.
    if (h.verdict != HygieneVerdict::NoMainWash) {
        head << QStringLiteral("a0: %1 (Ziel %2, %3)")
                    .arg(Number(h.a0, 3), Number(r.targets.a0, 0), met(h.a0, r.targets.a0))
             << QStringLiteral("hue: %1 (Ziel %2, %3)")
                    .arg(Number(h.hue, 1), Number(r.targets.hue, 0), met(h.hue, r.targets.hue))
             << QStringLiteral("halten_ab_%1_c_s: %2")
                    .arg(Number(r.targets.setpoint, 0), Number(h.holdSeconds, 0))
             << QStringLiteral("halten_min_c: %1").arg(optional(h.holdMin))
             << QStringLiteral("halten_max_c: %1").arg(optional(h.holdMax))
             << QStringLiteral("hygiene: %1").arg(HygieneVerdictText(h.verdict));
    }
    head << QStringLiteral("temperatur: Wasser im Tank am Fühler, nicht die Oberfläche des "
                           "Spülguts");
    QByteArray csv;
    for (const QString& line : head) {
        // Each summary line becomes a "#" comment ahead of the column header.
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
            Number(s.temperature, 2),
            s.setpoint ? Number(*s.setpoint, 2) : QString(),
            flag(s.setpointReached),
            Number(s.inflowL, 3),
            Number(s.fillL, 3),
            flag(s.heater),
            flag(s.inflowValve),
            flag(s.circulation),
            flag(s.drain),
        };
        // Number is locale-independent, so numeric fields use a decimal point and never add a
        // comma that would split a column.
        csv += fields.join(u',').toUtf8();
        csv += '\n';
    }
    return csv;
}

} // namespace brovik::record
