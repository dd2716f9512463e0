// How fast the virtual clock moves: one hour of virtual time with ten timers
// of 125 ms to 2000 ms, the load of a whole wash program under test.
#include "shared/core/Clock.h"
#include "shared/core/VirtualClock.h"

#include <benchmark/benchmark.h>
#include <memory>
#include <vector>

namespace {

void VirtualHourTenTimers(benchmark::State& state) {
    const int intervals[] = {125, 250, 250, 500, 600, 1000, 1000, 2000, 2000, 2000};
    std::int64_t ticks = 0;
    for (auto _ : state) {
        brovik::VirtualClock clock;
        std::vector<std::unique_ptr<brovik::Timer>> timers;
        for (const int interval : intervals) {
            timers.push_back(std::make_unique<brovik::Timer>(clock, [&ticks]() { ++ticks; }));
            timers.back()->setInterval(interval);
            timers.back()->setEnabled(true);
        }
        clock.advance(60 * 60 * 1000);
        benchmark::DoNotOptimize(ticks);
    }
    state.counters["ticks_per_hour"] =
        benchmark::Counter(static_cast<double>(ticks) / state.iterations());
    state.counters["ticks_per_s"] =
        benchmark::Counter(static_cast<double>(ticks), benchmark::Counter::kIsRate);
}
BENCHMARK(VirtualHourTenTimers)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
