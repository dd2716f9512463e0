// The record's chain of seals and how long it keeps what: every finished
// run sealed over its content and the seal before it; a run edited,
// removed or with its samples changed afterwards is found (also by
// BrovikServer --record-verify, after an edit with the sqlite3 tool);
// samples thinned and runs removed after their time leave the chain whole;
// a file of the first schema moves on with its runs sealed.

#include "server/adapters/RecordDatabase.h"
#include "server/core/Programm.h"
#include "tests/support/QtPrinters.h"

#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace brovik;
using server::RecordBatch;
using server::RecordDatabase;
using server::RecordSettings;
using server::RunEnd;
using server::RunEvent;
using server::RunSample;

namespace {

constexpr qint64 Day = 24LL * 3600 * 1000;

// A finished run of seconds samples from startMs, in the main wash at
// celsius, with a start, a dosing and a fault.
RecordBatch FinishedRun(qint64 startMs, int seconds, double celsius = 66.0) {
    RecordBatch batch;
    batch.begin = RecordBatch::Begin{"Normal 65°C", startMs, 1, "abc123", "Brovik test"};
    batch.steps = {{startMs, 15}};
    for (int i = 0; i < seconds; ++i) {
        RunSample s;
        s.tMs = startMs + 1000LL * i;
        s.step = 15;
        s.temperatur = celsius + (i % 3) * 0.1;
        s.zulauf = 0.01 * i;
        s.heizung = i % 2 == 0;
        batch.samples.push_back(s);
    }
    batch.events = {{startMs, RunEvent::Art::Bedienung, "Start ab 0"},
                    {startMs + 2000, RunEvent::Art::Dosierung, "Reiniger"}};
    batch.faults = {{{startMs + 3000, {"Tipp eins", "Tipp zwei"}}, true}};
    const server::HygieneRegel& regel = server::Programm::Hygieneregel();
    batch.end = RecordBatch::End{startMs + 1000LL * seconds,
                                 RunEnd::Finished,
                                 {},
                                 server::HygieneOf(batch.samples, 1000, regel),
                                 server::ZieleOf({}, regel),
                                 server::VerbrauchOf(batch.samples, 1000, 2000.0)};
    return batch;
}

QString Record(const QTemporaryDir& dir) { return dir.filePath("runs.sqlite"); }

void WriteRuns(const QString& path, std::initializer_list<qint64> starts, int seconds = 30,
               const RecordSettings& settings = {}) {
    RecordDatabase db(path, RecordDatabase::Mode::Record, RecordDatabase::Migrations(), settings);
    ASSERT_TRUE(db.ok()) << db.failure()->toStdString();
    for (const qint64 start : starts) {
        db.write(FinishedRun(start, seconds));
    }
    ASSERT_TRUE(db.ok()) << db.failure()->toStdString();
}

RecordDatabase::ChainCheck Verify(const QString& path) {
    RecordDatabase db(path, RecordDatabase::Mode::View);
    const auto check = db.verifyChain();
    EXPECT_TRUE(check) << db.failure().value_or(QString()).toStdString();
    return check.value_or(RecordDatabase::ChainCheck{});
}

// The sqlite3 tool on the file, as anybody with the file could.
void Sqlite(const QString& path, const QString& sql) {
    QProcess tool;
    tool.start("sqlite3", {path, sql});
    ASSERT_TRUE(tool.waitForFinished(30000)) << "sqlite3 did not end: is it installed?";
    ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
}

TEST(RecordChain, EveryFinishedRunIsSealedAndTheChainHolds) {
    QTemporaryDir dir;
    WriteRuns(Record(dir), {1000, 100000, 200000});
    RecordDatabase db(Record(dir), RecordDatabase::Mode::View);
    const std::vector<server::RunSummary> runs = db.runs();
    ASSERT_EQ(runs.size(), 3u);
    for (const server::RunSummary& run : runs) {
        EXPECT_EQ(run.hash.size(), 64) << run.id;
        EXPECT_EQ(run.programmVersion, "abc123");
        EXPECT_EQ(run.softwareVersion, "Brovik test");
    }
    EXPECT_NE(runs[0].hash, runs[1].hash);
    const auto check = db.verifyChain();
    ASSERT_TRUE(check);
    EXPECT_TRUE(check->intact) << check->why.toStdString();
    EXPECT_EQ(check->sealed, 3);
    EXPECT_EQ(check->lastSeal, runs[0].hash);
    // What the seal covers comes back as it was written.
    const std::optional<server::RunData> run = db.run(runs[2].id);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->events, FinishedRun(1000, 30).events);
    EXPECT_EQ(run->summary.verbrauch, FinishedRun(1000, 30).end->verbrauch);
    EXPECT_EQ(run->summary.hygiene, FinishedRun(1000, 30).end->hygiene);
}

struct Tamper {
    const char* name;
    const char* sql;
    qint64 brokenRun; // 0: the chain's end
    const char* why;
};

TEST(RecordChain, AnEditWithTheSqliteToolIsFoundAtItsRun) {
    const Tamper cases[] = {
        {"a figure raised", "UPDATE runs SET a0 = a0 + 100 WHERE id = 2", 2, "Inhalt geändert"},
        {"an end made good", "UPDATE runs SET ending = 'finished', fault_tips = '' WHERE id = 1", 0,
         nullptr}, // the same values: nothing changed, the chain holds
        {"a fault's tip changed", "UPDATE faults SET tips = 'harmlos' WHERE run_id = 1", 1,
         "Inhalt geändert"},
        {"a dosing removed", "DELETE FROM events WHERE run_id = 3 AND art = 'dosing'", 3,
         "Inhalt geändert"},
        {"a sample made hotter", "UPDATE samples SET temperatur = 90 WHERE run_id = 2", 2,
         "Messwerte geändert"},
        {"a run removed", "DELETE FROM runs WHERE id = 2", 3, "Vorgänger fehlt"},
        {"the newest run removed", "DELETE FROM runs WHERE id = 3", 0, "neuesten Läufe fehlen"},
        {"a seal taken away", "UPDATE runs SET hash = NULL WHERE id = 1", 1, "nicht versiegelt"},
        {"a seal made anew by hand", "UPDATE runs SET hash = lower(hex(randomblob(32))) WHERE id = 3",
         3, "Inhalt geändert"},
    };
    for (const Tamper& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        WriteRuns(Record(dir), {1000, 100000, 200000});
        Sqlite(Record(dir), QString::fromUtf8(c.sql));
        const RecordDatabase::ChainCheck check = Verify(Record(dir));
        if (!c.why) {
            EXPECT_TRUE(check.intact) << check.why.toStdString();
            continue;
        }
        EXPECT_FALSE(check.intact);
        EXPECT_EQ(check.brokenRun, c.brokenRun);
        EXPECT_TRUE(check.why.contains(QString::fromUtf8(c.why))) << check.why.toStdString();
    }
}

// The program's own check: status 0 while the chain holds, 1 naming the run
// where it breaks, 2 for a file it cannot read.
TEST(RecordChain, RecordVerifyNamesTheFirstBrokenRunWithItsStatus) {
    QTemporaryDir dir;
    WriteRuns(Record(dir), {1000, 100000, 200000});
    const auto verify = [&](const QString& path) {
        QProcess server;
        server.start(BROVIK_SERVER, {"--record-verify", path});
        EXPECT_TRUE(server.waitForFinished(60000));
        return std::make_pair(server.exitCode(), QString::fromUtf8(server.readAllStandardOutput() +
                                                                   server.readAllStandardError()));
    };
    auto [status, said] = verify(Record(dir));
    EXPECT_EQ(status, 0) << said.toStdString();
    EXPECT_TRUE(said.startsWith("Kette intakt (versiegelte Läufe: 3)")) << said.toStdString();

    Sqlite(Record(dir), "UPDATE runs SET end_ms = end_ms + 60000 WHERE id = 2");
    std::tie(status, said) = verify(Record(dir));
    EXPECT_EQ(status, 1) << said.toStdString();
    EXPECT_TRUE(said.startsWith("Kette gebrochen bei Lauf 2 vom ")) << said.toStdString();
    EXPECT_TRUE(said.contains("Inhalt geändert")) << said.toStdString();

    std::tie(status, said) = verify(dir.filePath("fehlt.sqlite"));
    EXPECT_EQ(status, 2) << said.toStdString();
    EXPECT_TRUE(said.contains("gibt es nicht")) << said.toStdString();
}

// Samples kept a day, runs three: a run's end thins the samples of runs
// older than a day to one a minute, and removes runs older than three days
// with their rows; the chain then begins at the last one removed and holds.
TEST(RecordChain, OldSamplesAreThinnedAndOldRunsRemovedWithTheChainWhole) {
    QTemporaryDir dir;
    RecordSettings settings;
    settings.sekundenTage = 1;
    settings.aufbewahrenTage = 3;
    {
        RecordDatabase db(Record(dir), RecordDatabase::Mode::Record, RecordDatabase::Migrations(),
                          settings);
        RecordBatch outside;
        outside.faults = {{{Day / 2, {"alt"}}, false}, {{Day * 4, {"neu"}}, false}};
        db.write(outside);
        for (const qint64 start : {qint64(0), Day, Day * 5 / 2, Day * 5}) {
            db.write(FinishedRun(start, 180)); // 3 minutes
        }
        ASSERT_TRUE(db.ok()) << db.failure()->toStdString();
    }
    RecordDatabase db(Record(dir), RecordDatabase::Mode::View);
    const std::vector<server::RunSummary> runs = db.runs();
    ASSERT_EQ(runs.size(), 2u); // day 0 and day 1 are gone
    EXPECT_EQ(runs[1].startMs, Day * 5 / 2);
    EXPECT_TRUE(runs[1].probenAusgeduennt);
    EXPECT_FALSE(runs[0].probenAusgeduennt);
    const std::optional<server::RunData> thinned = db.run(runs[1].id);
    ASSERT_TRUE(thinned);
    ASSERT_EQ(thinned->samples.size(), 3u); // the first of each minute
    EXPECT_EQ(thinned->samples[1].tMs - thinned->samples[0].tMs, 60000);
    // The figures stay those of every second.
    EXPECT_EQ(thinned->summary.hygiene, FinishedRun(Day * 5 / 2, 180).end->hygiene);
    EXPECT_EQ(db.faultsOutsideRuns().size(), 1u);
    const auto check = db.verifyChain();
    ASSERT_TRUE(check);
    EXPECT_TRUE(check->intact) << check->why.toStdString();
    EXPECT_EQ(check->sealed, 2);
    for (const char* table : {"samples", "steps", "events", "faults"}) {
        QProcess tool;
        tool.start("sqlite3", {Record(dir), QStringLiteral("SELECT COUNT(*) FROM %1 WHERE run_id "
                                                            "NOT IN (SELECT id FROM runs)")
                                                 .arg(QLatin1String(table))});
        ASSERT_TRUE(tool.waitForFinished(30000));
        EXPECT_EQ(tool.readAllStandardOutput().trimmed(), "0") << table;
    }
}

// A file of the first schema: its finished runs get their figures from
// their samples and are sealed, oldest first; its open run stays open and
// is cut off (and sealed) as the writer opens.
TEST(RecordChain, AFileOfTheFirstSchemaMovesOnWithItsRunsSealed) {
    QTemporaryDir dir;
    {
        const std::vector<RecordDatabase::Migration> first = {RecordDatabase::Migrations()[0]};
        RecordDatabase v1(Record(dir), RecordDatabase::Mode::Record, first);
        ASSERT_TRUE(v1.ok());
    }
    QString sql = "INSERT INTO runs (id, programm, start_ms, start_step, end_ms, ending, "
                  "fault_tips, hyg_verdict) VALUES (1, 'Normal 65°C', 0, 1, 60000, 'finished', '', "
                  "'not-reached'), (2, 'Normal 65°C', 100000, 1, NULL, NULL, NULL, NULL);";
    for (int i = 0; i < 60; ++i) {
        sql += QStringLiteral("INSERT INTO samples VALUES (1, %1, 15, 80.0, NULL, 0, %2, 4.5, 1, "
                              "0, 1, 0);")
                   .arg(i * 1000)
                   .arg(i * 0.1);
    }
    sql += "INSERT INTO samples VALUES (2, 100000, 15, 70.0, NULL, 0, 0, 4.5, 0, 0, 1, 0);";
    Sqlite(Record(dir), sql);

    RecordDatabase db(Record(dir));
    ASSERT_TRUE(db.ok()) << db.failure()->toStdString();
    const std::vector<server::RunSummary> runs = db.runs();
    ASSERT_EQ(runs.size(), 2u);
    const server::RunSummary& old = runs[1];
    EXPECT_DOUBLE_EQ(old.hygiene.a0, 60.0); // 60 s at 80 °C
    EXPECT_NEAR(old.verbrauch.wasserL, 5.9, 1e-9);
    EXPECT_DOUBLE_EQ(old.verbrauch.heizungS, 60.0);
    // The default targets, and the program's 65 °C held for 120 s.
    EXPECT_EQ(old.ziele, (server::HygieneZiele{60.0, 3600.0, 65.0, 120.0}));
    EXPECT_TRUE(old.programmVersion.isEmpty()); // not known then
    EXPECT_EQ(runs[0].end, RunEnd::CutOff);
    EXPECT_FALSE(runs[0].hash.isEmpty());
    const auto check = db.verifyChain();
    ASSERT_TRUE(check);
    EXPECT_TRUE(check->intact) << check->why.toStdString();
    EXPECT_EQ(check->sealed, 2);
}

// The HACCP report of a healthy simulated run, rendered by the program and
// read back from the PDF: the run's line with its figures against their
// targets, the totals, the chain's state and the line to sign; a run
// outside the range is left out, a broken chain is said.
TEST(RecordChain, TheReportReadsBackWithTheRunsFiguresAndTheChainsState) {
    QTemporaryDir dir;
    {
        QProcess sim;
        sim.start(BROVIK_SIM, {"--record", Record(dir)});
        ASSERT_TRUE(sim.waitForFinished(120000));
        ASSERT_EQ(sim.exitCode(), 0) << sim.readAllStandardError().toStdString();
        // BrovikSim says what the record keeps of the run: its figures and seal.
        const QByteArray out = sim.readAllStandardOutput();
        const qsizetype at = out.indexOf("{\"record_run\":1,\"end\":\"finished\",\"a0\":");
        ASSERT_GE(at, 0) << out.right(600).toStdString();
        const QByteArray line = out.mid(at, out.indexOf('\n', at) - at);
        for (const char* key : {"\"hue\":", "\"hold_s\":", "\"hold_min_c\":", "\"verdict\":\"held\"",
                                "\"chain\":\"intact\""}) {
            EXPECT_TRUE(line.contains(key)) << key << " in " << line.toStdString();
        }
    }
    const auto report = [&](const QString& from, const QString& to) {
        const QString pdf = dir.filePath("bericht.pdf");
        QFile::remove(pdf);
        QProcess server;
        server.start(BROVIK_SERVER, {"--record-report", from, to, pdf, "--record-file", Record(dir)});
        EXPECT_TRUE(server.waitForFinished(60000));
        EXPECT_EQ(server.exitCode(), 0) << server.readAllStandardError().toStdString();
        QProcess text;
        text.start("pdftotext", {"-layout", pdf, "-"});
        EXPECT_TRUE(text.waitForFinished(30000)) << "pdftotext did not end: is it installed?";
        EXPECT_EQ(text.exitCode(), 0) << text.readAllStandardError().toStdString();
        return QString::fromUtf8(text.readAllStandardOutput()).simplified();
    };
    // The simulation's run is on 5 January 2026.
    const QString text = report("2026-01-01", "2026-01-31");
    for (const char* said :
         {"HACCP-Bericht", "Zeitraum: 01.01.2026 bis 31.01.2026", "Wassers im Tank am Fühler",
          "Normal 65°C", "fertig", "(60) verfehlt", "(3.600) verfehlt", "Läufe: 1, davon fertig: 1",
          "Sollwert erreicht und gehalten: 1", "Kette der Siegel: intakt", "Unterschrift"}) {
        EXPECT_TRUE(text.contains(QString::fromUtf8(said))) << said << "\n" << text.toStdString();
    }
    const QString none = report("2026-02-01", "2026-02-28");
    EXPECT_TRUE(none.contains("Läufe: 0")) << none.toStdString();
    EXPECT_FALSE(none.contains("Normal 65°C")) << none.toStdString();

    Sqlite(Record(dir), "UPDATE runs SET hue = 3600 WHERE id = 1");
    const QString broken = report("2026-01-01", "2026-01-31");
    EXPECT_TRUE(broken.contains("GEBROCHEN bei Lauf 1 vom 05.01.2026")) << broken.toStdString();
}

} // namespace
