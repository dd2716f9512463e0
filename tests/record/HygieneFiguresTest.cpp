// The hygiene figures against traces computed by hand: A0 and HUE of
// constant temperatures held for known times, the hold of a heating, the
// water and heat a run used, the targets' verdicts in words, and the
// record's settings read from the settings file.

#include "record/adapters/RecordSettingsFile.h"
#include "record/core/RunRecord.h"

#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace brovik;
using namespace brovik::record;
using record::Hygiene;
using record::HygieneOf;
using record::HygieneRule;
using record::RunSample;

namespace {

// The main wash is step 11 to 22 with 65 °C held 120 s, as the program has it.
const HygieneRule Rule{11, 22, 65.0, 120.0, 0};

std::vector<RunSample> Constant(double celsius, int seconds, int step = 15) {
    std::vector<RunSample> samples;
    for (int i = 0; i < seconds; ++i) {
        RunSample s;
        s.tMs = 1000LL * i;
        s.step = step;
        s.temperature = celsius;
        samples.push_back(s);
    }
    return samples;
}

struct Held {
    double celsius;
    int seconds;
    double a0;  // by hand: seconds * 10^((T - 80) / 10) from 65 °C on
    double hue; // by hand: seconds * 3.03438e-17 * e^(0.265972 * min(T[°F], 165))
};

TEST(HygieneFigures, A0AndHueOfConstantTemperaturesAreTheHandComputedOnes) {
    const Held table[] = {
        {80.0, 600, 600.0, 208640.96744066192},          // the A0 600 of 10 min at 80 °C
        {65.0, 120, 3.794733192202055, 591.9252039159396}, // the threshold counts
        {64.9, 100, 0.0, 470.212051034984},               // below it: no A0, still HUE
        {90.0, 10, 100.0, 3477.349457344365},             // HUE: no credit above 165 °F
        {71.1, 60, 7.729497310158793, 5489.572494434229},  // 160 °F
        {60.0, 300, 0.0, 135.08754017639615},
        {20.0, 1000, 0.0, 2.171509127565208e-06},
    };
    for (const Held& c : table) {
        const Hygiene h = HygieneOf(Constant(c.celsius, c.seconds), 1000, Rule);
        EXPECT_NEAR(h.a0, c.a0, 1e-9 * std::max(1.0, c.a0)) << c.celsius << " °C";
        EXPECT_NEAR(h.hue, c.hue, 1e-9 * std::max(1.0, c.hue)) << c.celsius << " °C";
    }
}

TEST(HygieneFigures, OnlyTheHygieneStepsCount) {
    // The pre-rinse (step 6) counts for nothing; a step the program marks does.
    EXPECT_EQ(HygieneOf(Constant(80.0, 60, 6), 1000, Rule).a0, 0.0);
    EXPECT_EQ(HygieneOf(Constant(80.0, 60, 6), 1000, Rule).hue, 0.0);
    HygieneRule marked = Rule;
    marked.otherSteps = std::uint64_t{1} << 38;
    const Hygiene h = HygieneOf(Constant(80.0, 60, 38), 1000, marked);
    EXPECT_DOUBLE_EQ(h.a0, 60.0);
    // Counted, but not the main wash: no verdict of the hold.
    EXPECT_EQ(h.verdict, record::HygieneVerdict::NoMainWash);
}

// A heating to 65 °C in the main wash: reached at t = 3 s, held to t = 7 s.
TEST(HygieneFigures, TheHoldRunsFromTheSetPointReachedToTheHeatingsEnd) {
    const double readings[] = {60.0, 63.0, 64.5, 65.2, 64.0, 66.0, 65.5, 65.0, 50.0};
    std::vector<RunSample> samples;
    for (int i = 0; i < 9; ++i) {
        RunSample s;
        s.tMs = 1000LL * i;
        s.step = 15;
        s.temperature = readings[i];
        if (i < 8) {
            s.setpoint = 65.0;
            s.setpointReached = i >= 3;
        }
        samples.push_back(s);
    }
    const Hygiene h = HygieneOf(samples, 1000, Rule);
    EXPECT_DOUBLE_EQ(h.holdSeconds, 4.0); // 65.2, 66.0, 65.5, 65.0
    ASSERT_TRUE(h.holdMin && h.holdMax);
    EXPECT_DOUBLE_EQ(*h.holdMin, 64.0);
    EXPECT_DOUBLE_EQ(*h.holdMax, 66.0);
    // Reached, but held 5 s of 120.
    EXPECT_EQ(h.verdict, record::HygieneVerdict::NotHeld);

    const Hygiene cold = HygieneOf(Constant(50.0, 30), 1000, Rule);
    EXPECT_FALSE(cold.holdMin);
    EXPECT_EQ(record::HoldText(cold, record::TargetsOf({}, Rule)), "65 °C nicht erreicht");
}

TEST(HygieneFigures, WaterSumsTheCounterOverItsResetsAndHeatIsTimeOnAtThePower) {
    const struct {
        double inflowL;
        bool heater;
    } trace[] = {{0.0, false}, {1.5, true}, {4.0, true}, {0.2, false}, {4.5, true}, {4.5, false}};
    std::vector<RunSample> samples;
    for (const auto& t : trace) {
        RunSample s;
        s.inflowL = t.inflowL;
        s.heater = t.heater;
        samples.push_back(s);
    }
    const record::Consumption v = record::ConsumptionOf(samples, 1000, 1800.0);
    EXPECT_DOUBLE_EQ(v.waterL, 4.0 + 0.2 + 4.3);
    EXPECT_DOUBLE_EQ(v.heaterS, 3.0);
    EXPECT_DOUBLE_EQ(v.energyWh, 1.5); // 3 s at 1800 W
}

TEST(HygieneFigures, EachTargetIsSaidMetOrMissedNeverMore) {
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    Hygiene h;
    h.verdict = record::HygieneVerdict::Held;
    h.a0 = 60.0;
    h.hue = 3599.9;
    const record::HygieneTargets targets{60.0, 3600.0, 65.0, 120.0};
    EXPECT_EQ(record::HygieneTargetTexts(h, targets),
              QStringList({"65 °C erreicht und gehalten", "A0 60 erreicht", "HUE 3.600 verfehlt"}));
    h.verdict = record::HygieneVerdict::NoMainWash;
    EXPECT_TRUE(record::HygieneTargetTexts(h, targets).isEmpty());
}

TEST(HygieneFigures, SettingsOutsideTheirRangeKeepTheDefaultAndSaySo) {
    QTemporaryDir dir;
    const QString ini = dir.filePath("brovik.ini");
    QFile file(ini);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[Aufzeichnung]\na0_ziel=600\nhue_ziel=viel\nheizleistung_w=-5\n"
               "aufbewahren_tage=730\nsekundenwerte_tage=1000\n");
    file.close();
    const record::RecordSettingsRead read = record::ReadRecordSettings(ini);
    EXPECT_EQ(read.settings.a0Target, 600.0);
    EXPECT_EQ(read.settings.hueTarget, 3600.0);
    EXPECT_EQ(read.settings.heaterPowerW, 2000.0);
    EXPECT_EQ(read.settings.keepDays, 730);
    EXPECT_EQ(read.settings.secondsDays, 90); // never longer than the runs are kept
    ASSERT_EQ(read.warnings.size(), 3);
    EXPECT_TRUE(read.warnings[0].contains("Aufzeichnung/hue_ziel")) << read.warnings[0].toStdString();
    EXPECT_TRUE(read.warnings[0].contains("\"viel\"")) << read.warnings[0].toStdString();
    // No file: every default, nothing said.
    const record::RecordSettingsRead none = record::ReadRecordSettings(dir.filePath("fehlt.ini"));
    EXPECT_EQ(none.settings, record::RecordSettings{});
    EXPECT_TRUE(none.warnings.isEmpty());
}

} // namespace
