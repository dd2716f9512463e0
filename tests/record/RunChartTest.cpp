// The chart of "Verlauf": the read-out under the mouse, the picture of a
// live run that grows (drawn again only where it changed, yet the same as
// drawn whole), and the lines of a long run thinned to the pixel columns.

#include "record/ui/RunChart.h"
#include "tests/support/QtPrinters.h"

#include <QCoreApplication>
#include <QEvent>
#include <QImage>
#include <QMouseEvent>
#include <cmath>
#include <gtest/gtest.h>

using brovik::record::FaultMark;
using brovik::record::RunChart;
using brovik::record::RunData;
using brovik::record::RunSample;
using brovik::record::StepMark;

namespace {

constexpr qint64 StartMs = 1'767'600'000'000;

RunSample Sample(int seconds, int step, double temperature, std::optional<double> setpoint,
                 double fillL) {
    RunSample s;
    s.tMs = StartMs + seconds * 1000LL;
    s.step = step;
    s.temperature = temperature;
    s.setpoint = setpoint;
    s.fillL = fillL;
    return s;
}

// Six samples over five minutes, the first 20 s after the start: the time
// axis shows ten minutes.
RunData SmallRun() {
    RunData run;
    run.summary.program = "Normal 65°C";
    run.summary.startMs = StartMs;
    run.summary.endMs = StartMs + 300000;
    run.samples = {
        Sample(20, 1, 20.0, std::nullopt, 0.0),  Sample(60, 2, 25.5, 35.0, 4.0),
        Sample(120, 2, 31.5, 35.0, 4.0),         Sample(180, 3, 34.8, std::nullopt, 4.0),
        Sample(240, 3, 33.0, std::nullopt, 2.5), Sample(300, 4, 30.0, std::nullopt, 0.0),
    };
    run.steps = {
        {StartMs + 20000, 1}, {StartMs + 60000, 2}, {StartMs + 180000, 3}, {StartMs + 300000, 4}};
    return run;
}

// A sample a second for so many seconds: a new step every two minutes,
// heating to 65 °C from 300 s to 1500 s and from 2000 s to 2600 s, the
// water changed every 400 s, a fault at 1234 s.
RunData LongRun(int seconds) {
    RunData run;
    run.summary.startMs = StartMs;
    for (int i = 0; i < seconds; ++i) {
        const bool heating = (i >= 300 && i < 1500) || (i >= 2000 && i < 2600);
        run.samples.push_back(
            Sample(i, 1 + i / 120, 20 + 45 * (1 - std::exp(-i / 1500.0)) + 0.4 * std::sin(i * 0.7),
                   heating ? std::optional<double>(65.0) : std::nullopt,
                   (i / 400) % 2 ? 4.0 : 0.5 + (i % 400) / 100.0));
        if (i % 120 == 0) {
            run.steps.push_back({StartMs + i * 1000LL, 1 + i / 120});
        }
        if (i == 1234) {
            run.faults.push_back({StartMs + i * 1000LL, {"Füllmenge in Zeitrahmen zu klein"}});
        }
    }
    run.summary.endMs = run.samples.back().tMs;
    return run;
}

// The first n samples of run, as the live run had them.
RunData Slice(const RunData& run, int n) {
    RunData part = run;
    part.samples.resize(static_cast<std::size_t>(n));
    const qint64 lastMs = part.samples.back().tMs;
    std::erase_if(part.steps, [&](const StepMark& m) { return m.tMs > lastMs; });
    std::erase_if(part.faults, [&](const FaultMark& m) { return m.tMs > lastMs; });
    part.summary.endMs = lastMs;
    return part;
}

void Move(RunChart& chart, QPoint pos) {
    QMouseEvent move(QEvent::MouseMove, QPointF(pos), QPointF(chart.mapToGlobal(pos)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&chart, &move);
}

void Leave(RunChart& chart) {
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&chart, &leave);
}

// The point in the chart's plot, in the pixel column of seconds since the
// start of a run whose time axis shows ten minutes, at height y (the plot's
// middle by default).
QPoint At(const RunChart& chart, double seconds, std::optional<int> y = std::nullopt) {
    const QRect plot = chart.plotArea();
    return {plot.left() + static_cast<int>(std::floor(plot.width() * seconds / 600.0)),
            y.value_or(plot.center().y())};
}

class ChartOfSmallRun : public ::testing::Test {
protected:
    void SetUp() override {
        chart.resize(900, 500);
        chart.show();
        chart.showRun(SmallRun());
        chart.image();
        ASSERT_GT(chart.plotArea().width(), 600);
    }
    RunChart chart;
};

enum class Where { InThePlot, LeftOfThePlot, BelowThePlot };

struct CursorCase {
    const char* name;
    double seconds;
    Where where;
    std::optional<int> sampleSeconds; // of the sample read out; none: nothing shown
    const char* readout;
};

void PrintTo(const CursorCase& c, std::ostream* os) { *os << c.name; }

class Cursor : public ChartOfSmallRun, public ::testing::WithParamInterface<CursorCase> {};

TEST_P(Cursor, ReadsOutTheSampleNearestInTimeOrNothing) {
    const CursorCase& c = GetParam();
    const QRect plot = chart.plotArea();
    QPoint pos = At(chart, c.seconds);
    if (c.where == Where::LeftOfThePlot) {
        pos.setX(plot.left() - 3);
    } else if (c.where == Where::BelowThePlot) {
        pos.setY(plot.bottom() + 10);
    }
    Move(chart, pos);
    const std::optional<RunSample> sample = chart.sampleAt(pos);
    if (c.sampleSeconds) {
        ASSERT_TRUE(sample.has_value());
        EXPECT_EQ(sample->tMs, StartMs + *c.sampleSeconds * 1000);
    } else {
        EXPECT_FALSE(sample.has_value()) << (sample->tMs - StartMs) << " ms";
    }
    EXPECT_EQ(chart.readout(), QString::fromUtf8(c.readout));
}

INSTANTIATE_TEST_SUITE_P(
    SmallRun, Cursor,
    ::testing::Values(
        CursorCase{"before_the_first_sample", 5, Where::InThePlot, std::nullopt, ""},
        CursorCase{"on_the_first_sample", 20, Where::InThePlot, 20,
                   "Zeit seit Start: 0:00:20\nTemperatur: 20,0 °C\nFüllstand: 0,0 l\nSchritt: 1"},
        CursorCase{"nearer_the_earlier_of_two", 85, Where::InThePlot, 60,
                   "Zeit seit Start: 0:01:00\nTemperatur: 25,5 °C\nSollwert: 35,0 °C\n"
                   "Füllstand: 4,0 l\nSchritt: 2"},
        CursorCase{"nearer_the_later_of_two", 100, Where::InThePlot, 120,
                   "Zeit seit Start: 0:02:00\nTemperatur: 31,5 °C\nSollwert: 35,0 °C\n"
                   "Füllstand: 4,0 l\nSchritt: 2"},
        CursorCase{"on_the_last_sample", 300, Where::InThePlot, 300,
                   "Zeit seit Start: 0:05:00\nTemperatur: 30,0 °C\nFüllstand: 0,0 l\nSchritt: 4"},
        CursorCase{"after_the_last_sample", 420, Where::InThePlot, std::nullopt, ""},
        CursorCase{"left_of_the_plot", 0, Where::LeftOfThePlot, std::nullopt, ""},
        CursorCase{"below_the_plot", 120, Where::BelowThePlot, std::nullopt, ""}),
    [](const ::testing::TestParamInfo<CursorCase>& info) { return std::string(info.param.name); });

// The read-out lies over the picture, not in it; leaving the chart takes it
// away.
TEST_F(ChartOfSmallRun, TheReadOutIsDrawnOverThePictureAndGoesWithTheMouse) {
    const QImage before = chart.image().toImage();
    Move(chart, At(chart, 120));
    ASSERT_FALSE(chart.readout().isEmpty());
    const QImage shown = chart.grab().toImage();
    EXPECT_EQ(chart.image().toImage(), before);
    EXPECT_NE(shown.convertToFormat(before.format()), before);
    Leave(chart);
    EXPECT_EQ(chart.readout(), "");
    EXPECT_EQ(chart.grab().toImage().convertToFormat(before.format()), before);
}

// A live run: the sample that comes under the resting mouse is read out.
TEST_F(ChartOfSmallRun, ASampleThatComesUnderTheMouseIsReadOut) {
    Move(chart, At(chart, 420));
    ASSERT_EQ(chart.readout(), "");
    RunData run = SmallRun();
    run.samples.push_back(Sample(420, 5, 28.5, std::nullopt, 1.0));
    run.summary.endMs = run.samples.back().tMs;
    chart.showRun(run);
    EXPECT_EQ(chart.readout(),
              "Zeit seit Start: 0:07:00\nTemperatur: 28,5 °C\nFüllstand: 1,0 l\nSchritt: 5");
}

TEST(RunChart, TheTitleStaysWithTheRunUntilCleared) {
    RunChart chart;
    chart.showRun(SmallRun());
    chart.setTitle("Normal 65°C, 05.01.2026 06:00 – läuft");
    RunData more = SmallRun();
    more.samples.push_back(Sample(301, 4, 30.0, std::nullopt, 0.0));
    chart.showRun(more);
    EXPECT_EQ(chart.title(), "Normal 65°C, 05.01.2026 06:00 – läuft");
    chart.clear();
    EXPECT_EQ(chart.title(), "");
    EXPECT_EQ(chart.temperaturePoints(), 0);
    EXPECT_EQ(chart.stepsMarked(), std::vector<int>{});
}

// The time axis shows whole ten minutes, at least ten, to the run's end
// (the last thing known of a live run).
TEST(RunChart, TheTimeAxisEndsAtTheNextWholeTenMinutes) {
    const struct {
        qint64 endSeconds;
        double minutes;
    } cases[] = {{0, 10}, {299, 10}, {600, 10}, {601, 20}, {1200, 20}, {5468, 100}, {6001, 110}};
    for (const auto& c : cases) {
        RunData run = SmallRun();
        run.summary.endMs = StartMs + c.endSeconds * 1000;
        RunChart chart;
        chart.showRun(run);
        EXPECT_EQ(chart.minutesShown(), c.minutes) << c.endSeconds << " s";
    }
}

// A live run grows a second at a time: the chart draws again only the strip
// that changed, unless the time axis grows, and the picture is the one the
// whole run drawn afresh gives.
struct GrowthCase {
    const char* name;
    int before; // samples
    int after;
    bool whole; // drawn again as a whole
};

void PrintTo(const GrowthCase& c, std::ostream* os) { *os << c.name; }

class Growth : public ::testing::TestWithParam<GrowthCase> {};

TEST_P(Growth, DrawsAgainOnlyWhatChangedAndLooksAsIfDrawnWhole) {
    const GrowthCase& c = GetParam();
    const RunData run = LongRun(3000);
    RunChart grown;
    grown.resize(1000, 520);
    grown.showRun(Slice(run, c.before));
    grown.image();
    ASSERT_EQ(grown.lastDrawn(), grown.rect());
    grown.showRun(Slice(run, c.after));
    const QImage picture = grown.image().toImage();
    const QRect drawn = grown.lastDrawn();
    if (c.whole) {
        EXPECT_EQ(drawn, grown.rect());
    } else {
        EXPECT_FALSE(drawn.isEmpty());
        EXPECT_LT(drawn.width(), 60) << drawn.x() << "+" << drawn.width();
        EXPECT_TRUE(grown.plotArea().adjusted(-2, -2, 2, 2).contains(drawn));
    }

    RunChart fresh;
    fresh.resize(1000, 520);
    fresh.showRun(Slice(run, c.after));
    const QImage whole = fresh.image().toImage();
    ASSERT_EQ(picture.size(), whole.size());
    int differ = 0;
    for (int y = 0; y < whole.height(); ++y) {
        for (int x = 0; x < whole.width(); ++x) {
            differ += picture.pixel(x, y) != whole.pixel(x, y);
        }
    }
    EXPECT_EQ(differ, 0);
    EXPECT_EQ(grown.temperaturePoints(), c.after);
    EXPECT_EQ(grown.setPointPoints(), fresh.setPointPoints());
    EXPECT_EQ(grown.stepsMarked(), fresh.stepsMarked());
    EXPECT_EQ(grown.faultsMarked(), fresh.faultsMarked());
    EXPECT_EQ(grown.drawnPoints(), fresh.drawnPoints());
}

INSTANTIATE_TEST_SUITE_P(LiveRun, Growth,
                         ::testing::Values(GrowthCase{"one_more_sample", 1000, 1001, false},
                                           GrowthCase{"a_minute_at_once", 1000, 1060, false},
                                           GrowthCase{"the_heating_begins", 300, 301, false},
                                           GrowthCase{"the_heating_ends", 1500, 1501, false},
                                           GrowthCase{"a_step_begins", 480, 481, false},
                                           GrowthCase{"a_fault", 1234, 1235, false},
                                           GrowthCase{"the_time_axis_grows", 1198, 1202, true}),
                         [](const ::testing::TestParamInfo<GrowthCase>& info) {
                             return std::string(info.param.name);
                         });

// 5,500 samples on a few hundred pixel columns: each line keeps at most
// four points a column, and the highest and lowest of each column show.
TEST(RunChart, ALongRunIsThinnedToThePixelColumnsAndKeepsTheirExtremes) {
    RunData run;
    run.summary.startMs = StartMs;
    for (int i = 0; i < 5500; ++i) {
        run.samples.push_back(Sample(i, 11, i % 2 ? 70.0 : 10.0, std::nullopt, 0.0));
    }
    run.summary.endMs = run.samples.back().tMs;
    RunChart chart;
    chart.resize(700, 400);
    chart.showRun(run);
    const QImage picture = chart.image().toImage();
    const QRect plot = chart.plotArea();
    EXPECT_EQ(chart.temperaturePoints(), 5500);
    EXPECT_LE(chart.drawnPoints(), 2 * 4 * plot.width());
    EXPECT_GT(chart.drawnPoints(), plot.width());

    // Over the whole run (to 5,500 s of the 100 minutes shown) the line
    // covers 10 °C to 70 °C in every column.
    const auto y = [&](double celsius) {
        return static_cast<int>(std::floor(plot.top() + plot.height() * (1 - celsius / 80)));
    };
    const int end = plot.left() + plot.width() * 5500 / 6000;
    for (int x = plot.left() + 2; x < end - 2; x += 37) {
        for (const double celsius : {69.0, 40.0, 11.0}) {
            const QColor pixel = picture.pixelColor(x, y(celsius));
            EXPECT_TRUE(pixel.red() > 150 && pixel.green() < 120 && pixel.blue() < 120)
                << "x " << x << ", " << celsius << " °C: " << pixel.name().toStdString();
        }
    }
}

} // namespace
