// The run record after years of daily use: a file is written run by run
// through the record's own code (sealing each run, thinning samples past
// their time, removing runs past theirs), RUNS_PER_DAY runs of 5,500 s a
// day for YEARS years, each run's samples every second while they are
// fresh. Runs older than the samples are kept are written with one sample
// a minute, as thinning leaves them, so that the file is the one the years
// leave without writing every second of them. Reports the file's size at
// each year's end (its growth a year of daily use), and on the last file:
// the time a writer takes to open it (the start-up's integrity check,
// migration and search for open runs), a viewer to list its runs, the
// chain's check, and a month's HACCP report.
// Usage: record_years_bench [runs_per_day] [years] [--keep FILE]   (default 8 3)

#include "record/adapters/RecordDatabase.h"
#include "server/core/Programm.h"
#include "record/ui/HaccpReport.h"

#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QTemporaryDir>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace {

using Clock = std::chrono::steady_clock;
using brovik::record::RecordBatch;
using brovik::record::RecordDatabase;

constexpr qint64 Day = 24LL * 3600 * 1000;
constexpr int RunSeconds = 5500;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A run as the program makes it, roughly: the pre-rinse warmed to 35 °C,
// the main wash (steps 11 to 22) heated to 65 °C and held about 275 s, the
// rinses at 55 °C; every 25th run stopped by a fault in its main wash.
RecordBatch Run(qint64 startMs, int everyS, int number) {
    const bool fault = number % 25 == 7;
    const int seconds = fault ? 1500 : RunSeconds;
    RecordBatch batch;
    batch.begin = RecordBatch::Begin{"Normal 65°C", startMs, 1,
                                     brovik::server::Programm::TabellenVersion(), "Brovik bench"};
    for (int step = 1; step <= 1 + (seconds - 1) / 119; ++step) {
        batch.steps.push_back({startMs + (step - 1) * 119000LL, step});
    }
    const double top = 65.2 + 0.05 * (number % 5);
    for (int s = 0; s < seconds; s += everyS) {
        brovik::record::RunSample sample;
        sample.tMs = startMs + s * 1000LL;
        sample.step = 1 + s / 119;
        if (s < 1190) {
            sample.temperature = 20.0 + 15.0 * std::min(1.0, s / 600.0);
        } else if (s < 2400) {
            sample.temperature = 20.0 + (top - 20.0) * std::min(1.0, (s - 1190) / 900.0);
            if (s >= 2090) {
                sample.temperature -= (s / 7) % 2 == 0 ? 0.4 : 0.0; // switching around it
            }
            sample.setpoint = 65.0;
            sample.setpointReached = s >= 2125;
        } else if (s < 2618) {
            sample.temperature = top - (s - 2400) / 40.0;
        } else {
            sample.temperature = 55.0;
        }
        sample.inflowL = std::fmod(s, 600.0) / 60.0;
        sample.fillL = 4.5;
        sample.heater = sample.setpoint && sample.temperature < 65.1;
        sample.circulation = true;
        batch.samples.push_back(sample);
    }
    batch.events = {{startMs, brovik::record::RunEvent::Kind::Operator, "Start ab 0"},
                    {startMs + 1600000, brovik::record::RunEvent::Kind::Dosing, "Reiniger"}};
    QStringList tips;
    if (fault) {
        tips = {"Füllmenge in Zeitrahmen zu klein, Wasserhahn offen?"};
        batch.faults = {{{startMs + seconds * 1000LL, tips}, true}};
    }
    const auto& rule = brovik::server::Programm::Hygieneregel();
    batch.end =
        RecordBatch::End{startMs + seconds * 1000LL,
                         fault ? brovik::record::RunEnd::Fault : brovik::record::RunEnd::Finished,
                         tips,
                         brovik::record::HygieneOf(batch.samples, everyS * 1000, rule),
                         brovik::record::TargetsOf({}, rule),
                         brovik::record::ConsumptionOf(batch.samples, everyS * 1000, 2000)};
    return batch;
}

qint64 FileSize(const QString& path) {
    return QFileInfo(path).size() + QFileInfo(path + "-wal").size();
}

template <typename F> double Timed(F f) {
    const auto start = Clock::now();
    f();
    return Seconds(Clock::now() - start);
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    QStringList args = app.arguments().mid(1);
    QString keep;
    if (const qsizetype at = args.indexOf("--keep"); at >= 0 && at + 1 < args.size()) {
        keep = args[at + 1];
        args.remove(at, 2);
    }
    const int perDay = args.size() > 0 ? args[0].toInt() : 8;
    const int years = args.size() > 1 ? args[1].toInt() : 3;
    if (perDay < 1 || perDay > 15 || years < 1 || years > 10) {
        std::fprintf(stderr, "usage: record_years_bench [runs_per_day 1..15] [years 1..10] [--keep FILE]\n");
        return 2;
    }
    QTemporaryDir dir;
    const QString path = keep.isEmpty() ? dir.filePath("runs.sqlite") : keep;
    QFile::remove(path);
    const brovik::record::RecordSettings settings;
    const int days = years * 365;
    const qint64 firstDay = QDateTime(QDate(2024, 1, 1), QTime(6, 0)).toMSecsSinceEpoch();
    const auto generation = Clock::now();
    {
        RecordDatabase db(path, RecordDatabase::Mode::Record, RecordDatabase::Migrations(), settings);
        for (int d = 0; d < days && db.ok(); ++d) {
            const bool fresh = days - d <= settings.secondsDays;
            for (int r = 0; r < perDay; ++r) {
                db.write(Run(firstDay + d * Day + r * (RunSeconds + 300) * 1000LL, fresh ? 1 : 60,
                             d * perDay + r));
            }
            if ((d + 1) % 365 == 0) {
                std::printf("after year %d: %.1f MiB\n", (d + 1) / 365,
                            FileSize(path) / 1048576.0);
                std::fflush(stdout);
            }
        }
        if (!db.ok()) {
            std::fprintf(stderr, "record failed: %s\n", qPrintable(*db.failure()));
            return 1;
        }
    }
    std::printf("%d runs a day for %d years written in %.0f s; file %.1f MiB (closed)\n", perDay,
                years, Seconds(Clock::now() - generation), FileSize(path) / 1048576.0);

    for (int i = 0; i < 3; ++i) {
        std::printf("a writer opens it (integrity check, migration, open runs): %.2f s\n",
                    Timed([&]() { RecordDatabase db(path); }));
    }
    std::size_t runs = 0;
    std::printf("a viewer lists its runs: %.2f s",
                Timed([&]() { runs = RecordDatabase(path, RecordDatabase::Mode::View).runs().size(); }));
    std::printf(" (%zu runs)\n", runs);
    std::optional<RecordDatabase::ChainCheck> check;
    std::printf("the chain's check: %.2f s",
                Timed([&]() { check = RecordDatabase(path, RecordDatabase::Mode::View).verifyChain(); }));
    std::printf(" (%s)\n", check && check->intact ? "intact" : "BROKEN");
    const QDate last = QDateTime::fromMSecsSinceEpoch(firstDay + (days - 1) * Day).date();
    std::printf("a month's HACCP report: %.2f s\n", Timed([&]() {
                    brovik::record::WriteHaccpPdf(
                        brovik::record::ReadHaccpData(path, last.addDays(-30), last,
                                                      firstDay + days * Day),
                        dir.filePath("month.pdf"));
                }));
    return 0;
}
