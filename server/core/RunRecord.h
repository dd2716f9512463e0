#pragma once

// What the run record keeps of one run of the wash program, as values: its
// start and end, the steps with the time each began, a sample of the water
// and the main outputs every second, the faults, and the hygiene figure of
// its main wash. Times are wall-clock milliseconds since the epoch (the
// simulation's are its own virtual day).

#include "server/core/ProgrammLauf.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace brovik::server {

// The operator's word for it, "fertig", "abgebrochen", ...
QString RunEndText(RunEnd end);
// The key kept in the database, "finished", "cut-off"; and back (nullopt
// for a key that is none).
QString RunEndKey(RunEnd end);
std::optional<RunEnd> RunEndFromKey(const QString& key);

struct RunSample {
    qint64 tMs = 0;
    int step = 0;                          // the step last begun
    double temperatur = 0.0;               // °C, measured
    std::optional<double> sollTemperatur;  // °C, only while the heating runs
    bool sollErreicht = false;             // the heating has judged it reached
    double zulauf = 0.0;                   // l since the counter's last reset
    double fuellstand = 0.0;               // l in the machine, as counted
    bool heizung = false;
    bool zulaufVentil = false;
    bool umwaelzen = false;
    bool ablauf = false;

    bool operator==(const RunSample&) const = default;
};

struct StepMark {
    qint64 tMs = 0;
    int step = 0;
    bool operator==(const StepMark&) const = default;
};

struct FaultMark {
    qint64 tMs = 0;
    QStringList tips;
    bool operator==(const FaultMark&) const = default;
};

// Whether the main wash reached its set-point and held it.
enum class HygieneVerdict {
    NoMainWash, // the run had no sample in the main wash
    Held,       // reached and held (see HygieneOf)
    NotReached,
    NotHeld,
};
QString HygieneVerdictText(HygieneVerdict verdict);
QString HygieneVerdictKey(HygieneVerdict verdict);
std::optional<HygieneVerdict> HygieneVerdictFromKey(const QString& key);

struct Hygiene {
    static constexpr double Schwelle60 = 60.0; // °C
    static constexpr double Band = 2.0;        // K below the set-point that still holds it

    HygieneVerdict verdict = HygieneVerdict::NoMainWash;
    double maxTemperatur = 0.0; // °C in the main wash
    double sekundenAb60 = 0.0;  // s at or above 60 °C in it
    double sekundenAb65 = 0.0;  // s at or above 65 °C in it

    bool operator==(const Hygiene&) const = default;
};

// The hygiene figure of the samples of one run, taken every periodMs, by
// the rule the wash program gives (its main wash, set-point and hold). Only
// samples of the main wash count. Reached: the heating to the set-point
// judged it reached (its own judgement: readings at the set-point for a
// while). Held: from then on, as long as that heating ran and for at least
// the hold (within a sample), no reading below the set-point - Band.
Hygiene HygieneOf(const std::vector<RunSample>& samples, int periodMs, const HygieneRegel& regel);

struct RunSummary {
    qint64 id = 0; // the record's number of the run; 0: not stored
    QString programm;
    qint64 startMs = 0;
    qint64 endMs = 0; // the last thing known of it while it runs
    int startStep = 1;
    RunEnd end = RunEnd::Running;
    QStringList faultTips; // of the fault that ended it
    Hygiene hygiene;

    bool operator==(const RunSummary&) const = default;
};

struct RunData {
    RunSummary summary;
    std::vector<StepMark> steps;
    std::vector<RunSample> samples;
    std::vector<FaultMark> faults;

    bool operator==(const RunData&) const = default;
};

// One run as CSV: a header, then one row per sample (German column names,
// decimal points, times as ISO 8601 in UTC and seconds from the start).
QByteArray RunCsv(const RunData& run);

} // namespace brovik::server
