#pragma once

// What the run record keeps of one run of the wash program, as values: its
// start and end, the program and software it ran, the steps with the time
// each began, a sample of the water and the main outputs every second, the
// faults, the dosings and the operator's actions, the water and heat it
// used, and the hygiene figures of its main wash. Times are wall-clock
// milliseconds since the epoch (the simulation's are its own virtual day).
// Temperatures are the tank water's at the probe, not the ware's surface.

#include "record/core/RunTerms.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace brovik::record {

// The operator's word for it, "fertig", "abgebrochen", ...
QString RunEndText(RunEnd end);
// The key kept in the database, "finished", "cut-off"; and back (nullopt
// for a key that is none).
QString RunEndKey(RunEnd end);
std::optional<RunEnd> RunEndFromKey(const QString& key);

struct RunSample {
    qint64 tMs = 0;
    int step = 0;                          // the step last begun
    double temperature = 0.0;              // °C, measured
    std::optional<double> setpoint;        // °C, only while the heating runs
    bool setpointReached = false;          // the heating has judged it reached
    double inflowL = 0.0;                  // l since the counter's last reset
    double fillL = 0.0;                    // l in the machine, as counted
    bool heater = false;
    bool inflowValve = false;
    bool circulation = false;
    bool drain = false;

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

// Something that happened in a run besides its steps and faults.
struct RunEvent {
    enum class Kind {
        Dosing,   // an output of the dosing switched on: text "Reiniger", "Regenerieren"
        Operator, // the operator: text "Start ab 0", "Stop", "STOP", ...
    };
    qint64 tMs = 0;
    Kind kind = Kind::Operator;
    QString text;
    bool operator==(const RunEvent&) const = default;
};
QString RunEventKey(RunEvent::Kind kind);
std::optional<RunEvent::Kind> RunEventFromKey(const QString& key);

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
    static constexpr double Threshold60 = 60.0; // °C
    static constexpr double Band = 2.0;        // K below the set-point that still holds it
    // A0: lethality at 80 °C with z = 10 K, counted from 65 °C on.
    static constexpr double A0Reference = 80.0; // °C
    static constexpr double A0Z = 10.0;     // K
    static constexpr double A0From = 65.0;  // °C
    // Heat unit equivalents a second: HueFactor * e^(HueExponent * T[°F]),
    // with no credit above HueCapF.
    static constexpr double HueFactor = 3.03438e-17;
    static constexpr double HueExponent = 0.265972; // 1/°F
    static constexpr double HueCapF = 165.0;        // °F

    HygieneVerdict verdict = HygieneVerdict::NoMainWash;
    double maxTemperature = 0.0; // °C in the main wash
    double secondsFrom60 = 0.0;  // s at or above 60 °C in it
    double secondsFrom65 = 0.0;  // s at or above 65 °C in it
    double a0 = 0.0;            // s, over the hygiene steps
    double hue = 0.0;           // over the hygiene steps
    // The hold: from the set-point judged reached to the end of that
    // heating. Time at or above the set-point in it, its lowest and highest
    // reading (none: never reached).
    double holdSeconds = 0.0;
    std::optional<double> holdMin;
    std::optional<double> holdMax;

    bool operator==(const Hygiene&) const = default;
};

// A0 and HUE a second at temperature celsius.
double A0Rate(double celsius);
double HueRate(double celsius);

// The hygiene figures of the samples of one run, taken every periodMs, by
// the rule the wash program gives (its main wash, set-point and hold, and
// the steps it marks for hygiene). A0 and HUE sum over the samples of the
// hygiene steps (the main wash and the marked ones), each standing for the
// period after it. The verdict, the maximum and the times at 60 and 65 °C
// count the main wash only. Reached: the heating to the set-point judged it
// reached (its own judgement: readings at the set-point for a while). Held:
// from then on, as long as that heating ran and for at least the hold
// (within a sample), no reading below the set-point - Band.
Hygiene HygieneOf(const std::vector<RunSample>& samples, int periodMs, const HygieneRule& rule);

// What a run's hygiene is held against: A0 and HUE targets (settings), and
// the program's set-point and hold.
struct HygieneTargets {
    static constexpr double A0Default = 60.0;
    static constexpr double HueDefault = 3600.0;

    double a0 = A0Default;
    double hue = HueDefault;
    double setpoint = 0.0; // °C
    double holdS = 0.0;    // s

    bool operator==(const HygieneTargets&) const = default;
};
// Each target, met or missed: "A0 60 erreicht", "HUE 3.600 verfehlt", and
// the hold's verdict ("65 °C erreicht und gehalten"). Empty without a main
// wash. A running run has no verdict yet.
QStringList HygieneTargetTexts(const Hygiene& hygiene, const HygieneTargets& targets);

// Water and heat a run used: the inflow counter's litres summed over its
// resets, the heater's time on (to a sample) and the energy that makes at
// the heater's power.
struct Consumption {
    double waterL = 0.0;
    double heaterS = 0.0;
    double heaterPowerW = 0.0;
    double energyWh = 0.0;
    bool operator==(const Consumption&) const = default;
};
Consumption ConsumptionOf(const std::vector<RunSample>& samples, int periodMs, double heaterPowerW);

// The settings of the record: hygiene targets and the rule of the program
// they are judged by (its steps give it), heater power, and how long what is
// kept.
struct RecordSettings {
    HygieneRule rule;
    double a0Target = HygieneTargets::A0Default;
    double hueTarget = HygieneTargets::HueDefault;
    double heaterPowerW = 2000.0;
    int keepDays = 3 * 365; // runs, their figures and faults
    int secondsDays = 90;   // samples every second; then one a minute
    bool operator==(const RecordSettings&) const = default;
};
// The targets of a run of the program with rule under these settings.
HygieneTargets TargetsOf(const RecordSettings& settings, const HygieneRule& rule);

struct RunSummary {
    qint64 id = 0; // the record's number of the run; 0: not stored
    QString program;
    qint64 startMs = 0;
    qint64 endMs = 0; // the last thing known of it while it runs
    int startStep = 1;
    RunEnd end = RunEnd::Running;
    QStringList faultTips; // of the fault that ended it
    Hygiene hygiene;
    QString programVersion; // of its step table; empty: recorded before it was kept
    QString softwareVersion;
    HygieneTargets targets;
    Consumption consumption;
    // Of the record's chain: the run's seal (empty while it runs) and
    // whether its samples have been thinned to one a minute.
    QString samplesHash; // of its samples as they were at its end
    QString hash;
    bool samplesThinned = false;
    // What the seal also covers since version 2: the record's identity and
    // the hash of the samples as thinning keeps them (so that thinned
    // samples are still checked). Version 1 seals have neither.
    int sealVersion = 2;
    QString recordId;
    QString thinnedSamplesHash;
    // The seal of the chain's entry before it (a run or a checkpoint).
    QString prevHash;

    bool operator==(const RunSummary&) const = default;
};

// An entry of the record's chain that is no run: old runs were removed
// by the record's retention. It sits right after the run that was newest
// when the removal happened (afterRun), and the next run's seal builds on
// its own.
struct ChainCheckpoint {
    qint64 afterRun = 0;
    qint64 removed = 0;    // runs removed in all, so far
    qint64 throughRun = 0; // the runs up to this one are gone
    QString throughSeal;   // the seal of that run: where the chain now begins
    QString prevHash;      // the seal before the checkpoint
    QString hash;          // its own seal
    bool operator==(const ChainCheckpoint&) const = default;
};

struct RunData {
    RunSummary summary;
    std::vector<StepMark> steps;
    std::vector<RunSample> samples;
    std::vector<FaultMark> faults;
    std::vector<RunEvent> events;

    bool operator==(const RunData&) const = default;
};

// One run as CSV: its summary as lines starting with "#" (program,
// versions, end, water, heat, hygiene figures and targets), a header, then
// one row per sample (German column names, decimal points, times as ISO 8601
// in UTC and seconds from the start).
QByteArray RunCsv(const RunData& run);

// "1:31:05" for hours, minutes and seconds (none below 0).
QString DurationText(qint64 ms);

// The hold in words: "65 °C: 0:31 darüber, 63,9–65,6 °C", or "65 °C nicht
// erreicht".
QString HoldText(const Hygiene& hygiene, const HygieneTargets& targets);

} // namespace brovik::record
