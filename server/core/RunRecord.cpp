/*
 * Turns run outcomes and hygiene verdicts into operator texts and stored keys and back, works out
 * the hygiene figure of a run's main wash from its samples, and writes a run's samples as CSV. The
 * two name tables serve both directions. The text and key functions look an enum value up in them.
 * The FromKey functions scan them for an exact key match.
 */
#include "server/core/RunRecord.h"

#include <QDateTime>
#include <algorithm>

namespace brovik::server {

namespace {

struct EndName {
    RunEnd end;
    const char* key;
    const char* text;
};
// NameOf expects every RunEnd value to have a row here. Keys must stay distinct, because
// RunEndFromKey returns the first row whose key matches.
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
// As with EndNames: every HygieneVerdict value needs a row, and each key must be unique.
constexpr VerdictName VerdictNames[] = {
    {HygieneVerdict::NoMainWash, "none", "ohne Reinigen"},
    {HygieneVerdict::Held, "held", "65 °C erreicht und gehalten"},
    {HygieneVerdict::NotReached, "not-reached", "65 °C nicht erreicht"},
    {HygieneVerdict::NotHeld, "not-held", "65 °C nicht gehalten"},
};

// Fixed-point with a dot as separator, e.g. Number(21.456, 2) gives "21.46".
QString Number(double value, int decimals) { return QString::number(value, 'f', decimals); }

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

// The comparison is exact and case-sensitive, so "Finished" or an unknown key gives nullopt.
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

Hygiene HygieneOf(const std::vector<RunSample>& samples, int periodMs, const HygieneRegel& regel) {
    Hygiene h;
    // Each main-wash reading stands for one period, so with periodMs 1000 a reading at 61 °C adds
    // 1.0 s to sekundenAb60.
    const double period = periodMs / 1000.0;
    bool any = false;
    std::optional<qint64> reachedAt; // the first reading at the set-point while heating to it
    qint64 heldUntil = 0;            // the last reading of that heating
    bool dropped = false;
    for (const RunSample& s : samples) {
        if (!regel.Hauptwaesche(s.step)) {
            continue;
        }
        // The first main-wash reading seeds the maximum, so the figure is the true maximum even if
        // every reading is below 0 °C.
        h.maxTemperatur = any ? std::max(h.maxTemperatur, s.temperatur) : s.temperatur;
        any = true;
        if (s.temperatur >= Hygiene::Schwelle60) {
            h.sekundenAb60 += period;
        }
        if (s.temperatur >= regel.sollwert) {
            h.sekundenAb65 += period;
        }
        // Only readings taken while the heating aims at the set-point or above take part in
        // reached and held. Readings without a target are skipped without ending the hold, so
        // heldUntil stays at the last heating reading.
        const bool heatingToIt = s.sollTemperatur && *s.sollTemperatur >= regel.sollwert;
        if (!heatingToIt) {
            continue;
        }
        // reachedAt is set once, at the first reading the heating judged reached; later judgements
        // do not move it.
        if (!reachedAt && s.sollErreicht) {
            reachedAt = s.tMs;
        }
        if (reachedAt) {
            heldUntil = s.tMs;
            // Once set, dropped stays set. A single reading more than Band below the set-point
            // (below 63 °C for a set-point of 65) gives NotHeld however long the heating ran.
            dropped = dropped || s.temperatur < regel.sollwert - Hygiene::Band;
        }
    }
    // Without any main-wash reading the verdict stays NoMainWash and every figure stays 0.
    if (!any) {
        return h;
    }
    if (!reachedAt) {
        h.verdict = HygieneVerdict::NotReached;
    } else {
        // The last reading stands for the period after it.
        const double heldS = (heldUntil - *reachedAt) / 1000.0 + period;
        // Worked example with a 1 s period: reached at 10 000 ms, last heating reading at 40 000
        // ms. That gives heldS = 30 + 1 = 31, and with one more period 32 is compared with
        // haltezeitS. So a hold of up to 32 s counts as held.
        h.verdict = !dropped && heldS + period >= regel.haltezeitS ? HygieneVerdict::Held
                                                                   : HygieneVerdict::NotHeld;
    }
    return h;
}

QByteArray RunCsv(const RunData& run) {
    QByteArray csv = "zeit_utc,sekunden,schritt,temperatur_c,soll_c,soll_erreicht,zulauf_l,"
                     "fuellstand_l,heizung,zulauf_ventil,umwaelzen,ablauf\n";
    // Switch states as 1 or 0.
    const auto flag = [](bool on) { return on ? QStringLiteral("1") : QStringLiteral("0"); };
    for (const RunSample& s : run.samples) {
        // The field order must match the header line. soll_c is empty while the heating is off.
        // The seconds column is relative to summary.startMs, so a reading 1.5 s after the start
        // shows 1.500.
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
        // No quoting is needed, since numbers and ISO timestamps contain no comma.
        csv += fields.join(u',').toUtf8();
        csv += '\n';
    }
    return csv;
}

} // namespace brovik::server
