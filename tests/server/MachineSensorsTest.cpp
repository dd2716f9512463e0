// Sensor side of the machine model: conversions, fill level, commands and
// display texts.

#include "server/core/MachineSensors.h"
#include "shared/core/VirtualClock.h"

#include <QLocale>
#include <QStringList>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace brovik;
using namespace brovik::server;

namespace {

constexpr qint32 Max32 = std::numeric_limits<qint32>::max();
constexpr qint32 Min32 = std::numeric_limits<qint32>::min();

struct Sensors {
    QStringList sent;
    VirtualClock clock;
    MachineSensors m{clock, [this](const QString& message) { sent.append(message); }};
};

struct TempCase {
    qint32 raw;
    double celsius; // four decimals
};

class TemperatureCurve : public ::testing::TestWithParam<TempCase> {};

TEST_P(TemperatureCurve, MatchesTheReferenceToFourDecimals) {
    Sensors s;
    s.m.UpdateTemp(GetParam().raw);
    EXPECT_EQ(s.m.GetTempRaw(), GetParam().raw);
    EXPECT_NEAR(s.m.GetTemperatur(), GetParam().celsius, 0.00005);
    EXPECT_TRUE(s.sent.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Reference, TemperatureCurve,
                         ::testing::Values(TempCase{-1, 73.2908}, TempCase{0, 73.2798},
                                           TempCase{24, 73.0062}, TempCase{25, 72.9944},
                                           TempCase{100, 71.9956}, TempCase{200, 70.2585},
                                           TempCase{300, 67.9185}, TempCase{400, 64.7833},
                                           TempCase{500, 60.6140}, TempCase{561, 57.4420},
                                           TempCase{600, 55.1234}, TempCase{700, 47.9853},
                                           TempCase{800, 38.8596}, TempCase{900, 27.4391},
                                           TempCase{1000, 13.5223}, TempCase{1023, 9.9626}));

// Far outside the sensor's range the power term leaves the floating-point
// range: an infinite term gives the curve's floor, a vanishing one its top.
INSTANTIATE_TEST_SUITE_P(Extremes, TemperatureCurve,
                         ::testing::Values(TempCase{Max32, -192.80725}, TempCase{Min32, 76.8310},
                                           TempCase{-Max32, 76.8310},
                                           TempCase{4'000'000, -192.80725},
                                           TempCase{-4'000'000, 76.8310},
                                           TempCase{3'000'000, -192.80725}));

TEST(TemperatureCurve, EveryRawValueGivesAFiniteTemperatureThatFallsAsRawRises) {
    double previous = std::numeric_limits<double>::infinity();
    for (qint64 raw = Min32; raw <= Max32; raw += 65'537) {
        const double t = MachineSensors::TemperatureFromRaw(static_cast<qint32>(raw));
        ASSERT_TRUE(std::isfinite(t)) << raw;
        ASSERT_LE(t, previous) << raw;
        previous = t;
    }
}

// The probe's readings judged: the ends of the range, jumps no water makes,
// the interval between two readings.

// The raw reading that converts to about celsius (at or just below it).
qint32 RawAt(double celsius) {
    qint32 raw = 0;
    while (raw < MachineSensors::TempRawUnterbrechung &&
           MachineSensors::TemperatureFromRaw(raw) > celsius) {
        ++raw;
    }
    return raw;
}

constexpr qint32 Open = MachineSensors::TempRawUnterbrechung; // 9.96 °C
constexpr qint32 Short = MachineSensors::TempRawKurzschluss;  // 73.28 °C

struct ProbeCase {
    const char* name;
    std::vector<std::pair<qint64, qint32>> readings; // at ms, raw
    Fuehlerfehler verdict;
    // The fault was latched after this many readings (the supervision
    // reported it); 0: never.
    std::size_t reportedAfter = 0;
};

class Probe : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(Probe, ReadingsAreJudgedByTheirEndsAndTheChangeBetweenThem) {
    Sensors s;
    std::size_t n = 0;
    for (const auto& [at, raw] : GetParam().readings) {
        s.clock.advanceTo(at);
        s.m.UpdateTemp(raw);
        if (++n == GetParam().reportedAfter) {
            s.m.FuehlerfehlerGemeldet();
        }
    }
    EXPECT_EQ(s.m.GetFuehlerfehler(), GetParam().verdict);
}

// The bound: 4 K a second between two readings, never less than 2 K.
INSTANTIATE_TEST_SUITE_P(
    Sequences, Probe,
    ::testing::Values(
        // The first reading is not judged, wherever it is.
        ProbeCase{"FirstAtTheColdEnd", {{0, Open}}, Fuehlerfehler::Keiner},
        ProbeCase{"FirstAtTheHotEnd", {{0, Short}}, Fuehlerfehler::Keiner},
        // Breaks while heating (a reading every 250 ms).
        ProbeCase{"OpenAt63_5", {{0, RawAt(63.5)}, {250, Open}}, Fuehlerfehler::Unterbrechung},
        ProbeCase{"OpenAt12_5", {{0, RawAt(12.5)}, {250, Open}}, Fuehlerfehler::Unterbrechung},
        ProbeCase{"ShortAt50", {{0, RawAt(50)}, {250, Short}}, Fuehlerfehler::Kurzschluss},
        ProbeCase{"JumpOf2_5K", {{0, RawAt(40)}, {250, RawAt(42.5)}}, Fuehlerfehler::Sprung},
        ProbeCase{"FallOf2_5K", {{0, RawAt(40)}, {125, RawAt(37.5)}}, Fuehlerfehler::Sprung},
        ProbeCase{"RiseOf1_8K", {{0, RawAt(40)}, {250, RawAt(41.8)}}, Fuehlerfehler::Keiner},
        ProbeCase{"SameMoment", {{0, RawAt(40)}, {0, RawAt(41.8)}}, Fuehlerfehler::Keiner},
        // At the 2 s poll the bound is 8 K: an open probe in water below
        // about 18 °C reads as cold water would.
        ProbeCase{"OpenAt20Polled2s", {{0, RawAt(20)}, {2000, Open}}, Fuehlerfehler::Unterbrechung},
        ProbeCase{"OpenAt17Polled2s", {{0, RawAt(17)}, {2000, Open}}, Fuehlerfehler::Keiner},
        // Cold water reaches the cold end as fast as water cools.
        ProbeCase{
            "ColdWater",
            {{0, RawAt(14)}, {2000, RawAt(12.5)}, {2125, RawAt(11)}, {4000, Open}, {6000, Open}},
            Fuehlerfehler::Keiner},
        // After a gap the bound grows with it: 53.5 K take 13.4 s.
        ProbeCase{"OpenAfter10s", {{0, RawAt(63.5)}, {10000, Open}}, Fuehlerfehler::Unterbrechung},
        ProbeCase{"OpenAfter20s", {{0, RawAt(63.5)}, {20000, Open}}, Fuehlerfehler::Keiner},
        // An end holds while the reading stays there; a plausible way back
        // ends it, a jump back is a fault of its own.
        ProbeCase{"OpenStays",
                  {{0, RawAt(60)}, {250, Open}, {500, Open}, {2500, Open}},
                  Fuehlerfehler::Unterbrechung},
        ProbeCase{"OpenThenBackAsWaterWould",
                  {{0, RawAt(20)}, {2000, Open}, {4000, RawAt(12)}},
                  Fuehlerfehler::Keiner, 2},
        // A loose contact that flickers off the end before the fault was
        // latched: it stays, so that it is latched.
        ProbeCase{"OpenFlickersOffTheEndBeforeItIsLatched",
                  {{0, RawAt(40)}, {250, Open}, {500, Open - 1}, {750, Open}},
                  Fuehlerfehler::Unterbrechung},
        ProbeCase{"OpenThenJumpBack",
                  {{0, RawAt(60)}, {250, Open}, {500, RawAt(60)}},
                  Fuehlerfehler::Sprung},
        ProbeCase{"ShortThenOpen",
                  {{0, RawAt(60)}, {250, Short}, {500, Open}},
                  Fuehlerfehler::Unterbrechung},
        // A jump stays until the fault is reset, whatever comes after.
        ProbeCase{"JumpStays",
                  {{0, RawAt(40)}, {250, RawAt(30)}, {500, RawAt(30)}, {60000, RawAt(30)}},
                  Fuehlerfehler::Sprung}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Probe, AResetForgetsALatchedJumpButNotAReadingStillAtAnEnd) {
    for (const qint32 broken : {Open, Short}) {
        Sensors s;
        s.m.UpdateTemp(RawAt(45));
        s.clock.advanceTo(250);
        s.m.UpdateTemp(broken);
        const Fuehlerfehler verdict = s.m.GetFuehlerfehler();
        EXPECT_NE(verdict, Fuehlerfehler::Keiner) << broken;
        s.m.FuehlerfehlerQuittieren();
        EXPECT_EQ(s.m.GetFuehlerfehler(), verdict) << broken;
        s.clock.advanceTo(2250);
        s.m.UpdateTemp(broken);
        EXPECT_EQ(s.m.GetFuehlerfehler(), verdict) << broken;
    }
    Sensors s;
    s.m.UpdateTemp(RawAt(45));
    s.clock.advanceTo(250);
    s.m.UpdateTemp(RawAt(35));
    EXPECT_EQ(s.m.GetFuehlerfehler(), Fuehlerfehler::Sprung);
    // A jump not latched yet (it came just before the reset) stays.
    s.m.FuehlerfehlerQuittieren();
    EXPECT_EQ(s.m.GetFuehlerfehler(), Fuehlerfehler::Sprung);
    s.m.FuehlerfehlerGemeldet();
    s.m.FuehlerfehlerQuittieren();
    EXPECT_EQ(s.m.GetFuehlerfehler(), Fuehlerfehler::Keiner);
}

// Water cold enough to read the cold end is believed, until heating that
// would have lifted any water off it says otherwise.
TEST(Probe, AColdEndNotBelievedIsAnOpenProbeWhileTheReadingStaysThere) {
    Sensors s;
    s.m.KaltesEndeNichtGlaubhaft(); // no reading yet: nothing to judge
    EXPECT_EQ(s.m.GetFuehlerfehler(), Fuehlerfehler::Keiner);
    s.m.UpdateTemp(RawAt(30));
    s.m.KaltesEndeNichtGlaubhaft(); // not at the cold end
    EXPECT_EQ(s.m.GetFuehlerfehler(), Fuehlerfehler::Keiner);
    s.clock.advanceTo(600000);
    s.m.UpdateTemp(Open);
    EXPECT_EQ(s.m.GetFuehlerfehler(), Fuehlerfehler::Keiner);
    s.m.KaltesEndeNichtGlaubhaft();
    EXPECT_EQ(s.m.GetFuehlerfehler(), Fuehlerfehler::Unterbrechung);
    s.m.FuehlerfehlerQuittieren();
    s.clock.advanceTo(602000);
    s.m.UpdateTemp(Open);
    EXPECT_EQ(s.m.GetFuehlerfehler(), Fuehlerfehler::Unterbrechung);
    s.clock.advanceTo(604000);
    s.m.UpdateTemp(RawAt(11)); // warmer water, as water warms
    EXPECT_EQ(s.m.GetFuehlerfehler(), Fuehlerfehler::Keiner);
}

TEST(Probe, EachFaultHasATipThatNamesTheProbe) {
    EXPECT_EQ(FuehlerfehlerTip(Fuehlerfehler::Unterbrechung),
              "Temperaturfühler defekt (Unterbrechung)");
    EXPECT_EQ(FuehlerfehlerTip(Fuehlerfehler::Kurzschluss),
              "Temperaturfühler defekt (Kurzschluss)");
    EXPECT_EQ(FuehlerfehlerTip(Fuehlerfehler::Sprung),
              "Temperaturfühler defekt (Messwert springt)");
}

struct InflowCase {
    const char* name;
    std::vector<qint32> replies;
    double fuellstand;
    double zulauf;
};

class Inflow : public ::testing::TestWithParam<InflowCase> {};

TEST_P(Inflow, FillLevelAddsOnlyIncreasesAndTheBaselineAlwaysMoves) {
    Sensors s;
    for (qint32 raw : GetParam().replies) {
        s.m.UpdateIn(raw);
    }
    EXPECT_NEAR(s.m.GetFuellstand(), GetParam().fuellstand, 0.00005);
    EXPECT_NEAR(s.m.GetZulaufLiter(), GetParam().zulauf, 0.00005);
    EXPECT_EQ(s.m.GetInRaw(), GetParam().replies.back());
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, Inflow,
    ::testing::Values(InflowCase{"FirstReplyCountsFromZero", {500}, 3.6576, 3.6576},
                      InflowCase{"DecreaseIgnored", {0, 137, 137, 100, 237}, 2.0044, 1.7337},
                      InflowCase{"EqualAddsNothing", {137, 137, 137}, 1.0022, 1.0022},
                      // Differences wrap as 32-bit values.
                      InflowCase{
                          "WrapUpwards", {Max32, Min32}, Max32 / 136.7 + 1 / 136.7, Min32 / 136.7},
                      InflowCase{"WrapDownwards", {Min32, Max32}, 0.0, Max32 / 136.7},
                      InflowCase{"NegativeFirstReplyIgnored", {-5, 0}, 5 / 136.7, 0.0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Inflow, IntermediateFillLevels) {
    Sensors s;
    std::vector<double> levels;
    for (qint32 raw : {0, 137, 137, 100, 237}) {
        s.m.UpdateIn(raw);
        levels.push_back(s.m.GetFuellstand());
    }
    const double expected[] = {0, 1.0022, 1.0022, 1.0022, 2.0044};
    for (std::size_t i = 0; i < levels.size(); ++i) {
        EXPECT_NEAR(levels[i], expected[i], 0.00005) << i;
    }
}

TEST(Inflow, ResetInMovesTheBaselineButKeepsTheFillLevel) {
    Sensors s;
    s.m.UpdateIn(500);
    const double before = s.m.GetFuellstand();
    s.m.ResetIn();
    EXPECT_EQ(s.sent, QStringList({"RESET_IN"}));
    EXPECT_EQ(s.m.GetInRaw(), 0);
    EXPECT_EQ(s.m.GetZulaufLiter(), 0.0);
    EXPECT_EQ(s.m.GetFuellstand(), before);
    s.m.UpdateIn(342);
    EXPECT_NEAR(s.m.GetFuellstand() - before, 2.5018, 0.00005);
    EXPECT_NEAR(s.m.GetZulaufLiter(), 2.5018, 0.00005);

    s.m.ResetFuellstand();
    EXPECT_EQ(s.m.GetFuellstand(), 0.0);
    EXPECT_EQ(s.sent.size(), 1); // sends nothing
}

TEST(SensorValues, InSumWWTimeAndWWState) {
    Sensors s;
    s.m.UpdateInSum(1367);
    EXPECT_EQ(s.m.GetInSumRaw(), 1367);
    EXPECT_DOUBLE_EQ(s.m.GetVerbrauchLiter(), 10.0);

    const std::pair<qint32, qint32> times[] = {
        {69, 690}, {-7, -70}, {Max32, -10}, {Min32, 0}, {300'000'000, -1'294'967'296}};
    for (auto [value, expected] : times) {
        s.m.UpdateWWTime(value);
        EXPECT_EQ(s.m.GetWWTime(), expected) << value;
    }
    const std::pair<qint32, bool> states[] = {
        {1, true}, {0, false}, {2, false}, {-1, false}, {Max32, false}};
    for (auto [value, expected] : states) {
        s.m.UpdateWWState(value);
        EXPECT_EQ(s.m.GetWWState(), expected) << value;
    }
    EXPECT_TRUE(s.sent.isEmpty());
}

TEST(SensorCommands, SendAndTrackTheCounterState) {
    Sensors s;
    EXPECT_TRUE(s.m.GetCounterEnabled());
    s.m.DisableIn();
    EXPECT_FALSE(s.m.GetCounterEnabled());
    s.m.EnableIn();
    EXPECT_TRUE(s.m.GetCounterEnabled());
    s.m.UpdateWWTime(5);
    s.m.ResetWWTime();
    EXPECT_EQ(s.m.GetWWTime(), 50); // until the next reply
    EXPECT_EQ(s.sent, QStringList({"DISABLE_IN", "ENABLE_IN", "RESET_WW_TIME"}));
}

class GermanLocale : public ::testing::Test {
protected:
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany)); }
    void TearDown() override { QLocale::setDefault(QLocale::c()); }
};

TEST_F(GermanLocale, DisplayTextsUseTwoDecimalsGroupingAndUnit) {
    Sensors s;
    EXPECT_EQ(s.m.GetTemperaturText(), "0,00 °C");
    EXPECT_EQ(s.m.GetFuellstandText(), "0,00 l");
    s.m.UpdateTemp(561);
    EXPECT_EQ(s.m.GetTemperaturText(), "57,44 °C");
    s.m.UpdateIn(168'756); // 1234.5 l
    EXPECT_EQ(s.m.GetZulaufText(), "1.234,50 l");
    EXPECT_EQ(s.m.GetFuellstandText(), "1.234,50 l");
    s.m.UpdateInSum(-137);
    EXPECT_EQ(s.m.GetVerbrauchText(), "-1,00 l");
    s.m.UpdateTemp(Max32);
    EXPECT_EQ(s.m.GetTemperaturText(), "-192,81 °C");
    EXPECT_EQ(FormatValue(-0.001), "0,00");
    EXPECT_EQ(FormatValue(1234567.891), "1.234.567,89");
}

} // namespace
