// The record's chain of seals and how long it keeps what: every finished
// run sealed over its content and the seal before it; a run edited,
// removed or with its samples changed afterwards is found (also by
// BrovikServer --record-verify, after an edit with the sqlite3 tool);
// samples thinned and runs removed after their time leave the chain whole;
// a file of the first schema moves on with its runs sealed.

#include "record/adapters/RecordDatabase.h"
#include "server/app/Composition.h"
#include "server/core/Programm.h"
#include "tests/support/QtPrinters.h"

#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <limits>
#include <map>

using namespace brovik;
using namespace brovik::record;
using record::RecordBatch;
using record::RecordDatabase;
using record::RecordSettings;
using record::RunEnd;
using record::RunEvent;
using record::RunSample;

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
        s.temperature = celsius + (i % 3) * 0.1;
        s.inflowL = 0.01 * i;
        s.heater = i % 2 == 0;
        batch.samples.push_back(s);
    }
    batch.events = {{startMs, RunEvent::Kind::Operator, "Start ab 0"},
                    {startMs + 2000, RunEvent::Kind::Dosing, "Reiniger"}};
    batch.faults = {{{startMs + 3000, {"Tipp eins", "Tipp zwei"}}, true}};
    const record::HygieneRule& rule = server::Programm::Hygieneregel();
    batch.end = RecordBatch::End{startMs + 1000LL * seconds,
                                 RunEnd::Finished,
                                 {},
                                 record::HygieneOf(batch.samples, 1000, rule),
                                 record::TargetsOf({}, rule),
                                 record::ConsumptionOf(batch.samples, 1000, 2000.0)};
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
    const std::vector<record::RunSummary> runs = db.runs();
    ASSERT_EQ(runs.size(), 3u);
    for (const record::RunSummary& run : runs) {
        EXPECT_EQ(run.hash.size(), 64) << run.id;
        EXPECT_EQ(run.programVersion, "abc123");
        EXPECT_EQ(run.softwareVersion, "Brovik test");
    }
    EXPECT_NE(runs[0].hash, runs[1].hash);
    const auto check = db.verifyChain();
    ASSERT_TRUE(check);
    EXPECT_TRUE(check->intact) << check->why.toStdString();
    EXPECT_EQ(check->sealed, 3);
    EXPECT_EQ(check->lastSeal, runs[0].hash);
    // What the seal covers comes back as it was written.
    const std::optional<record::RunData> run = db.run(runs[2].id);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->events, FinishedRun(1000, 30).events);
    EXPECT_EQ(run->summary.consumption, FinishedRun(1000, 30).end->consumption);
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
    settings.secondsDays = 1;
    settings.keepDays = 3;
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
    const std::vector<record::RunSummary> runs = db.runs();
    ASSERT_EQ(runs.size(), 2u); // day 0 and day 1 are gone
    EXPECT_EQ(runs[1].startMs, Day * 5 / 2);
    EXPECT_TRUE(runs[1].samplesThinned);
    EXPECT_FALSE(runs[0].samplesThinned);
    const std::optional<record::RunData> thinned = db.run(runs[1].id);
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

    // The server opens it with its program's rule.
    RecordDatabase db(Record(dir), RecordDatabase::Mode::Record, RecordDatabase::Migrations(),
                      server::Composition::RecordSettingsFor({}));
    ASSERT_TRUE(db.ok()) << db.failure()->toStdString();
    const std::vector<record::RunSummary> runs = db.runs();
    ASSERT_EQ(runs.size(), 2u);
    const record::RunSummary& old = runs[1];
    EXPECT_DOUBLE_EQ(old.hygiene.a0, 60.0); // 60 s at 80 °C
    EXPECT_NEAR(old.consumption.waterL, 5.9, 1e-9);
    EXPECT_DOUBLE_EQ(old.consumption.heaterS, 60.0);
    // The default targets, and the program's 65 °C held for 120 s.
    EXPECT_EQ(old.targets, (record::HygieneTargets{60.0, 3600.0, 65.0, 120.0}));
    EXPECT_TRUE(old.programVersion.isEmpty()); // not known then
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

namespace {

// Runs of three minutes, each day at 06:00 from 2026-01-05 on, kept four
// days (or ten), samples two.
constexpr qint64 Jan5 = 1767592800000;

RecordSettings KeptDays(int days) {
    RecordSettings settings;
    settings.keepDays = days;
    settings.secondsDays = 2;
    return settings;
}

std::vector<qint64> StartsOf(const QString& path) {
    RecordDatabase db(path, RecordDatabase::Mode::View);
    std::vector<qint64> starts;
    for (const record::RunSummary& run : db.runs()) {
        starts.insert(starts.begin(), run.startMs);
    }
    return starts;
}

struct ClockCase {
    const char* name;
    qint64 wrongStart; // the start of the one run under a wrong clock
    const char* said;  // in the one notice
    std::size_t kept;  // runs left at the end
};

class WrongClock : public ::testing::TestWithParam<ClockCase> {};

// Kept ten days: days 0 to 2, one run under a clock set back years or ahead
// years, then days 3 to 13. The wrong run removes none of the runs before
// it, the operator is told once, and the chain holds. In the end the days
// past ten are gone: with the run set back (which counts as the day before
// it), day 3 too; with the run set ahead (which counts as five days, the
// bound), the days until its time have caught up count nothing.
TEST_P(WrongClock, RemovesNothingTheRunsAfterDoNotAgreeOn) {
    QTemporaryDir dir;
    RecordDatabase db(Record(dir), RecordDatabase::Mode::Record, RecordDatabase::Migrations(),
                      KeptDays(10));
    ASSERT_TRUE(db.ok());
    db.takeNews();
    for (int day = 0; day < 3; ++day) {
        db.write(FinishedRun(Jan5 + day * Day, 180));
    }
    EXPECT_TRUE(db.takeNews().notices.isEmpty());
    db.write(FinishedRun(GetParam().wrongStart, 180));
    const record::StoreNews news = db.takeNews();
    ASSERT_EQ(news.notices.size(), 1) << news.notices.join("\n").toStdString();
    EXPECT_TRUE(news.notices[0].contains(GetParam().said)) << news.notices[0].toStdString();
    EXPECT_EQ(db.runs().size(), 4u);
    for (int day = 3; day < 14; ++day) {
        db.write(FinishedRun(Jan5 + day * Day, 180));
    }
    EXPECT_LE(db.takeNews().notices.size(), 1); // the step back to the right time
    const auto check = db.verifyChain();
    ASSERT_TRUE(check);
    EXPECT_TRUE(check->intact) << check->why.toStdString();
    EXPECT_EQ(db.runs().size(), GetParam().kept);
    const std::vector<qint64> starts = StartsOf(Record(dir));
    ASSERT_FALSE(starts.empty());
    EXPECT_GE(starts.front(), Jan5 + 3 * Day);
}

INSTANTIATE_TEST_SUITE_P(
    RecordChain, WrongClock,
    ::testing::Values(ClockCase{"SetBackToTheYear2000", 946706400000, "zurück", 10},
                      ClockCase{"NineYearsAhead", Jan5 + 9 * 365 * Day, "vor", 12}),
    [](const auto& info) { return std::string(info.param.name); });

// The age of a run is the time the runs after it agree on.
TEST(RecordChain, AgesCountStepsBackAsNothingAndStepsAheadUpToTheBound) {
    const qint64 bound = 10;
    EXPECT_EQ(RecordDatabase::Ages({0, 5, 8}, 9, bound), (std::vector<qint64>{9, 4, 1}));
    // Back: counts nothing, and the way forward again counts from the time
    // before it.
    EXPECT_EQ(RecordDatabase::Ages({0, 5, -1000, 7}, 8, bound), (std::vector<qint64>{8, 3, 3, 1}));
    // Ahead: the bound, and the runs after count nothing until they are there.
    EXPECT_EQ(RecordDatabase::Ages({0, 500, 3, 9, 14}, 15, bound),
              (std::vector<qint64>{15, 5, 5, 5, 1}));
    EXPECT_EQ(RecordDatabase::Ages({0}, -100, bound), (std::vector<qint64>{0}));
    // Times from a file may be any number: no overflow at the ends.
    constexpr qint64 Min = std::numeric_limits<qint64>::min();
    constexpr qint64 Max = std::numeric_limits<qint64>::max();
    EXPECT_EQ(RecordDatabase::Ages({Min, Max, Min}, Max, bound),
              (std::vector<qint64>{20, 10, 10}));
    EXPECT_EQ(RecordDatabase::Ages({Max, Min}, Min, bound), (std::vector<qint64>{0, 0}));
    EXPECT_EQ(RecordDatabase::MaxStepMs(RecordSettings{}), 30 * Day);
    EXPECT_EQ(RecordDatabase::MaxStepMs(KeptDays(4)), 2 * Day);
}

// A removal leaves a checkpoint in the chain; a removal by hand (the oldest
// runs deleted, the chain's start moved to the next run) does not, and is
// found; so is a checkpoint changed.
TEST(RecordChain, ARemovalLeavesACheckpointAndADeletionByHandIsFound) {
    QTemporaryDir dir;
    {
        RecordDatabase db(Record(dir), RecordDatabase::Mode::Record, RecordDatabase::Migrations(),
                          KeptDays(4));
        for (int day = 0; day < 8; ++day) {
            db.write(FinishedRun(Jan5 + day * Day, 180));
        }
        ASSERT_TRUE(db.ok());
    }
    EXPECT_EQ(StartsOf(Record(dir)).size(), 4u); // days 4 to 7 (runs 5 to 8)
    EXPECT_TRUE(Verify(Record(dir)).intact);
    QFile::copy(Record(dir), dir.filePath("pristine.sqlite"));

    Sqlite(Record(dir), "DELETE FROM samples WHERE run_id = 5; DELETE FROM steps WHERE run_id = 5;"
                        " DELETE FROM faults WHERE run_id = 5; DELETE FROM events WHERE run_id = 5;"
                        " DELETE FROM runs WHERE id = 5;"
                        " UPDATE meta SET value = (SELECT prev_hash FROM runs WHERE id = 6)"
                        " WHERE key = 'kette_anfang'");
    RecordDatabase::ChainCheck check = Verify(Record(dir));
    EXPECT_FALSE(check.intact);
    EXPECT_EQ(check.brokenRun, 6);
    EXPECT_TRUE(check.why.contains("ohne dass ein Vermerk")) << check.why.toStdString();

    QFile::remove(Record(dir));
    QFile::copy(dir.filePath("pristine.sqlite"), Record(dir));
    Sqlite(Record(dir), "UPDATE checkpoints SET removed = removed + 1");
    check = Verify(Record(dir));
    EXPECT_FALSE(check.intact);
    EXPECT_TRUE(check.why.contains("Vermerk der Aufbewahrung")) << check.why.toStdString();
}

// Samples thinned by hand, or thinned ones changed: found, as the seal
// covers the samples that thinning keeps.
TEST(RecordChain, ThinnedSamplesAreStillChecked) {
    QTemporaryDir dir;
    WriteRuns(Record(dir), {Jan5, Jan5 + Day}, 180);
    for (const char* sql :
         {"UPDATE runs SET proben_minuten = 1 WHERE id = 1",
          "UPDATE runs SET proben_minuten = 1 WHERE id = 1; UPDATE samples SET temperatur = 85"
          " WHERE run_id = 1"}) {
        QTemporaryDir copy;
        QFile::copy(Record(dir), Record(copy));
        Sqlite(Record(copy), sql);
        const RecordDatabase::ChainCheck check = Verify(Record(copy));
        EXPECT_FALSE(check.intact) << sql;
        EXPECT_EQ(check.brokenRun, 1) << sql;
        EXPECT_TRUE(check.why.contains("Messwerte")) << check.why.toStdString();
    }
    // Thinned by the record itself: the chain holds.
    {
        RecordSettings settings;
        settings.secondsDays = 1;
        settings.keepDays = 10;
        WriteRuns(Record(dir), {Jan5 + 3 * Day}, 180, settings);
    }
    RecordDatabase db(Record(dir), RecordDatabase::Mode::View);
    ASSERT_EQ(db.runs().size(), 3u);
    EXPECT_TRUE(db.runs()[2].samplesThinned);
    const auto check = db.verifyChain();
    ASSERT_TRUE(check);
    EXPECT_TRUE(check->intact);
}

// Every column of every table of a sealed record, changed one at a time:
// the chain check finds each, and names the run the row belongs to. Left
// out on purpose, with the reason.
TEST(RecordChain, EveryColumnOfASealedRecordIsCoveredBarTheListedOnes) {
    QTemporaryDir dir;
    {
        RecordDatabase db(Record(dir), RecordDatabase::Mode::Record, RecordDatabase::Migrations(),
                          KeptDays(4));
        RecordBatch outside;
        outside.faults = {{{Jan5 + 7 * Day, {"außerhalb"}}, false}};
        db.write(outside);
        for (int day = 0; day < 8; ++day) {
            db.write(FinishedRun(Jan5 + day * Day, 180)); // a checkpoint after run 8
        }
        db.write(FinishedRun(Jan5 + 8 * Day, 180));
        ASSERT_TRUE(db.ok());
        db.markSent(9);
    }
    {
        const RecordDatabase::ChainCheck pristine = Verify(Record(dir));
        ASSERT_TRUE(pristine.intact) << pristine.brokenRun << ": " << pristine.why.toStdString();
    }
    const std::map<QString, QString> leftOut = {
        {"runs.mqtt_sent", "delivery bookkeeping: whether the broker has the run"},
        {"runs.fleet_confirmed", "delivery bookkeeping: whether the fleet holds the run"},
        {"faults.id", "a row number: orders faults of the same millisecond only"},
        {"checkpoints.seq", "a row number: checkpoints are ordered by the run they follow"},
        {"meta.opened", "when the record was last opened, no run's content"},
    };
    // Which row of each table is changed, and the run it belongs to (0: the
    // chain's end).
    struct Table {
        QString name;
        QString row;
        qint64 run;
    };
    const std::vector<Table> tables = {
        {"runs", "id = 7", 7},
        {"steps", "run_id = 7", 7},
        {"samples", "run_id = 6", 6}, // a run whose samples are thinned
        {"samples", "run_id = 7", 7},
        {"faults", "run_id = 7", 7},
        {"events", "run_id = 7", 7},
        {"checkpoints", "after_run = 8", 8}, // between runs 8 and 9
        {"checkpoints", "after_run = 5", 6}, // after the last run removed: where the chain begins
    };
    const auto columns = [&](const QString& table) {
        QProcess tool;
        tool.start("sqlite3", {Record(dir), QStringLiteral("SELECT name FROM pragma_table_info('%1')")
                                                 .arg(table)});
        EXPECT_TRUE(tool.waitForFinished(30000));
        return QString::fromUtf8(tool.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    };
    // A change of the value's meaning: a number by one (a flag flipped), a
    // key to another key, a text longer.
    const std::map<QString, QString> keys = {
        {"ending", "CASE ending WHEN 'stopped' THEN 'finished' ELSE 'stopped' END"},
        {"hyg_verdict", "CASE hyg_verdict WHEN 'held' THEN 'not-held' ELSE 'held' END"},
        {"art", "CASE art WHEN 'operator' THEN 'dosing' ELSE 'operator' END"}};
    int changed = 0;
    const auto expectFound = [&](const QString& what, const QString& sql, qint64 run) {
        QTemporaryDir copy;
        ASSERT_TRUE(QFile::copy(Record(dir), Record(copy)));
        Sqlite(Record(copy), sql);
        const RecordDatabase::ChainCheck check = Verify(Record(copy));
        EXPECT_FALSE(check.intact) << what.toStdString();
        if (run != 0 && !check.intact) {
            // A run's id changed: it is no longer where the chain has it,
            // and the run after it finds another before it.
            const bool moved = what == "runs.id" || what == "checkpoints.after_run";
            EXPECT_TRUE(check.brokenRun == run || (moved && check.brokenRun == run + 1))
                << what.toStdString() << " named " << check.brokenRun << ": "
                << check.why.toStdString();
        }
        ++changed;
    };
    for (const Table& t : tables) {
        for (const QString& column : columns(t.name)) {
            const QString what = t.name + '.' + column;
            if (leftOut.contains(what)) {
                continue;
            }
            const QString value =
                keys.contains(column)
                    ? keys.at(column)
                    : QStringLiteral("CASE typeof(%1) WHEN 'integer' THEN (CASE WHEN %1 IN (0, 1)"
                                     " THEN 1 - %1 ELSE %1 + 1000 END) WHEN 'real' THEN %1 + 0.5"
                                     " WHEN 'text' THEN %1 || 'x' ELSE 1 END")
                          .arg(column);
            expectFound(what,
                        QStringLiteral("UPDATE %1 SET %2 = %3 WHERE rowid = (SELECT MIN(rowid) FROM"
                                       " %1 WHERE %4)")
                            .arg(t.name, column, value, t.row),
                        t.run);
        }
    }
    // The chain's own ends, and the record's identity.
    for (const char* key : {"kette_anfang", "kette_ende", "record_id"}) {
        expectFound(QStringLiteral("meta.%1").arg(QLatin1String(key)),
                    QStringLiteral("UPDATE meta SET value = value || 'x' WHERE key = '%1'")
                        .arg(QLatin1String(key)),
                    0);
    }
    EXPECT_GT(changed, 60);
    // And the samples of run 6 were thinned, those of run 7 not.
    RecordDatabase db(Record(dir), RecordDatabase::Mode::View);
    const std::optional<record::RunData> six = db.run(6);
    const std::optional<record::RunData> eight = db.run(8);
    ASSERT_TRUE(six && eight);
    EXPECT_TRUE(six->summary.samplesThinned);
    EXPECT_FALSE(eight->summary.samplesThinned);
}

} // namespace
