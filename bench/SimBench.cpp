// The whole wash program against the simulated machine, in virtual time:
// server core, both client cores and the plant in one process, as BrovikSim
// runs it. Reported per run; the goal is 100 ms of wall time on one core.
// Without console lines (the programs' categories filtered off), and with
// them formatted and dropped, as a run with a console sink pays for them.

#include "shared/core/ConsoleMirror.h"
#include "sim/core/Simulation.h"

#include <QCoreApplication>
#include <QLocale>
#include <QLoggingCategory>
#include <benchmark/benchmark.h>

namespace {

void WholeProgram(benchmark::State& state, bool console) {
    QLoggingCategory::setFilterRules(console ? QString() : QStringLiteral("brovik.*=false"));
    double simulatedS = 0;
    for (auto _ : state) {
        brovik::sim::Simulation simulation(brovik::sim::SimOptions{});
        if (console) {
            simulation.setConsole([](const QByteArray& line) { benchmark::DoNotOptimize(line); });
        }
        const brovik::sim::SimResult result = simulation.run();
        if (!result.finished) {
            state.SkipWithError("the program did not finish");
        }
        simulatedS = result.endMs / 1000.0;
    }
    state.counters["simulated_s"] = simulatedS;
    QLoggingCategory::setFilterRules(QString());
}

void WholeProgramQuiet(benchmark::State& state) { WholeProgram(state, false); }
void WholeProgramWithConsole(benchmark::State& state) { WholeProgram(state, true); }

BENCHMARK(WholeProgramQuiet)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(WholeProgramWithConsole)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

int main(int argc, char** argv) {
    brovik::SetConsoleSource("brovik.server");
    QCoreApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
