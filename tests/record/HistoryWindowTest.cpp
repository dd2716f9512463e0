// The window "Verlauf" on a simulated run: the chart follows the running
// program, the finished run appears in the list with its figures, any run
// opens in the chart and goes out as CSV, and a file that is no record is
// said, not crashed on. The file is read off the window's thread (the
// control's), which turns its event loop meanwhile.

#include "record/adapters/RecordDatabase.h"
#include "record/ui/RunChart.h"
#include "record/ui/HistoryWindow.h"
#include "shared/core/VirtualClock.h"
#include "sim/core/Simulation.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/Wait.h"

#include <QDateTime>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QThreadPool>
#include <functional>
#include <gtest/gtest.h>

using namespace brovik;
using namespace brovik::record;
using namespace brovik::sim;
using record::RecordDatabase;
using record::HistoryWindow;

namespace {

// The wall time a report is made at.
const VirtualClock& Wall() {
    static const VirtualClock clock;
    return clock;
}

// Waits until what the window asked of the file has come and is shown.
bool Settled(const HistoryWindow& window) {
    return test::WaitFor([&]() { return !window.reading(); });
}

QStringList Row(QTableWidget* list, int row) {
    QStringList cells;
    for (int c = 0; c < list->columnCount(); ++c) {
        cells << list->item(row, c)->text();
    }
    return cells;
}

TEST(HistoryWindow, FollowsTheRunningProgramAndListsItOnceItEnded) {
    QTemporaryDir dir;
    const QString path = dir.filePath("runs.sqlite");
    RecordDatabase db(path);
    SimOptions options;
    options.faults = {{FaultKind::TapClosed, 1800000}}; // in the rinse's fill
    Simulation sim(options);
    sim.record(&db);
    std::optional<HistoryWindow> window;
    int checks = 0;
    sim.setTrace([&](const TraceRow& row) {
        if (row.tMs == 10000) {
            window.emplace(Wall(), sim.recorder(), path);
        }
        if (row.tMs != 1500000) {
            return;
        }
        // The main wash heats: the live run stands first, its chart so far.
        window->followLive();
        const record::RunData& live = *sim.recorder()->live();
        EXPECT_EQ(window->runList()->item(0, 3)->text(), "läuft");
        EXPECT_EQ(window->chart()->temperaturePoints(), static_cast<int>(live.samples.size()));
        EXPECT_EQ(window->chart()->fillPoints(), static_cast<int>(live.samples.size()));
        EXPECT_GT(window->chart()->setPointPoints(), 0);
        EXPECT_EQ(window->chart()->stepsMarked().size(), live.steps.size());
        ASSERT_FALSE(window->chart()->stepsMarked().empty());
        EXPECT_EQ(window->chart()->stepsMarked().back(), 15);
        ++checks;
    });
    const SimResult result = sim.run();
    ASSERT_EQ(checks, 1);
    ASSERT_FALSE(result.finished);

    window->followLive();
    ASSERT_TRUE(Settled(*window));
    QTableWidget* list = window->runList();
    ASSERT_EQ(list->rowCount(), 1);
    const QStringList row = Row(list, 0);
    // The simulation's day, in the local time of the machine.
    ASSERT_GT(row.size(), 7);
    EXPECT_EQ(row[0], QDateTime::fromMSecsSinceEpoch(RecordEpochMs + result.startMs)
                          .toString("dd.MM.yyyy HH:mm"));
    EXPECT_EQ(row[2], "1");
    EXPECT_EQ(row[3], "Fehler");
    // The figures of a healthy main wash: held, the targets of A0 and HUE
    // named with their verdict.
    ASSERT_GT(row.size(), 8);
    EXPECT_TRUE(row[4].contains(",")) << row[4].toStdString();
    EXPECT_TRUE(row[6].startsWith("65 °C: ")) << row[6].toStdString();
    EXPECT_TRUE(row[8].startsWith("65 °C erreicht und gehalten; A0 60 ")) << row[8].toStdString();
    EXPECT_TRUE(row[8].contains("; HUE 3.600 ")) << row[8].toStdString();
    EXPECT_TRUE(list->item(0, 3)->toolTip().contains("Füllmenge in Zeitrahmen zu klein"));
    // The run from the file, its fault marked.
    EXPECT_EQ(window->shown().summary.end, record::RunEnd::Fault);
    window->showRow(0);
    ASSERT_TRUE(Settled(*window));
    EXPECT_EQ(window->chart()->faultsMarked(), 1);
    EXPECT_EQ(window->shown().summary.end, record::RunEnd::Fault);

    const QString csv = dir.filePath("lauf.csv");
    ASSERT_TRUE(window->exportCsv(csv));
    QFile file(csv);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QList<QByteArray> lines = file.readAll().split('\n');
    // The summary first, as comment lines: the figures the list shows.
    QList<QByteArray> head;
    while (!lines.isEmpty() && lines.front().startsWith("# ")) {
        head << lines.takeFirst();
    }
    const QByteArray summary = head.join('\n');
    EXPECT_TRUE(summary.contains("\n# a0: ")) << summary.toStdString();
    EXPECT_TRUE(summary.contains("\n# hue: ")) << summary.toStdString();
    EXPECT_TRUE(summary.contains("\n# halten_ab_65_c_s: ")) << summary.toStdString();
    EXPECT_TRUE(summary.contains("\n# ende: Fehler")) << summary.toStdString();
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines[0], "zeit_utc,sekunden,schritt,temperatur_c,soll_c,soll_erreicht,zulauf_l,"
                        "fuellstand_l,heizung,zulauf_ventil,umwaelzen,ablauf");
    EXPECT_EQ(lines.size(), static_cast<qsizetype>(window->shown().samples.size()) + 2);
    EXPECT_TRUE(lines[1].startsWith("2026-01-05T06:00:05.000Z,0.000,0,")) << lines[1].toStdString();
}

TEST(HistoryWindow, AFileThatIsNoRecordIsSaidAndShowsNothing) {
    QTemporaryDir dir;
    const QString path = dir.filePath("kaputt.sqlite");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4096, 'x'));
    file.close();
    HistoryWindow window(Wall(), nullptr, dir.filePath("fehlt.sqlite"));
    ASSERT_TRUE(Settled(window));
    EXPECT_TRUE(window.message().contains("gibt es nicht")) << window.message().toStdString();
    window.openRecord(path);
    ASSERT_TRUE(Settled(window));
    EXPECT_EQ(window.runList()->rowCount(), 0);
    EXPECT_TRUE(window.message().startsWith("Keine früheren Läufe:")) << window.message().toStdString();
    EXPECT_EQ(window.chart()->temperaturePoints(), 0);
    EXPECT_FALSE(window.exportCsv(dir.filePath("nichts/da.csv")));
}

// A stopped run of a minute added to the record file, which is closed again.
void AddRun(const QString& path, qint64 startMs) {
    RecordDatabase db(path);
    record::RecordBatch batch;
    batch.begin = record::RecordBatch::Begin{"Normal 65°C", startMs, 1};
    record::RunSample sample;
    sample.tMs = startMs;
    batch.samples = {sample};
    batch.end = record::RecordBatch::End{startMs + 60000, record::RunEnd::Stopped, {}, {}};
    db.write(batch);
    EXPECT_TRUE(db.ok());
}

QString OneRun(const QTemporaryDir& dir) {
    const QString path = dir.filePath("runs.sqlite");
    AddRun(path, RecordEpochMs);
    return path;
}

// Another connection holds the file for itself: every read of it waits.
class Holder {
public:
    explicit Holder(const QString& path) {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", Name);
        db.setDatabaseName(path);
        QSqlQuery q(db);
        held_ = db.open() && q.exec("PRAGMA locking_mode=EXCLUSIVE") && q.exec("BEGIN EXCLUSIVE");
    }
    ~Holder() { letGo(); }
    bool held() const { return held_; }
    void letGo() {
        QSqlDatabase::database(Name, false).close();
        QSqlDatabase::removeDatabase(Name);
        held_ = false;
    }

private:
    static constexpr const char* Name = "holder";
    bool held_ = false;
};

// What the window is asked while the file is held, for the list and a run.
struct AskCase {
    const char* name;
    std::function<void(HistoryWindow&)> ask;
    std::function<bool(const HistoryWindow&)> shows;
};

void PrintTo(const AskCase& c, std::ostream* os) { *os << c.name; }

class WhileTheFileIsHeld : public ::testing::TestWithParam<AskCase> {};

// The window's thread is the control's. Only its event loop lets the file
// go: a read on this thread would wait for the holder and fail.
TEST_P(WhileTheFileIsHeld, TheWindowsThreadTurnsItsEventLoopAndTheReadThenComes) {
    QTemporaryDir dir;
    const QString path = OneRun(dir);
    HistoryWindow window(Wall(), nullptr, path);
    ASSERT_TRUE(Settled(window));
    ASSERT_EQ(window.runList()->rowCount(), 1);
    window.showRow(-1);
    AddRun(path, RecordEpochMs + 3600000); // for the list to show

    Holder holder(path);
    ASSERT_TRUE(holder.held());
    GetParam().ask(window);
    EXPECT_TRUE(window.reading());
    bool turned = false;
    QMetaObject::invokeMethod(
        &window,
        [&]() {
            turned = true;
            holder.letGo();
        },
        Qt::QueuedConnection);
    ASSERT_TRUE(Settled(window));
    EXPECT_TRUE(turned);
    EXPECT_EQ(window.message(), "Aufzeichnung: " + path);
    EXPECT_TRUE(GetParam().shows(window));
}

INSTANTIATE_TEST_SUITE_P(
    Reads, WhileTheFileIsHeld,
    ::testing::Values(
        AskCase{"the_list", [](HistoryWindow& w) { w.refresh(); },
                [](const HistoryWindow& w) { return w.runList()->rowCount() == 2; }},
        AskCase{"a_run", [](HistoryWindow& w) { w.showRow(0); },
                [](const HistoryWindow& w) {
                    return w.shown().summary.startMs == RecordEpochMs &&
                           w.chart()->temperaturePoints() == 1;
                }}),
    [](const ::testing::TestParamInfo<AskCase>& info) { return std::string(info.param.name); });

// The report from the window: gathered off its thread, then written; the
// message says how many runs it holds. A range the wrong way round is said.
TEST(HistoryWindow, WritesTheReportOfARangeOfDays) {
    QTemporaryDir dir;
    const QString path = OneRun(dir);
    HistoryWindow window(Wall(), nullptr, path);
    ASSERT_TRUE(Settled(window));
    const QDate day = QDateTime::fromMSecsSinceEpoch(RecordEpochMs).date();
    const QString pdf = dir.filePath("bericht.pdf");
    window.writeReport(day, day, pdf);
    EXPECT_TRUE(window.reading());
    ASSERT_TRUE(Settled(window));
    EXPECT_EQ(window.message(), "Bericht geschrieben: " + pdf + " (Läufe: 1)");
    QFile file(pdf);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.read(5) == "%PDF-");

    window.writeReport(day, day.addDays(-1), pdf);
    EXPECT_FALSE(window.reading());
    EXPECT_EQ(window.message(), "Bericht: der erste Tag liegt nach dem letzten");
    window.writeReport(day, day, dir.filePath("fehlt/bericht.pdf"));
    ASSERT_TRUE(Settled(window));
    EXPECT_TRUE(window.message().startsWith("Bericht nicht möglich: ")) << window.message().toStdString();
}

// Closed while a read is under way: the read ends on its own, its result
// goes nowhere.
TEST(HistoryWindow, ClosedWhileReadingLeavesTheReadToEndOnItsOwn) {
    QTemporaryDir dir;
    const QString path = OneRun(dir);
    Holder holder(path);
    ASSERT_TRUE(holder.held());
    auto* window = new HistoryWindow(Wall(), nullptr, path);
    EXPECT_TRUE(window->reading());
    delete window;
    holder.letGo();
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    // The file is still there to be read.
    HistoryWindow again(Wall(), nullptr, path);
    ASSERT_TRUE(Settled(again));
    EXPECT_EQ(again.runList()->rowCount(), 1);
}

} // namespace
