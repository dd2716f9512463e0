// The window "Verlauf" on a simulated run: the chart follows the running
// program, the finished run appears in the list with its figures, any run
// opens in the chart and goes out as CSV, and a file that is no record is
// said, not crashed on.

#include "server/adapters/RecordDatabase.h"
#include "server/ui/RunChart.h"
#include "server/ui/VerlaufWindow.h"
#include "sim/core/Simulation.h"
#include "tests/support/QtPrinters.h"

#include <QDateTime>
#include <QFile>
#include <QTableWidget>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace brovik;
using namespace brovik::sim;
using server::RecordDatabase;
using server::VerlaufWindow;

namespace {

QStringList Row(QTableWidget* list, int row) {
    QStringList cells;
    for (int c = 0; c < list->columnCount(); ++c) {
        cells << list->item(row, c)->text();
    }
    return cells;
}

TEST(VerlaufWindow, FollowsTheRunningProgramAndListsItOnceItEnded) {
    QTemporaryDir dir;
    const QString path = dir.filePath("runs.sqlite");
    RecordDatabase db(path);
    SimOptions options;
    options.faults = {{FaultKind::TapClosed, 1800000}}; // in the rinse's fill
    Simulation sim(options);
    sim.record(db);
    std::optional<VerlaufWindow> window;
    int checks = 0;
    sim.setTrace([&](const TraceRow& row) {
        if (row.tMs == 10000) {
            window.emplace(sim.recorder(), path);
        }
        if (row.tMs != 1500000) {
            return;
        }
        // The main wash heats: the live run stands first, its chart so far.
        window->followLive();
        const server::RunData& live = *sim.recorder()->live();
        EXPECT_EQ(window->runList()->item(0, 3)->text(), "läuft");
        EXPECT_EQ(window->chart()->temperaturePoints(), static_cast<int>(live.samples.size()));
        EXPECT_EQ(window->chart()->fillPoints(), static_cast<int>(live.samples.size()));
        EXPECT_GT(window->chart()->setPointPoints(), 0);
        EXPECT_EQ(window->chart()->stepsMarked().size(), live.steps.size());
        EXPECT_EQ(window->chart()->stepsMarked().back(), 15);
        ++checks;
    });
    const SimResult result = sim.run();
    ASSERT_EQ(checks, 1);
    ASSERT_FALSE(result.finished);

    window->followLive();
    QTableWidget* list = window->runList();
    ASSERT_EQ(list->rowCount(), 1);
    const QStringList row = Row(list, 0);
    // The simulation's day, in the local time of the machine.
    EXPECT_EQ(row[0], QDateTime::fromMSecsSinceEpoch(RecordEpochMs + result.startMs)
                          .toString("dd.MM.yyyy HH:mm"));
    EXPECT_EQ(row[2], "1");
    EXPECT_EQ(row[3], "Fehler");
    EXPECT_EQ(row[7], "65 °C erreicht und gehalten");
    EXPECT_TRUE(list->item(0, 3)->toolTip().contains("Füllmenge in Zeitrahmen zu klein"));
    // The run from the file, its fault marked.
    window->showRow(0);
    EXPECT_EQ(window->chart()->faultsMarked(), 1);
    EXPECT_EQ(window->shown().summary.end, server::RunEnd::Fault);

    const QString csv = dir.filePath("lauf.csv");
    ASSERT_TRUE(window->exportCsv(csv));
    QFile file(csv);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    EXPECT_EQ(lines[0], "zeit_utc,sekunden,schritt,temperatur_c,soll_c,soll_erreicht,zulauf_l,"
                        "fuellstand_l,heizung,zulauf_ventil,umwaelzen,ablauf");
    EXPECT_EQ(lines.size(), static_cast<qsizetype>(window->shown().samples.size()) + 2);
    EXPECT_TRUE(lines[1].startsWith("2026-01-05T06:00:05.000Z,0.000,0,")) << lines[1].toStdString();
}

TEST(VerlaufWindow, AFileThatIsNoRecordIsSaidAndShowsNothing) {
    QTemporaryDir dir;
    const QString path = dir.filePath("kaputt.sqlite");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4096, 'x'));
    file.close();
    VerlaufWindow window(nullptr, dir.filePath("fehlt.sqlite"));
    EXPECT_TRUE(window.message().contains("gibt es nicht")) << window.message().toStdString();
    window.openRecord(path);
    EXPECT_EQ(window.runList()->rowCount(), 0);
    EXPECT_TRUE(window.message().startsWith("Keine früheren Läufe:")) << window.message().toStdString();
    EXPECT_EQ(window.chart()->temperaturePoints(), 0);
    EXPECT_FALSE(window.exportCsv(dir.filePath("nichts/da.csv")));
}

} // namespace
