// What recording costs the control's thread, and what it costs the disk:
// the simulated machine runs the wash program again and again for some
// hours of virtual time, recorded through the server's own store (the
// database on a thread of its own, a real SQLite file). Reports the time
// the event loop spends on each recorded second (the recorder's tick:
// sample, commit hand-over, news) and on each hand-over of a batch (at every
// step, fault, start and end too), as median, 99th percentile and worst;
// and the database's size per hour of recording. Virtual time runs a
// thousand times faster than the disk: after each tick the bench lets the
// store's thread finish (untimed), as an hour of real time would.
// Usage: record_bench [hours]   (default 8)

#include "record/adapters/ThreadedRecordStore.h"
#include "shared/core/ConsoleMirror.h"
#include "sim/core/Simulation.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLocale>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Times each hand-over to the store it wraps.
class TimedStore : public brovik::record::RecordStore {
public:
    explicit TimedStore(brovik::record::RecordStore& inner) : inner_(inner) {}
    void write(brovik::record::RecordBatch batch) override {
        const auto start = Clock::now();
        inner_.write(std::move(batch));
        handovers.push_back(Micros(Clock::now() - start));
    }
    brovik::record::StoreNews takeNews() override { return inner_.takeNews(); }
    std::vector<double> handovers;

private:
    brovik::record::RecordStore& inner_;
};

void Report(const char* what, std::vector<double> us) {
    if (us.empty()) {
        std::printf("%-28s none\n", what);
        return;
    }
    std::sort(us.begin(), us.end());
    const auto at = [&](double q) { return us[static_cast<std::size_t>(q * (us.size() - 1))]; };
    std::printf("%-28s n=%zu  median %.1f us  p99 %.1f us  worst %.1f us\n", what, us.size(),
                at(0.5), at(0.99), us.back());
}

} // namespace

int main(int argc, char** argv) {
    brovik::SetConsoleSource("brovik.server");
    QCoreApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    QLoggingCategory::setFilterRules(QStringLiteral("brovik.*=false"));
    const double hours = argc > 1 ? QString::fromLatin1(argv[1]).toDouble() : 8.0;

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("runs.sqlite"));
    std::vector<double> ticks;     // while a run is recorded
    std::vector<double> idleTicks; // between runs
    qint64 recordedMs = 0;
    int runs = 0;
    {
        brovik::record::ThreadedRecordStore store(path);
        TimedStore timed(store);
        brovik::sim::SimOptions options;
        options.hours = hours;
        options.restartWhenDone = true;
        brovik::sim::Simulation simulation(options);
        simulation.record(&timed);
        brovik::record::RunRecorder& recorder =
            const_cast<brovik::record::RunRecorder&>(*simulation.recorder());
        // The bench ticks the recorder itself, so that each tick is timed.
        recorder.SampleTimer.setEnabled(false);
        simulation.setTrace([&](const brovik::sim::TraceRow& row) {
            if (row.tMs % brovik::record::RunRecorder::SampleInterval != 0) {
                return;
            }
            const bool running =
                recorder.live() && recorder.live()->summary.end == brovik::record::RunEnd::Running;
            const auto start = Clock::now();
            recorder.tick();
            (running ? ticks : idleTicks).push_back(Micros(Clock::now() - start));
            store.drain(60000);
        });
        const brovik::sim::SimResult result = simulation.run();
        runs = result.completedRuns;
        recordedMs = static_cast<qint64>(hours * 3600000);
        if (!store.drain(60000)) {
            std::fprintf(stderr, "the store did not finish within a minute\n");
        }
        if (!recorder.recording()) {
            std::fprintf(stderr, "recording failed\n");
            return 1;
        }
        Report("tick per recorded second", ticks);
        Report("tick between runs", idleTicks);
        Report("hand-over of a batch", timed.handovers);
    }
    // Closed: the log is back in the file.
    const double size = QFileInfo(path).size() + QFileInfo(path + "-wal").size();
    std::printf("%d complete runs in %.1f h; database %.0f KiB, %.0f KiB per hour of "
                "recording\n",
                runs, recordedMs / 3600000.0, size / 1024, size / 1024 / (recordedMs / 3600000.0));
    return 0;
}
