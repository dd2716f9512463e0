// The record's outbox: schema 3 marks which runs the broker has; unsent
// ended runs are listed oldest first, a mark changes no seal, and the
// threaded store answers on the event loop in the order it was asked.

#include "record/adapters/RecordDatabase.h"
#include "record/adapters/ThreadedRecordStore.h"
#include "shared/adapters/QtClock.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/Wait.h"

#include <QSqlQuery>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace brovik;
using namespace brovik::record;

namespace {

RecordBatch EndedRun(qint64 startMs, bool ends = true) {
    RecordBatch b;
    b.begin = RecordBatch::Begin{QStringLiteral("Normal 65°C"), startMs, 1, "v", "Brovik 2.0"};
    RunSample s;
    s.tMs = startMs;
    s.temperature = 50;
    b.samples.push_back(s);
    if (ends) {
        b.end = RecordBatch::End{startMs + 1000, RunEnd::Finished, {}, {}, {}, {}};
    }
    return b;
}

std::vector<qint64> Ids(const std::vector<OutgoingRun>& runs) {
    std::vector<qint64> ids;
    for (const OutgoingRun& r : runs) {
        ids.push_back(r.summary.id);
    }
    return ids;
}

TEST(RecordOutbox, UnsentEndedRunsOldestFirstAndAMarkKeepsTheChain) {
    QTemporaryDir dir;
    const QString path = dir.filePath("runs.sqlite");
    RecordDatabase db(path);
    ASSERT_TRUE(db.ok());
    EXPECT_EQ(RecordDatabase::SchemaVersion(), 4);
    for (int i = 0; i < 5; ++i) {
        db.write(EndedRun(1767592800000 + i * 60000));
    }
    db.write(EndedRun(1767593200000, false)); // still running: not a run to send
    EXPECT_EQ(Ids(db.unsentRuns(10)), (std::vector<qint64>{1, 2, 3, 4, 5}));
    EXPECT_EQ(Ids(db.unsentRuns(2)), (std::vector<qint64>{1, 2}));
    const std::vector<RunSummary> before = db.runs();
    EXPECT_TRUE(db.markSent(2));
    EXPECT_TRUE(db.markSent(1));
    EXPECT_EQ(Ids(db.unsentRuns(10)), (std::vector<qint64>{3, 4, 5}));
    // The summary the run message is made of carries its seal.
    ASSERT_EQ(db.unsentRuns(1).size(), 1u);
    EXPECT_FALSE(db.unsentRuns(1)[0].summary.hash.isEmpty());
    // Marks are outside the seal: the chain holds, the runs read the same.
    const auto check = db.verifyChain();
    ASSERT_TRUE(check);
    EXPECT_TRUE(check->intact) << check->why.toStdString();
    EXPECT_EQ(check->sealed, 5);
    EXPECT_EQ(db.runs(), before);
}

TEST(RecordOutbox, AFileOfSchemaTwoMovesOnWithEveryRunUnsent) {
    QTemporaryDir dir;
    const QString path = dir.filePath("runs.sqlite");
    {
        std::vector<RecordDatabase::Migration> two(RecordDatabase::Migrations().begin(),
                                                   RecordDatabase::Migrations().begin() + 2);
        RecordDatabase v2(path, RecordDatabase::Mode::Record, two);
        ASSERT_TRUE(v2.ok());
        v2.write(EndedRun(1767592800000));
        v2.write(EndedRun(1767592900000));
    }
    RecordDatabase v3(path);
    ASSERT_TRUE(v3.ok()) << v3.failure()->toStdString();
    EXPECT_EQ(Ids(v3.unsentRuns(10)), (std::vector<qint64>{1, 2}));
    EXPECT_TRUE(v3.verifyChain()->intact);
}

TEST(RecordOutbox, TheThreadedStoreAnswersOnTheEventLoopInOrder) {
    QTemporaryDir dir;
    QtClock clock;
    ThreadedRecordStore store(dir.filePath("runs.sqlite"), {},
                              [&clock](Task reply) { clock.post(std::move(reply)); });
    int stored = 0;
    store.setOnRunStored([&]() { ++stored; });
    for (int i = 0; i < 3; ++i) {
        store.write(EndedRun(1767592800000 + i * 60000));
    }
    store.markSent(1);
    std::optional<std::vector<qint64>> listed;
    store.unsentRuns(10, Delivery::Broker,
                     [&](std::vector<OutgoingRun> runs) { listed = Ids(runs); });
    // Nothing comes back while the request is made; all of it on the loop.
    EXPECT_FALSE(listed);
    ASSERT_TRUE(test::WaitFor([&]() { return listed.has_value() && stored == 3; }));
    EXPECT_EQ(*listed, (std::vector<qint64>{2, 3}));
    EXPECT_TRUE(store.finish(test::Patience));
}

} // namespace
