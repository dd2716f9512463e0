// One writer per record file: a second writer, in this process or another
// (BrovikSim pointed at the server's file), records nothing, says who holds
// the file, and leaves the first writer's running run alone; viewers read
// on; the lock of a writer that was killed is taken over.

#include "record/adapters/RecordDatabase.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/Wait.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>

using namespace brovik;
using namespace brovik::record;
using record::RecordBatch;
using record::RecordDatabase;
using record::RunEnd;
using record::RunSample;

namespace {

RecordBatch Beginning(qint64 startMs) {
    RecordBatch batch;
    batch.begin = RecordBatch::Begin{QStringLiteral("Normal 65°C"), startMs, 1};
    RunSample sample;
    sample.tMs = startMs;
    batch.samples = {sample};
    return batch;
}

QString HeldBy(const QString& path, qint64 pid) {
    return QStringLiteral("Datenbank %1 wird schon von einem anderen Programm beschrieben (PID %2)")
        .arg(path)
        .arg(pid);
}

// The newest run as a viewer reads it while the file is written.
record::RunSummary Newest(const QString& path) {
    RecordDatabase view(path, RecordDatabase::Mode::View);
    EXPECT_TRUE(view.ok()) << view.failure()->toStdString();
    const std::vector<record::RunSummary> runs = view.runs();
    EXPECT_FALSE(runs.empty());
    return runs.empty() ? record::RunSummary{} : runs.front();
}

struct SpellingCase {
    const char* name;
    // The folder of the file as the second writer writes it, from the
    // first's folder.
    std::function<QString(const QTemporaryDir&, const QString&)> secondFolder;
};

void PrintTo(const SpellingCase& c, std::ostream* os) { *os << c.name; }

class ASecondWriter : public ::testing::TestWithParam<SpellingCase> {};

TEST_P(ASecondWriter, RecordsNothingAndTheFirstsRunRecordsOn) {
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath("daten"));
    const QString path = dir.filePath("daten/runs.sqlite");
    RecordDatabase first(path);
    ASSERT_TRUE(first.ok()) << first.failure()->toStdString();
    first.write(Beginning(1000));

    const QString secondPath = GetParam().secondFolder(dir, dir.filePath("daten")) + "/runs.sqlite";
    {
        RecordDatabase second(secondPath);
        EXPECT_FALSE(second.ok());
        const QString held = HeldBy(secondPath, QCoreApplication::applicationPid());
        EXPECT_EQ(second.failure().value_or(QString()), held);
        const record::StoreNews news = second.takeNews();
        EXPECT_EQ(news.failure.value_or(QString()), held);
        EXPECT_TRUE(news.cutOff.empty());
        EXPECT_FALSE(news.opened);
        second.write(Beginning(5000)); // takes nothing
        // The first's run goes on, in a viewer's eyes too.
        EXPECT_EQ(Newest(path).end, RunEnd::Running);
    }

    RecordBatch more;
    RunSample sample;
    sample.tMs = 2000;
    more.steps = {{2000, 2}};
    more.samples = {sample};
    more.end = RecordBatch::End{3000, RunEnd::Finished, {}, {}};
    first.write(more);
    ASSERT_TRUE(first.ok()) << first.failure()->toStdString();
    const record::RunSummary run = Newest(path);
    EXPECT_EQ(run.startMs, 1000);
    EXPECT_EQ(run.end, RunEnd::Finished);
    EXPECT_EQ(run.endMs, 3000);
    RecordDatabase view(path, RecordDatabase::Mode::View);
    EXPECT_EQ(view.runs().size(), 1u);
    EXPECT_EQ(view.run(run.id)->samples.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ASecondWriter,
    ::testing::Values(
        SpellingCase{"the_same_path",
                     [](const QTemporaryDir&, const QString& folder) { return folder; }},
        SpellingCase{"a_path_with_dots",
                     [](const QTemporaryDir& dir, const QString&) {
                         return dir.path() + "/./daten/../daten";
                     }},
        SpellingCase{"a_linked_folder",
                     [](const QTemporaryDir& dir, const QString& folder) {
                         const QString link = dir.filePath("verweis");
                         EXPECT_TRUE(QFile::link(folder, link));
                         return link;
                     }}),
    [](const ::testing::TestParamInfo<SpellingCase>& info) { return std::string(info.param.name); });

TEST(RecordLock, OnceTheWriterHasClosedTheFileTheNextOneRecords) {
    QTemporaryDir dir;
    const QString path = dir.filePath("runs.sqlite");
    {
        RecordDatabase first(path);
        ASSERT_TRUE(first.ok());
        EXPECT_TRUE(QFile::exists(path + ".lock"));
    }
    EXPECT_FALSE(QFile::exists(path + ".lock"));
    RecordDatabase next(path);
    EXPECT_TRUE(next.ok()) << next.failure()->toStdString();
}

// A lock file with this process's PID that this process does not hold: what
// an earlier process with the same PID left (a restart in a container).
TEST(RecordLock, ALockLeftUnderThisProcesssOwnPidIsTakenOver) {
    QTemporaryDir dir;
    const QString path = dir.filePath("runs.sqlite");
    QByteArray left;
    {
        QLockFile earlier(path + ".lock");
        ASSERT_TRUE(earlier.tryLock(0));
        QFile file(path + ".lock");
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        left = file.readAll();
    }
    QFile file(path + ".lock");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(left), left.size());
    file.close();

    RecordDatabase next(path);
    EXPECT_TRUE(next.ok()) << next.failure()->toStdString();
}

// A writer in a process of its own: the probe, recording a run "Probe".
class Probe {
public:
    explicit Probe(const QString& path) {
        process_.start(QStringLiteral(RECORD_WRITER_PROBE), {path});
        if (process_.waitForStarted(test::Patience)) {
            test::WaitFor([this]() {
                said_ += process_.readAllStandardOutput();
                return said_.contains('\n') || process_.state() == QProcess::NotRunning;
            });
        }
    }
    ~Probe() { kill(); }
    bool recording() const { return said_ == "recording\n"; }
    QByteArray said() const { return said_; }
    qint64 pid() const { return process_.processId(); }
    void kill() {
        if (process_.state() != QProcess::NotRunning) {
            ::kill(static_cast<pid_t>(process_.processId()), SIGKILL);
            test::Ended(process_);
        }
    }

private:
    QProcess process_;
    QByteArray said_;
};

TEST(RecordLock, AWriterInAnotherProcessKeepsTheFileForItselfHoweverLongItHoldsIt) {
    QTemporaryDir dir;
    const QString path = dir.filePath("runs.sqlite");
    Probe probe(path);
    ASSERT_TRUE(probe.recording()) << probe.said().toStdString();
    const QString held = HeldBy(path, probe.pid());

    EXPECT_EQ(RecordDatabase(path).failure().value_or(QString()), held);
    // Held for an hour: still held, as long as its process lives.
    {
        QFile lock(path + ".lock");
        ASSERT_TRUE(lock.open(QIODevice::ReadOnly));
        ASSERT_TRUE(lock.setFileTime(QDateTime::currentDateTime().addSecs(-3600),
                                     QFileDevice::FileModificationTime));
    }
    EXPECT_EQ(RecordDatabase(path).failure().value_or(QString()), held);

    // The simulation pointed at the file says so before it runs.
    QProcess sim;
    sim.start(QStringLiteral(BROVIK_SIM), {"--record", path});
    ASSERT_TRUE(sim.waitForFinished(120000));
    EXPECT_EQ(sim.exitCode(), 2);
    const QString err = QString::fromUtf8(sim.readAllStandardError());
    EXPECT_TRUE(err.startsWith(QStringLiteral("BrovikSim: cannot record into '%1': %2\n")
                                   .arg(path, held)))
        << err.toStdString();

    const record::RunSummary run = Newest(path);
    EXPECT_EQ(run.program, "Probe");
    EXPECT_EQ(run.end, RunEnd::Running);
}

TEST(RecordLock, TheLockOfAWriterThatWasKilledIsTakenOver) {
    QTemporaryDir dir;
    const QString path = dir.filePath("runs.sqlite");
    Probe probe(path);
    ASSERT_TRUE(probe.recording()) << probe.said().toStdString();
    probe.kill();
    ASSERT_TRUE(QFile::exists(path + ".lock")); // left behind

    RecordDatabase next(path);
    ASSERT_TRUE(next.ok()) << next.failure()->toStdString();
    const record::StoreNews news = next.takeNews();
    ASSERT_EQ(news.cutOff.size(), 1u);
    EXPECT_EQ(news.cutOff[0].program, "Probe");
    EXPECT_EQ(news.cutOff[0].end, RunEnd::CutOff);
}

} // namespace
