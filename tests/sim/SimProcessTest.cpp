// BrovikSim as a program: its output, its exit status, its trace file, and
// the same bytes for the same arguments.

#include "tests/support/QtPrinters.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// The result of one BrovikSim run; exitCode -1 stands for a run that did not end normally, so it
// never matches an expected status.
struct Outcome {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Waits up to 120 s. If the process crashed, its exit code is replaced by -1, because QProcess's
// exitCode does not mean anything after an abnormal exit. Output is read even when the wait
// failed, so the assertions still have something to report.
Outcome RunSim(const QStringList& arguments) {
    QProcess sim;
    sim.start(QStringLiteral(BROVIK_SIM), arguments);
    EXPECT_TRUE(sim.waitForFinished(120000));
    return {sim.exitStatus() == QProcess::NormalExit ? sim.exitCode() : -1,
            sim.readAllStandardOutput(), sim.readAllStandardError()};
}

// Trims first so a trailing newline does not yield an empty last line. When there is only one
// line, lastIndexOf gives -1, and the +1 makes it 0, so the whole text is returned.
QByteArray LastLine(const QByteArray& out) {
    return out.trimmed().mid(out.trimmed().lastIndexOf('\n') + 1);
}

// Each "wall_ms" followed by digits becomes "wall_ms":_, since real elapsed time differs from run
// to run; every other byte must still match.
QByteArray WithoutWallTime(const QByteArray& out) {
    return QString::fromUtf8(out)
        .replace(QRegularExpression(R"("wall_ms":\d+)"), QStringLiteral("\"wall_ms\":_"))
        .toUtf8();
}

// An unknown fault kind, a non-number, a stray word and a trace file in a folder that does not
// exist must all end with status 2. Nothing may appear on standard output, and standard error must
// begin with the program's name and carry the usage; --help instead exits 0 with the usage on
// standard output.
TEST(BrovikSim, BadArgumentsEndWithStatusTwoAndTheUsageOnStandardError) {
    for (const QStringList& arguments :
         {QStringList{"--fault", "fire@10"}, QStringList{"--hours", "x"}, QStringList{"extra"},
          QStringList{"--trace", "/nonexistent-folder/run.csv"}}) {
        const Outcome o = RunSim(arguments);
        EXPECT_EQ(o.exitCode, 2) << arguments.join(' ').toStdString();
        EXPECT_TRUE(o.out.isEmpty());
        EXPECT_TRUE(o.err.startsWith("BrovikSim: ")) << o.err.toStdString();
        EXPECT_TRUE(o.err.contains("Usage: BrovikSim")) << o.err.toStdString();
    }
    const Outcome help = RunSim({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.startsWith("Usage: BrovikSim"));
}

TEST(BrovikSim, AFaultEndsWithStatusOneTheSummaryLastAndTheTraceWritten) {
    QTemporaryDir dir;
    const QString trace = dir.filePath("run.csv");
    const Outcome o = RunSim({"--fault", "tap-closed@40", "--trace", trace});
    EXPECT_EQ(o.exitCode, 1);
    EXPECT_TRUE(o.err.isEmpty()) << o.err.toStdString();
    const QJsonObject summary = QJsonDocument::fromJson(LastLine(o.out)).object();
    EXPECT_EQ(summary.keys().size(), 7);
    EXPECT_FALSE(summary["finished"].toBool(true));
    EXPECT_EQ(summary["faults"].toVariant().toStringList(),
              QStringList{"Füllmenge in Zeitrahmen zu klein, Wasserhahn offen?"});
    EXPECT_LE(summary["outputs_off_after_fault_s"].toDouble(99), 3.0);
    EXPECT_TRUE(o.out.startsWith("    0.000 brovik.server: log: Starte Server\n"));

    QFile file(trace);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> rows = file.readAll().split('\n');
    ASSERT_GE(rows.size(), 3);
    EXPECT_EQ(rows[0], "t_ms,step,temp_c,water_l,fill_l,heater,inflow,drain,circulation,"
                       "diverter_drive,diverter_pos,system_ok");
    EXPECT_TRUE(rows[1].startsWith("0,0,20.00,0.000,0.000,0,0,0,0,0,"));
    // Rows come every 125 ms, eight per second; the count below is the summary's duration plus
    // five seconds, times eight. For example, 100 s gives 840 data rows and 843 entries.
    EXPECT_TRUE(rows[2].startsWith("125,0,"));
    const double durationS = summary["duration_s"].toDouble();
    EXPECT_EQ(rows.size(), qsizetype((durationS + 5) * 8) + 3); // header, rows, last newline
}

// The whole healthy run, twice: the same bytes on standard output and in
// the trace, the wall time aside.
TEST(BrovikSim, TheSameArgumentsGiveTheSameOutputByteForByte) {
    // Same seed twice, each run with its own trace file; a healthy run must finish and report
    // outputs_off_after_fault_s as null.
    QTemporaryDir dir;
    QByteArray outputs[2];
    QByteArray traces[2];
    QByteArray summaryLine;
    for (int i = 0; i < 2; ++i) {
        const QString trace = dir.filePath(QStringLiteral("run%1.csv").arg(i));
        const Outcome o = RunSim({"--seed", "3", "--trace", trace});
        ASSERT_EQ(o.exitCode, 0) << o.err.toStdString();
        outputs[i] = WithoutWallTime(o.out);
        summaryLine = LastLine(o.out);
        QFile file(trace);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        traces[i] = file.readAll();
    }
    EXPECT_TRUE(outputs[0] == outputs[1]);
    EXPECT_TRUE(traces[0] == traces[1]);
    const QJsonObject summary = QJsonDocument::fromJson(summaryLine).object();
    EXPECT_TRUE(summary["finished"].toBool());
    EXPECT_TRUE(summary["outputs_off_after_fault_s"].isNull());
}

// The explorer's seeds in two worker processes: what one process prints,
// byte for byte, the wall time aside.
TEST(BrovikSim, TheExplorerInTwoWorkersPrintsWhatItPrintsInOne) {
    // Exit status 0 or 1 is allowed, but both runs must agree. Identical output means the workers'
    // results have to be merged in the same order one process prints them, with nothing on
    // standard error.
    const Outcome alone = RunSim({"--explore", "40", "--from-seed", "1"});
    const Outcome workers = RunSim({"--explore", "40", "--from-seed", "1", "--jobs", "2"});
    EXPECT_TRUE(alone.exitCode == 0 || alone.exitCode == 1) << alone.exitCode;
    EXPECT_EQ(workers.exitCode, alone.exitCode);
    EXPECT_TRUE(workers.err.isEmpty()) << workers.err.toStdString();
    EXPECT_EQ(WithoutWallTime(workers.out).toStdString(), WithoutWallTime(alone.out).toStdString());
    const QJsonObject summary = QJsonDocument::fromJson(LastLine(workers.out)).object();
    EXPECT_EQ(summary["seeds"].toInteger(), 40);
    EXPECT_EQ(summary["from_seed"].toInteger(), 1);
}

} // namespace
