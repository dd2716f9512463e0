// A day of virtual time against the simulated machine: the wash program is
// started again each time it ends. Reports the resident memory at the start
// and the end, and the wall time each simulated hour cost, so that a leak or
// a cost that grows with the run shows.

#include "shared/core/ConsoleMirror.h"
#include "sim/core/Simulation.h"

#include <QCoreApplication>
#include <QFile>
#include <QLocale>
#include <QLoggingCategory>
#include <chrono>
#include <cstdio>
#include <unistd.h>

namespace {

// Resident set size in KiB, from /proc (Linux).
long ResidentKiB() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLong() * (sysconf(_SC_PAGESIZE) / 1024) : -1;
}

} // namespace

int main(int argc, char** argv) {
    brovik::SetConsoleSource("brovik.server");
    QCoreApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    QLoggingCategory::setFilterRules(QStringLiteral("brovik.*=false"));

    constexpr int Hours = 24;
    brovik::sim::SimOptions options;
    options.hours = Hours;
    options.restartWhenDone = true;
    brovik::sim::Simulation simulation(options);

    using Clock = std::chrono::steady_clock;
    auto hourStart = Clock::now();
    const auto start = hourStart;
    const long rssStart = ResidentKiB();
    std::printf("hour  wall_ms  rss_kib\n");
    simulation.setTrace([&](const brovik::sim::TraceRow& row) {
        if (row.tMs == 0 || row.tMs % 3600000 != 0) {
            return;
        }
        const auto now = Clock::now();
        std::printf("%4lld  %7.1f  %7ld\n", static_cast<long long>(row.tMs / 3600000),
                    std::chrono::duration<double, std::milli>(now - hourStart).count(),
                    ResidentKiB());
        std::fflush(stdout);
        hourStart = now;
    });
    const brovik::sim::SimResult result = simulation.run();
    const double wallMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::printf("programs run to their end: %d\n", result.completedRuns);
    std::printf("faults: %zu\n", result.faults.size());
    std::printf("rss_kib at start: %ld, at end: %ld\n", rssStart, ResidentKiB());
    std::printf("wall_ms: %.0f, per simulated hour: %.1f\n", wallMs, wallMs / Hours);
    return result.faults.empty() && result.completedRuns > 0 ? 0 : 1;
}
