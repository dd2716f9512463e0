// The run record against the simulated machine, in virtual time, into a real
// SQLite file: what a finished, stopped, faulted and resumed run leaves in
// it, the hygiene figure against the trace, how much a killed process can
// lose, and a database that cannot be written, which changes nothing for
// the control.

#include "record/adapters/RecordDatabase.h"
#include "server/app/Composition.h"
#include "server/core/Programm.h"
#include "shared/core/ConsoleMirror.h"
#include "sim/core/Simulation.h"
#include "tests/support/QtPrinters.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <memory>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace brovik;
using namespace brovik::record;
using namespace brovik::sim;
using record::RecordDatabase;
using record::RunEnd;
using record::RunSample;

namespace {

class RecordEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        SetConsoleSource("brovik.server");
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        // A file size limit fails the write instead of ending the test.
        std::signal(SIGXFSZ, SIG_IGN);
    }
};
const auto* const environment = ::testing::AddGlobalTestEnvironment(new RecordEnvironment);

// A store between the recorder and the database that keeps what reached the
// database: how far its samples go, at every moment.
class WatchedStore : public record::RecordStore {
public:
    explicit WatchedStore(record::RecordStore& inner) : inner_(inner) {}
    void write(record::RecordBatch batch) override {
        if (!batch.samples.empty()) {
            lastCommittedSample = batch.samples.back().tMs;
        }
        ++batches;
        inner_.write(std::move(batch));
    }
    record::StoreNews takeNews() override { return inner_.takeNews(); }

    qint64 lastCommittedSample = -1;
    int batches = 0;

private:
    record::RecordStore& inner_;
};

// One simulated run recorded into a file, with its console and trace.
struct RecordedRun {
    RecordedRun(SimOptions options, const QString& path) : db(path), watched(db), sim(options) {
        sim.setConsole([this](const QByteArray& line) { lines.append(QString::fromUtf8(line)); });
        sim.setTrace([this](const TraceRow& row) { trace.push_back(row); });
        sim.record(&watched);
        result = sim.run();
    }
    // Console lines that contain text.
    QStringList linesWith(const QString& text) const { return lines.filter(text); }

    RecordDatabase db;
    WatchedStore watched;
    Simulation sim;
    QStringList lines;
    std::vector<TraceRow> trace;
    SimResult result;
};

QString TempFile(const QTemporaryDir& dir) { return dir.filePath(QStringLiteral("runs.sqlite")); }

struct RunCase {
    const char* name;
    int startStep;
    std::vector<FaultInjection> faults;
    std::vector<OperatorAction> actions;
    RunEnd end;
    int firstStep;
    int lastStep;        // the last step begun
    const char* faultTip; // of the fault that ended it
    QStringList events;   // the operator's and the dosing's, in order
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class RecordedRuns : public ::testing::TestWithParam<RunCase> {};

TEST_P(RecordedRuns, KeepTheirStepsEndAndOneSampleASecond) {
    const RunCase& c = GetParam();
    QTemporaryDir dir;
    SimOptions options;
    options.startStep = c.startStep;
    options.faults = c.faults;
    options.actions = c.actions;
    RecordedRun run(options, TempFile(dir));
    ASSERT_TRUE(run.db.ok()) << run.db.failure()->toStdString();

    const std::vector<record::RunSummary> runs = run.db.runs();
    ASSERT_EQ(runs.size(), 1u);
    const std::optional<record::RunData> stored = run.db.run(runs[0].id);
    ASSERT_TRUE(stored);
    // The file holds what the recorder kept of the run, to the last value.
    ASSERT_TRUE(run.sim.recorder()->live());
    record::RunData live = *run.sim.recorder()->live();
    live.summary.id = stored->summary.id;
    // Sealed as it was stored (the seal itself: RecordChainTest).
    EXPECT_EQ(stored->summary.hash.size(), 64);
    live.summary.hash = stored->summary.hash;
    live.summary.samplesHash = stored->summary.samplesHash;
    live.summary.thinnedSamplesHash = stored->summary.thinnedSamplesHash;
    live.summary.prevHash = stored->summary.prevHash;
    live.summary.recordId = stored->summary.recordId;
    EXPECT_EQ(stored->summary.recordId.size(), 32);
    EXPECT_EQ(*stored, live);

    const record::RunSummary& s = stored->summary;
    EXPECT_EQ(s.end, c.end);
    EXPECT_EQ(s.program, "Normal 65°C");
    EXPECT_EQ(s.programVersion, server::Programm::TabellenVersion());
    EXPECT_TRUE(s.softwareVersion.startsWith("Brovik ")) << s.softwareVersion.toStdString();
    QStringList events;
    for (const record::RunEvent& e : stored->events) {
        events << e.text;
        // Dosings are the outputs': a pulse of the detergent's at step 14.
        if (e.kind == record::RunEvent::Kind::Dosing) {
            EXPECT_EQ(e.text, "Reiniger");
        }
    }
    EXPECT_EQ(events, c.events);
    // The heater's time is its samples'; the energy that time at 2000 W.
    const double heaterOn = std::count_if(stored->samples.begin(), stored->samples.end(),
                                          [](const RunSample& x) { return x.heater; });
    EXPECT_DOUBLE_EQ(s.consumption.heaterS, heaterOn);
    EXPECT_DOUBLE_EQ(s.consumption.energyWh, heaterOn * 2000.0 / 3600.0);
    EXPECT_EQ(s.startStep, c.firstStep);
    EXPECT_EQ(s.startMs, RecordEpochMs + run.result.startMs);
    // The steps one after the other from the first on, each once.
    ASSERT_FALSE(stored->steps.empty());
    for (std::size_t i = 0; i < stored->steps.size(); ++i) {
        EXPECT_EQ(stored->steps[i].step, c.firstStep + static_cast<int>(i));
    }
    EXPECT_EQ(stored->steps.back().step, c.lastStep);
    // A sample a second from the start to the end, and one at each end.
    const double seconds = (s.endMs - s.startMs) / 1000.0;
    EXPECT_NEAR(static_cast<double>(stored->samples.size()), seconds + 1, 2.0);
    ASSERT_FALSE(stored->samples.empty());
    EXPECT_EQ(stored->samples.front().tMs, s.startMs);
    EXPECT_EQ(stored->samples.back().tMs, s.endMs);
    // A sample falls due every second; the fill's blocking pauses at its
    // start (250 and 500 ms in one event) may hold one back.
    for (std::size_t i = 1; i < stored->samples.size(); ++i) {
        ASSERT_LE(stored->samples[i].tMs - stored->samples[i - 1].tMs, 1000 + 250 + 500);
    }
    // Each sample carries the step begun last before it (one taken in the
    // millisecond a step begins may come before or after it).
    for (const RunSample& sample : stored->samples) {
        int before = 0;
        int at = -1;
        for (const record::StepMark& step : stored->steps) {
            if (step.tMs < sample.tMs) {
                before = step.step;
            } else if (step.tMs == sample.tMs) {
                at = step.step;
            }
        }
        ASSERT_TRUE(sample.step == before || sample.step == at) << sample.tMs;
    }
    if (c.faultTip) {
        ASSERT_FALSE(stored->faults.empty());
        EXPECT_TRUE(s.faultTips.contains(c.faultTip)) << s.faultTips.join(" | ").toStdString();
        EXPECT_EQ(stored->faults.back().tips, s.faultTips);
    } else {
        EXPECT_TRUE(stored->faults.empty());
        EXPECT_TRUE(s.faultTips.isEmpty());
    }
    // The water as the server counted it: the fill level of the trace at the
    // sample's time (after that millisecond's events) or just before it.
    for (const RunSample& sample : stored->samples) {
        const qint64 t = sample.tMs - RecordEpochMs;
        const std::size_t i = static_cast<std::size_t>(t / TraceInterval);
        if (run.trace.at(i).tMs == t && i > 0) {
            ASSERT_TRUE(sample.fillL == run.trace[i].fillL ||
                        sample.fillL == run.trace[i - 1].fillL)
                << t;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, RecordedRuns,
    ::testing::Values(
        RunCase{"finished", 0, {}, {}, RunEnd::Finished, 1, 46, nullptr,
                {"Start ab 0", "Reiniger"}},
        RunCase{"stopped", 0, {}, {{1500000, server::Control::ProgrammStop, {}, {}}},
                RunEnd::Stopped, 1, 15, nullptr, {"Start ab 0", "Reiniger", "Stop"}},
        RunCase{"fault",
                0,
                {{FaultKind::TapClosed, 0}},
                {},
                RunEnd::Fault,
                1,
                4,
                "Füllmenge in Zeitrahmen zu klein, Wasserhahn offen?",
                {"Start ab 0"}},
        RunCase{"resumed", 40, {}, {}, RunEnd::Finished, 41, 46, nullptr, {"Start ab 40"}}),
    [](const ::testing::TestParamInfo<RunCase>& info) { return std::string(info.param.name); });

// The figure over the samples the server took, against the water as the
// trace has it every 125 ms: the probe reads within a count of it.
TEST(RunRecord, TheHygieneFigureOfAHealthyRunMatchesTheTrace) {
    QTemporaryDir dir;
    RecordedRun run(SimOptions{}, TempFile(dir));
    ASSERT_TRUE(run.result.finished);
    double max = 0, at60 = 0, at65 = 0;
    for (const TraceRow& row : run.trace) {
        if (server::Programm::Hauptwaesche(row.step)) {
            max = std::max(max, row.tempC);
            at60 += row.tempC >= 60.0 ? TraceInterval / 1000.0 : 0.0;
            at65 += row.tempC >= 65.0 ? TraceInterval / 1000.0 : 0.0;
        }
    }
    const record::Hygiene h = run.db.runs().at(0).hygiene;
    EXPECT_EQ(h.verdict, record::HygieneVerdict::Held);
    EXPECT_NEAR(h.maxTemperature, max, 0.3);
    // The water warms and cools by less than 0.02 K a second near 60 °C and
    // 65 °C: a reading a count off moves a crossing by some seconds.
    EXPECT_NEAR(h.secondsFrom60, at60, 15.0);
    EXPECT_NEAR(h.secondsFrom65, at65, 30.0);
    EXPECT_GT(h.secondsFrom60, 400.0);
    EXPECT_GT(h.secondsFrom65, 0.0);
    // The run list says so too.
    EXPECT_EQ(record::HygieneVerdictText(h.verdict), "65 °C erreicht und gehalten");

    // A0 and HUE of the water as the trace has it.
    double a0 = 0, hue = 0;
    for (const TraceRow& row : run.trace) {
        if (row.step >= 11 && row.step <= 22) { // the main wash, the only hygiene steps
            a0 += record::A0Rate(row.tempC) * TraceInterval / 1000.0;
            hue += record::HueRate(row.tempC) * TraceInterval / 1000.0;
        }
    }
    EXPECT_NEAR(h.a0, a0, 0.1 * a0) << a0;
    EXPECT_NEAR(h.hue, hue, 0.05 * hue) << hue;
    // The hold of 65 °C: reached, held 120 s and more, within the band.
    ASSERT_TRUE(h.holdMin && h.holdMax);
    EXPECT_GE(*h.holdMin, 63.0); // held: never below 63 °C
    EXPECT_LE(*h.holdMax, h.maxTemperature);
    EXPECT_GT(h.holdSeconds, 0.0);
    // The healthy program heats the water to 65 °C, not the ware to 80 °C:
    // the record says plainly that A0 60 and 3,600 HUE are missed.
    const record::RunSummary summary = run.db.runs().at(0);
    EXPECT_EQ(record::HygieneTargetTexts(h, summary.targets),
              QStringList({"65 °C erreicht und gehalten", "A0 60 verfehlt", "HUE 3.600 verfehlt"}));
    // Seven fills of 4, 4.5, 1, 4, 4, 0.5 and 3 litres, each a little over.
    EXPECT_GT(summary.consumption.waterL, 21.0);
    EXPECT_LT(summary.consumption.waterL, 21.5);
}

// A main wash that never got to 65 °C, and one stopped before it held it.
TEST(RunRecord, AMainWashThatDidNotReachOrHoldItsTemperatureSaysSo) {
    QTemporaryDir dir;
    // The heater dies in the prewash: the main wash never warms.
    SimOptions dead;
    dead.faults = {{FaultKind::HeaterDead, 900000}};
    RecordedRun cold(dead, dir.filePath("cold.sqlite"));
    const record::RunSummary coldRun = cold.db.runs().at(0);
    EXPECT_EQ(coldRun.end, RunEnd::Fault);
    EXPECT_EQ(coldRun.hygiene.verdict, record::HygieneVerdict::NotReached);

    // Stopped 30 s after the heating judged 65 °C reached.
    QTemporaryDir dir2;
    SimOptions first;
    RecordedRun probe(first, dir2.filePath("probe.sqlite"));
    const record::RunData healthy = *probe.db.run(probe.db.runs().at(0).id);
    qint64 reached = -1;
    for (const RunSample& s : healthy.samples) {
        if (server::Programm::Hauptwaesche(s.step) && s.setpointReached) {
            reached = s.tMs - RecordEpochMs;
            break;
        }
    }
    ASSERT_GT(reached, 0);
    SimOptions stopped;
    stopped.actions = {{reached + 30000, server::Control::ProgrammStop, {}, {}}};
    RecordedRun early(stopped, dir2.filePath("early.sqlite"));
    const record::RunSummary earlyRun = early.db.runs().at(0);
    EXPECT_EQ(earlyRun.end, RunEnd::Stopped);
    EXPECT_EQ(earlyRun.hygiene.verdict, record::HygieneVerdict::NotHeld);
    EXPECT_GT(earlyRun.hygiene.maxTemperature, 64.0);
}

// What a process killed at any moment loses: the samples since the last
// batch that reached the database, never more than the commit interval.
TEST(RunRecord, AtEveryMomentTheDatabaseHoldsTheSamplesUpToTheLastCommitInterval) {
    QTemporaryDir dir;
    RecordDatabase db(TempFile(dir));
    WatchedStore watched(db);
    Simulation sim(SimOptions{});
    sim.record(&watched);
    qint64 worst = 0;
    sim.setObserver([&](qint64) {
        const record::RunRecorder* recorder = sim.recorder();
        if (!recorder->live() || recorder->live()->summary.end != RunEnd::Running) {
            return;
        }
        const qint64 lost = RecordEpochMs + sim.clock().now() - watched.lastCommittedSample;
        worst = std::max(worst, lost);
    });
    ASSERT_TRUE(sim.run().finished);
    EXPECT_LE(worst, record::RunRecorder::CommitInterval + record::RunRecorder::SampleInterval);
    EXPECT_GT(worst, 0);
}

// A fault latched while no program runs is kept apart, with its tip.
TEST(RunRecord, AFaultOutsideARunIsRecordedWithItsTip) {
    QTemporaryDir dir;
    SimOptions options;
    options.actions = {{100000, server::Control::ProgrammStop, {}, {}},
                       {400000, server::Control::ResetButton, {}, {}}};
    options.faults = {{FaultKind::SensorClientCrash, 200000}};
    RecordedRun run(options, TempFile(dir));
    EXPECT_EQ(run.db.runs().at(0).end, RunEnd::Stopped);
    const std::vector<record::FaultMark> outside = run.db.faultsOutsideRuns();
    ASSERT_EQ(outside.size(), 1u);
    EXPECT_GT(outside[0].tMs, RecordEpochMs + 200000);
    EXPECT_LT(outside[0].tMs, RecordEpochMs + 210000);
    ASSERT_FALSE(outside[0].tips.isEmpty());
    EXPECT_TRUE(outside[0].tips.join(" ").contains("MCU")) << outside[0].tips.join(" | ").toStdString();
}

// A run the process never ended is found at the next opening: marked cut
// off at its last sample, its hygiene figure from what was kept.
TEST(RunRecord, ARunLeftOpenIsMarkedCutOffWhenTheDatabaseOpensAgain) {
    QTemporaryDir dir;
    {
        RecordDatabase db(TempFile(dir));
        record::RecordBatch batch;
        batch.begin = record::RecordBatch::Begin{"Normal 65°C", 1000, 11};
        batch.steps = {{1000, 11}};
        for (int i = 0; i < 30; ++i) {
            RunSample s;
            s.tMs = 1000 + i * 1000;
            s.step = 11;
            s.temperature = 20.0 + i;
            batch.samples.push_back(s);
        }
        db.write(batch);
        ASSERT_TRUE(db.ok());
        EXPECT_FALSE(db.takeNews().cutOff.size());
    } // as if killed: nothing ends the run
    // The server opens it with its program's rule.
    RecordDatabase again(TempFile(dir), RecordDatabase::Mode::Record, RecordDatabase::Migrations(),
                         server::Composition::RecordSettingsFor({}));
    const record::StoreNews news = again.takeNews();
    ASSERT_EQ(news.cutOff.size(), 1u);
    const record::RunSummary run = again.runs().at(0);
    EXPECT_EQ(run.end, RunEnd::CutOff);
    EXPECT_EQ(run.endMs, 30000);
    EXPECT_EQ(run.hygiene.verdict, record::HygieneVerdict::NotReached);
    EXPECT_DOUBLE_EQ(run.hygiene.maxTemperature, 49.0);
    EXPECT_EQ(news.cutOff[0], run);
    // Once: the next opening finds nothing open.
    RecordDatabase third(TempFile(dir));
    EXPECT_TRUE(third.takeNews().cutOff.empty());
}

TEST(RunRecord, ADatabaseMovesUpOneSchemaVersionAtATimeAndRefusesANewerOne) {
    QTemporaryDir dir;
    { RecordDatabase v1(TempFile(dir)); ASSERT_TRUE(v1.ok()); }
    // A next version that adds a column.
    std::vector<RecordDatabase::Migration> two = RecordDatabase::Migrations();
    two.push_back([](QSqlDatabase& db, const RecordSettings&) {
        return QSqlQuery(db).exec("ALTER TABLE runs ADD COLUMN bemerkung TEXT");
    });
    {
        RecordDatabase v2(TempFile(dir), RecordDatabase::Mode::Record, two);
        ASSERT_TRUE(v2.ok()) << v2.failure()->toStdString();
    }
    RecordDatabase old(TempFile(dir));
    ASSERT_FALSE(old.ok());
    EXPECT_EQ(*old.failure(), QString("Datenbank %1 hat Schema 5, dieses Programm kennt Schema 4")
                                  .arg(TempFile(dir)));
}

// A database that cannot be written: said once, and the run is the run
// without a record, event for event.
struct BrokenCase {
    const char* name;
    std::function<QString(const QTemporaryDir&)> prepare; // the path; empty: skip
    const char* says;
    std::function<void()> undo = {};
};

void PrintTo(const BrokenCase& c, std::ostream* os) { *os << c.name; }

class BrokenDatabase : public ::testing::TestWithParam<BrokenCase> {};

// Makes a file unwritable even for root (whom permissions do not stop): the
// immutable attribute. False where the file system has none.
bool MakeImmutable(const QString& path, bool on) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    if (fd < 0) {
        return false;
    }
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return ok;
}

QString ImmutablePath;
rlimit OldFileLimit{};
std::unique_ptr<RecordDatabase> OtherWriter; // holds the file in "held_by_another_writer"

TEST_P(BrokenDatabase, SaysSoOnceAndTheControlRunsAsWithout) {
    const BrokenCase& c = GetParam();
    QTemporaryDir dir;
    const QString path = c.prepare(dir);
    if (path.isEmpty()) {
        GTEST_SKIP() << "this file system cannot make the case";
    }
    SimOptions options;
    Simulation plain(options);
    QStringList plainLines;
    plain.setConsole([&](const QByteArray& line) { plainLines.append(QString::fromUtf8(line)); });
    const SimResult without = plain.run();

    std::optional<RecordedRun> run;
    run.emplace(options, path);
    if (c.undo) {
        c.undo();
    }
    const QStringList said = run->linesWith("tip: Aufzeichnung aus: ");
    ASSERT_EQ(said.size(), 1) << said.join("\n").toStdString();
    EXPECT_TRUE(said[0].contains(c.says)) << said[0].toStdString();
    EXPECT_EQ(run->result.finished, without.finished);
    EXPECT_EQ(run->result.finishedMs, without.finishedMs);
    EXPECT_EQ(run->result.info, without.info);
    EXPECT_TRUE(run->result.faults.empty());
    // Every console line of the control as without a record (a recorded
    // simulation publishes over MQTT too: its broker's line apart).
    QStringList control = run->lines;
    control.removeIf([](const QString& line) {
        return line.contains("Aufzeichnung") || line.contains("log: MQTT: verbunden mit ");
    });
    EXPECT_EQ(control, plainLines);
    // The chart still has the whole run.
    ASSERT_TRUE(run->sim.recorder()->live());
    EXPECT_EQ(run->sim.recorder()->live()->summary.end, RunEnd::Finished);
    EXPECT_FALSE(run->sim.recorder()->recording());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenDatabase,
    ::testing::Values(
        BrokenCase{"missing_folder",
                   [](const QTemporaryDir& dir) {
                       // A folder that cannot be made: a file stands where it would be.
                       QFile file(dir.filePath("daten"));
                       file.open(QIODevice::WriteOnly);
                       return dir.filePath("daten/brovik/runs.sqlite");
                   },
                   "lässt sich nicht anlegen"},
        BrokenCase{"corrupt_file",
                   [](const QTemporaryDir& dir) {
                       QFile file(dir.filePath("runs.sqlite"));
                       file.open(QIODevice::WriteOnly);
                       file.write(QByteArray(8192, '\x5a'));
                       return file.fileName();
                   },
                   "ist beschädigt"},
        BrokenCase{"damaged_database",
                   [](const QTemporaryDir& dir) {
                       const QString path = dir.filePath("runs.sqlite");
                       {
                           RecordedRun earlier(SimOptions{}, path);
                       }
                       // Pages of the table of samples overwritten.
                       QFile file(path);
                       file.open(QIODevice::ReadWrite);
                       for (qint64 at = 4 * 4096; at < file.size(); at += 3 * 4096) {
                           file.seek(at);
                           file.write(QByteArray(64, '\xff'));
                       }
                       return path;
                   },
                   "ist beschädigt"},
        BrokenCase{"read_only",
                   [](const QTemporaryDir& dir) {
                       const QString path = dir.filePath("runs.sqlite");
                       { RecordDatabase make(path); }
                       QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup);
                       if (::geteuid() == 0) {
                           if (!MakeImmutable(path, true)) {
                               return QString();
                           }
                           ImmutablePath = path;
                       }
                       return path;
                   },
                   "schreibgeschützt",
                   []() {
                       if (!ImmutablePath.isEmpty()) {
                           MakeImmutable(ImmutablePath, false);
                           ImmutablePath.clear();
                       }
                   }},
        BrokenCase{"full",
                   [](const QTemporaryDir& dir) {
                       // Files may grow to 64 KiB: the database opens, the log of
                       // its transactions fills up within the run.
                       const QString path = dir.filePath("runs.sqlite");
                       ::getrlimit(RLIMIT_FSIZE, &OldFileLimit);
                       rlimit small = OldFileLimit;
                       small.rlim_cur = 64 * 1024;
                       ::setrlimit(RLIMIT_FSIZE, &small);
                       return path;
                   },
                   "kein Platz",
                   []() { ::setrlimit(RLIMIT_FSIZE, &OldFileLimit); }},
        BrokenCase{"held_by_another_writer",
                   [](const QTemporaryDir& dir) {
                       const QString path = dir.filePath("runs.sqlite");
                       OtherWriter = std::make_unique<RecordDatabase>(path);
                       if (!OtherWriter->ok()) {
                           OtherWriter.reset();
                           return QString();
                       }
                       return path;
                   },
                   "wird schon von einem anderen Programm beschrieben (PID ",
                   []() { OtherWriter.reset(); }}),
    [](const ::testing::TestParamInfo<BrokenCase>& info) { return std::string(info.param.name); });

} // namespace
