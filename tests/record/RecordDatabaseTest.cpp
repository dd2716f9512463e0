// The record's database at its edges: every batch a healthy store can take
// is stored and recording stays on; the schema moves on from the version the
// file has when the step writes it, and a version that is none is refused.

#include "record/adapters/RecordDatabase.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/Wait.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <atomic>
#include <gtest/gtest.h>
#include <limits>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

using namespace brovik;
using record::FaultMark;
using record::RecordBatch;
using record::RecordDatabase;
using record::RunData;
using record::RunEnd;
using record::RunSample;

namespace brovik::record {

// Readable runs and faults in failure messages.
void PrintTo(const FaultMark& fault, std::ostream* os) {
    *os << fault.tMs << ": [" << fault.tips.join(" | ").toStdString() << "]";
}

void PrintTo(const RunData& run, std::ostream* os) {
    const RunSummary& s = run.summary;
    *os << "{" << s.program.toStdString() << ", " << s.startMs << ".." << s.endMs << " from step "
        << s.startStep << ", " << RunEndKey(s.end).toStdString() << ", tips ["
        << s.faultTips.join(" | ").toStdString() << "], "
        << HygieneVerdictKey(s.hygiene.verdict).toStdString() << " " << s.hygiene.maxTemperature
        << ", " << run.steps.size() << " steps, " << run.samples.size() << " samples, faults [";
    for (const FaultMark& fault : run.faults) {
        PrintTo(fault, os);
        *os << "; ";
    }
    *os << "]}";
}

} // namespace brovik::record

namespace {

RecordBatch::Begin Begin(const QString& program, qint64 tMs, int step = 1) {
    return RecordBatch::Begin{program, tMs, step};
}

RunSample Sample(qint64 tMs, int step, double temperature) {
    RunSample s;
    s.tMs = tMs;
    s.step = step;
    s.temperature = temperature;
    return s;
}

record::Hygiene NotReached(double max) {
    record::Hygiene h;
    h.verdict = record::HygieneVerdict::NotReached;
    h.maxTemperature = max;
    return h;
}

// A run as it reads back (id aside).
RunData StoredRun(const RecordBatch::Begin& begin, qint64 endMs, RunEnd end,
                  QStringList faultTips = {}, record::Hygiene hygiene = {}) {
    RunData run;
    run.summary.program = begin.program;
    run.summary.startMs = begin.startMs;
    run.summary.startStep = begin.startStep;
    run.summary.endMs = endMs;
    run.summary.end = end;
    run.summary.faultTips = std::move(faultTips);
    run.summary.hygiene = hygiene;
    return run;
}

// Everything the file holds: its runs, oldest first, and the faults outside them.
struct Stored {
    std::vector<RunData> runs;
    std::vector<FaultMark> outside;
};

Stored ReadAll(RecordDatabase& db) {
    Stored stored;
    for (const record::RunSummary& summary : db.runs()) {
        std::optional<RunData> run = db.run(summary.id);
        EXPECT_TRUE(run) << summary.id;
        if (run) {
            // The number and the seal aside (the seal: RecordChainTest).
            run->summary.id = 0;
            run->summary.hash.clear();
            run->summary.samplesHash.clear();
            run->summary.thinnedSamplesHash.clear();
            run->summary.prevHash.clear();
            run->summary.recordId.clear();
            run->summary.sealVersion = record::RunSummary{}.sealVersion;
            stored.runs.insert(stored.runs.begin(), *run);
        }
    }
    stored.outside = db.faultsOutsideRuns();
    return stored;
}

struct EdgeCase {
    const char* name;
    std::vector<RecordBatch> batches;
    Stored expected;
};

void PrintTo(const EdgeCase& c, std::ostream* os) { *os << c.name; }

class BatchesAtTheEdges : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(BatchesAtTheEdges, AreStoredAndRecordingStaysOn) {
    const EdgeCase& c = GetParam();
    QTemporaryDir dir;
    RecordDatabase db(dir.filePath("runs.sqlite"));
    ASSERT_TRUE(db.ok()) << db.failure()->toStdString();
    db.takeNews();
    for (const RecordBatch& batch : c.batches) {
        db.write(batch);
        ASSERT_TRUE(db.ok()) << db.failure()->toStdString();
    }
    EXPECT_FALSE(db.takeNews().failure);
    const Stored stored = ReadAll(db);
    EXPECT_EQ(stored.runs, c.expected.runs);
    EXPECT_EQ(stored.outside, c.expected.outside);

    // The next run goes in as ever.
    RecordBatch next;
    next.begin = Begin("Normal 65°C", 900000);
    next.samples = {Sample(900000, 0, 20.0)};
    next.end = RecordBatch::End{901000, RunEnd::Finished, {}, NotReached(20.0)};
    db.write(next);
    ASSERT_TRUE(db.ok()) << db.failure()->toStdString();
    const Stored after = ReadAll(db);
    ASSERT_EQ(after.runs.size(), c.expected.runs.size() + 1);
    RunData expected = StoredRun(*next.begin, 901000, RunEnd::Finished, {}, NotReached(20.0));
    expected.samples = next.samples;
    EXPECT_EQ(after.runs.back(), expected);
}

const QString Programm = QStringLiteral("Normal 65°C");
const QString Quoted =
    QStringLiteral("Kurz „55 °C“ 'ohne' \"Vorspülen\"; DROP TABLE runs; --\t✓ 🚿 \\ %1 ?");
const QString TwoLines = Quoted + QStringLiteral("\r\n2. Zeile\n");

EdgeCase FaultWithoutTips() {
    EdgeCase c{"fault_without_tips_in_a_run", {}, {}};
    RecordBatch first;
    first.begin = Begin(Programm, 1000);
    first.samples = {Sample(1000, 0, 20.0)};
    RecordBatch fault;
    fault.faults = {{FaultMark{2000, {}}, true}};
    RecordBatch end;
    end.end = RecordBatch::End{3000, RunEnd::Fault, {}, NotReached(21.0)};
    c.batches = {first, fault, end};
    RunData run = StoredRun(*first.begin, 3000, RunEnd::Fault, {}, NotReached(21.0));
    run.samples = first.samples;
    run.faults = {FaultMark{2000, {}}};
    c.expected.runs = {run};
    return c;
}

EdgeCase TextsOfEveryKind() {
    EdgeCase c{"texts_of_every_kind", {}, {}};
    const QStringList tips = {Quoted, QString(), QStringLiteral("Ünïcødé ✓ 🚿 ∑ 漢字"),
                              QString::fromUtf8("mit\0Null", 8)};
    RecordBatch batch;
    batch.begin = Begin(TwoLines, 1000, 7);
    batch.steps = {{1000, 7}};
    batch.faults = {{FaultMark{1500, tips}, true}, {FaultMark{1600, {Quoted}}, false}};
    batch.end = RecordBatch::End{2000, RunEnd::Fault, tips, {}};
    c.batches = {batch};
    RunData run = StoredRun(*batch.begin, 2000, RunEnd::Fault, tips);
    run.steps = batch.steps;
    run.faults = {FaultMark{1500, tips}};
    c.expected.runs = {run};
    c.expected.outside = {FaultMark{1600, {Quoted}}};
    return c;
}

EdgeCase NumbersAtTheirEnds() {
    EdgeCase c{"numbers_at_their_ends", {}, {}};
    constexpr qint64 Max = std::numeric_limits<qint64>::max();
    constexpr qint64 Min = std::numeric_limits<qint64>::min();
    RecordBatch batch;
    batch.begin = Begin(Programm, Min, std::numeric_limits<int>::min());
    RunSample hot = Sample(Max, std::numeric_limits<int>::max(), 1e300);
    hot.setpoint = -273.15;
    hot.setpointReached = true;
    hot.inflowL = -0.5;
    hot.fillL = 1e-300;
    hot.heater = hot.inflowValve = hot.circulation = hot.drain = true;
    batch.samples = {Sample(Min, 0, -1e300), hot};
    batch.steps = {{Max, -1}};
    c.batches = {batch};
    RunData run = StoredRun(*batch.begin, Max, RunEnd::Running);
    run.samples = batch.samples;
    run.steps = batch.steps;
    c.expected.runs = {run};
    return c;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BatchesAtTheEdges,
    ::testing::Values(
        FaultWithoutTips(),
        EdgeCase{"fault_without_tips_outside_a_run",
                 {RecordBatch{{}, {}, {}, {{FaultMark{500, {}}, false}}, {}}},
                 {{}, {FaultMark{500, {}}}}},
        // Said to be of a run, but none was begun: kept as outside one.
        EdgeCase{"fault_of_a_run_never_begun",
                 {RecordBatch{{}, {}, {}, {{FaultMark{500, {Programm}}, true}}, {}}},
                 {{}, {FaultMark{500, {Programm}}}}},
        // Steps, samples and an end belong to a run: without one they have
        // nowhere to go, and recording stays on.
        EdgeCase{"steps_samples_and_end_without_a_run",
                 {RecordBatch{{},
                              {{1000, 3}},
                              {Sample(1000, 3, 40.0)},
                              {},
                              RecordBatch::End{2000, RunEnd::Finished, {"Tipp"}, {}}}},
                 {}},
        EdgeCase{"fault_end_without_tips",
                 {RecordBatch{Begin(Programm, 1000), {}, {}, {},
                              RecordBatch::End{2000, RunEnd::Fault, {}, {}}}},
                 {{StoredRun(Begin(Programm, 1000), 2000, RunEnd::Fault)}, {}}},
        EdgeCase{"empty_program_name",
                 {RecordBatch{Begin(QString(), 1000), {}, {}, {}, std::nullopt}},
                 {{StoredRun(Begin(QString(), 1000), 1000, RunEnd::Running)}, {}}},
        TextsOfEveryKind(),
        NumbersAtTheirEnds()),
    [](const ::testing::TestParamInfo<EdgeCase>& info) { return std::string(info.param.name); });

// Tips are kept one a line: a tip's own line break starts a new one, and the
// text shown (the tips a line each) is the same.
TEST(RecordDatabase, ATipWithALineBreakReadsBackAsTheSameLines) {
    QTemporaryDir dir;
    RecordDatabase db(dir.filePath("runs.sqlite"));
    const QStringList tips = {QStringLiteral("erste\nzweite"), QStringLiteral("dritte")};
    RecordBatch batch;
    batch.faults = {{FaultMark{500, tips}, false}};
    db.write(batch);
    ASSERT_TRUE(db.ok()) << db.failure()->toStdString();
    const std::vector<FaultMark> outside = db.faultsOutsideRuns();
    ASSERT_EQ(outside.size(), 1u);
    EXPECT_EQ(outside[0].tips.join(u'\n'), tips.join(u'\n'));
}

// Whether thread tid of this process sleeps in the kernel, as SQLite's busy
// handler does while it waits for a lock; nullopt where /proc does not tell.
std::optional<bool> Sleeps(pid_t tid) {
    QFile file(QStringLiteral("/proc/self/task/%1/syscall").arg(tid));
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    bool ok = false;
    const long call = file.readAll().split(' ').value(0).trimmed().toLong(&ok);
    if (!ok) {
        return false; // "running"
    }
    return call == SYS_nanosleep || call == SYS_clock_nanosleep;
}

// Another program without our lock (an older build, a tool) migrates the
// fresh file; a writer that opens it meanwhile waits for the file, then takes
// the version as it is now instead of migrating over it.
TEST(RecordDatabase, AStepMigratesFromTheVersionTheFileHasWhenItWrites) {
    if (!Sleeps(::gettid()).has_value()) {
        GTEST_SKIP() << "/proc does not tell what a thread waits for";
    }
    QTemporaryDir dir;
    const QString path = dir.filePath("runs.sqlite");
    const QString connection = QStringLiteral("other-migrator");
    {
        QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        other.setDatabaseName(path);
        ASSERT_TRUE(other.open());
        QSqlQuery q(other);
        ASSERT_TRUE(q.exec("PRAGMA journal_mode=WAL"));
        ASSERT_TRUE(q.exec("BEGIN IMMEDIATE"));
        ASSERT_TRUE(RecordDatabase::Migrations()[0](other, {}));
        ASSERT_TRUE(q.exec("PRAGMA user_version = 1"));

        std::atomic<int> steps{0};
        const std::vector<RecordDatabase::Migration> counted = {
            [&steps](QSqlDatabase& db, const record::RecordSettings& settings) {
                ++steps;
                return RecordDatabase::Migrations()[0](db, settings);
            }};
        std::atomic<pid_t> tid{0};
        std::atomic<bool> opened{false};
        std::optional<QString> failure;
        std::thread opener([&]() {
            tid = ::gettid();
            RecordDatabase writer(path, RecordDatabase::Mode::Record, counted);
            failure = writer.failure();
            opened = true;
        });
        // It has read what it reads before it writes, and waits for the file.
        // Latched: between two sleeps of the busy handler the thread runs,
        // and WaitFor asks once more when it returns.
        bool slept = false;
        const bool waits = test::WaitFor([&]() {
            slept = slept || (tid != 0 && Sleeps(tid).value_or(false));
            return opened || slept;
        });
        const bool openedEarly = opened;
        EXPECT_TRUE(q.exec("COMMIT"));
        opener.join();
        EXPECT_TRUE(waits && !openedEarly);
        EXPECT_FALSE(failure) << failure->toStdString();
        EXPECT_EQ(steps, 0);
        q.finish();
        other.close();
    }
    QSqlDatabase::removeDatabase(connection);
    RecordDatabase again(path);
    EXPECT_TRUE(again.ok());
}

// user_version is any 32-bit number in a file from elsewhere.
TEST(RecordDatabase, AVersionThatIsNoneOfOursIsRefusedByWritersAndViewers) {
    for (const int version :
         {-1, std::numeric_limits<int>::min(), 5, std::numeric_limits<int>::max()}) {
        QTemporaryDir dir;
        const QString path = dir.filePath("runs.sqlite");
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "versioned");
            db.setDatabaseName(path);
            ASSERT_TRUE(db.open());
            ASSERT_TRUE(
                QSqlQuery(db).exec(QStringLiteral("PRAGMA user_version = %1").arg(version)));
            db.close();
        }
        QSqlDatabase::removeDatabase("versioned");
        const QString said =
            QStringLiteral("Datenbank %1 hat Schema %2, dieses Programm kennt Schema 4")
                .arg(path)
                .arg(version);
        for (const RecordDatabase::Mode mode :
             {RecordDatabase::Mode::Record, RecordDatabase::Mode::View}) {
            RecordDatabase db(path, mode);
            EXPECT_EQ(db.failure().value_or(QString()), said);
        }
    }
}

} // namespace
