// What the chart of "Verlauf" costs the control's thread (the window's),
// on the run of the simulated machine's whole wash program, 5,500 samples
// (one a second): drawing its picture whole (a run chosen, the
// window resized), a repaint for the read-out following the mouse, and a
// live run's update each second, one sample more. The chart is a widget on
// the offscreen platform, painted as the window system asks (update(),
// then the event loop), 1000 × 520 pixels, about its size in the window.

#include "record/core/RunRecorder.h"
#include "record/ui/RunChart.h"
#include "shared/core/ConsoleMirror.h"
#include "sim/core/Simulation.h"

#include <QApplication>
#include <QLocale>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <vector>

namespace {

using brovik::record::RunChart;
using brovik::record::RunData;

using Clock = std::chrono::steady_clock;

constexpr std::size_t Samples = 5500;

const RunData& SimulatedRun() {
    static const RunData run = []() {
        brovik::sim::Simulation simulation(brovik::sim::SimOptions{});
        simulation.record();
        simulation.run();
        RunData run = *simulation.recorder()->live();
        // Its 5,470 samples, and the machine as it ended for the rest.
        while (!run.samples.empty() && run.samples.size() < Samples) {
            run.samples.push_back(run.samples.back());
            run.samples.back().tMs += brovik::record::RunRecorder::SampleInterval;
        }
        run.samples.resize(Samples);
        run.summary.endMs = run.samples.back().tMs;
        return run;
    }();
    return run;
}

// The first n samples, as the live run had them.
RunData Slice(const RunData& run, std::size_t n) {
    RunData part = run;
    part.samples.resize(n);
    const qint64 lastMs = part.samples.back().tMs;
    std::erase_if(part.steps, [&](const auto& m) { return m.tMs > lastMs; });
    std::erase_if(part.faults, [&](const auto& m) { return m.tMs > lastMs; });
    part.summary.endMs = lastMs;
    return part;
}

void Shown(RunChart& chart) {
    chart.resize(1000, 520);
    chart.show();
    QApplication::processEvents();
}

// The picture drawn whole: the lines laid out again from every sample and
// everything drawn (a resize does this; a width of one pixel more or less,
// in turn).
void WholePicture(benchmark::State& state) {
    RunChart chart;
    Shown(chart);
    chart.showRun(SimulatedRun());
    chart.image();
    int width = 1000;
    for (auto _ : state) {
        width = width == 1000 ? 1001 : 1000;
        chart.resize(width, 520);
        benchmark::DoNotOptimize(chart.image());
    }
    state.counters["samples"] = static_cast<double>(SimulatedRun().samples.size());
    state.counters["drawn_points"] = chart.drawnPoints();
}
BENCHMARK(WholePicture)->Unit(benchmark::kMillisecond);

// A run chosen: the chart takes it (a copy of its samples) and draws it.
void ShowRun(benchmark::State& state) {
    RunChart chart;
    Shown(chart);
    for (auto _ : state) {
        chart.clear();
        chart.showRun(SimulatedRun());
        QApplication::processEvents();
    }
}
BENCHMARK(ShowRun)->Unit(benchmark::kMillisecond);

// The mouse moves over the plot: the read-out follows it; the window
// paints what it covered and covers now, the picture from the pixmap.
void HoverRepaint(benchmark::State& state) {
    RunChart chart;
    Shown(chart);
    chart.showRun(SimulatedRun());
    QApplication::processEvents();
    const QRect plot = chart.plotArea();
    int i = 0;
    for (auto _ : state) {
        const QPointF pos(plot.left() + 100 + (i++ % 600), plot.center().y());
        QMouseEvent move(QEvent::MouseMove, pos, chart.mapToGlobal(pos), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(&chart, &move);
        QApplication::processEvents();
    }
    if (chart.readout().isEmpty()) {
        state.SkipWithError("no read-out");
    }
}
BENCHMARK(HoverRepaint)->Unit(benchmark::kMicrosecond);

// A live run, one sample more each second, from 4,500 to 5,500 samples
// (the time axis grows twice on the way, at 80 and 90 minutes: drawn
// whole then). The run is handed over as HistoryWindow has it, a copy of
// the recorder's (not timed).
void LiveUpdate(benchmark::State& state) {
    const RunData& whole = SimulatedRun();
    RunChart chart;
    Shown(chart);
    std::size_t n = Samples - 1000;
    RunData live = Slice(whole, n);
    chart.showRun(live);
    QApplication::processEvents();
    std::vector<double> us;
    for (auto _ : state) {
        state.PauseTiming();
        const qint64 fromMs = live.summary.endMs;
        live.samples.push_back(whole.samples[n++]);
        live.summary.endMs = live.samples.back().tMs;
        for (const auto& step : whole.steps) {
            if (step.tMs > fromMs && step.tMs <= live.summary.endMs) {
                live.steps.push_back(step);
            }
        }
        state.ResumeTiming();
        const auto start = Clock::now();
        chart.showRun(live);
        QApplication::processEvents();
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    // Most updates draw a strip; the two at 80 and 90 minutes the whole.
    std::sort(us.begin(), us.end());
    state.counters["median_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[us.size() * 99 / 100];
    state.counters["worst_us"] = us.back();
    if (chart.temperaturePoints() != static_cast<int>(Samples)) {
        state.SkipWithError("the live run did not reach its end");
    }
}
BENCHMARK(LiveUpdate)->Unit(benchmark::kMicrosecond)->Iterations(1000);

} // namespace

int main(int argc, char** argv) {
    brovik::SetConsoleSource("brovik.server");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    QLoggingCategory::setFilterRules(QStringLiteral("brovik.*=false"));
    if (SimulatedRun().samples.size() < Samples) {
        std::fprintf(stderr, "the simulated run has only %zu samples\n",
                     SimulatedRun().samples.size());
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
