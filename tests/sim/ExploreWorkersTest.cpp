// The explorer's worker processes, with stand-in workers (shell scripts)
// that end as told: their outputs in seed order whatever order they end in,
// progress by thousands, and a worker that did not explore its seeds named.

#include "sim/adapters/ExploreWorkers.h"
#include "tests/support/QtPrinters.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace brovik::sim;

namespace {

// A worker for "--explore COUNT --from-seed FROM" that prints a line for
// its chunk and a summary without broken seeds; body runs first, with
// $count and $from set.
QString Worker(const QTemporaryDir& dir, const QString& name, const QByteArray& body) {
    QByteArray violations;
    for (const PromiseText& p : Promises()) {
        violations += (violations.isEmpty() ? "\"" : ",\"") + QByteArray(p.name) + "\":0";
    }
    const QString path = dir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\ncount=$2\nfrom=$4\n" + body +
               "\necho \"chunk $from\"\n"
               "printf '{\"from_seed\":%s,\"seeds\":%s,\"violations\":{" +
               violations + "},\"violating_seeds\":[],\"wall_ms\":0}\\n' \"$from\" \"$count\"\n");
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

struct WorkersRun {
    std::variant<ExploreSummary, QString> result;
    QByteArray out;
    std::vector<quint64> progress;
};

WorkersRun Explore(const QString& program, quint64 fromSeed, quint64 count, int jobs) {
    WorkersRun run;
    run.result = ExploreInWorkers(
        program, fromSeed, count, jobs, [&run](const QByteArray& text) { run.out += text; },
        [&run](const ExploreSummary& so) { run.progress.push_back(so.seeds); });
    return run;
}

TEST(ExploreWorkers, PrintInSeedOrderWhenTheFirstChunkEndsLast) {
    QTemporaryDir dir;
    // 40 seeds over two workers: chunks of 5; the first one is slow.
    const WorkersRun run = Explore(Worker(dir, "w", "[ \"$from\" = 1 ] && sleep 0.5"), 1, 40, 2);
    ASSERT_TRUE(std::holds_alternative<ExploreSummary>(run.result))
        << std::get<QString>(run.result).toStdString();
    EXPECT_EQ(run.out, "chunk 1\nchunk 6\nchunk 11\nchunk 16\nchunk 21\nchunk 26\nchunk 31\n"
                       "chunk 36\n");
    const ExploreSummary& summary = std::get<ExploreSummary>(run.result);
    EXPECT_EQ(summary.fromSeed, 1u);
    EXPECT_EQ(summary.seeds, 40u);
    EXPECT_GE(summary.wallMs, 500);
    EXPECT_TRUE(run.progress.empty());
}

TEST(ExploreWorkers, TellProgressEveryThousandSeeds) {
    QTemporaryDir dir;
    const WorkersRun run = Explore(Worker(dir, "w", ""), 1, 2400, 3);
    ASSERT_TRUE(std::holds_alternative<ExploreSummary>(run.result))
        << std::get<QString>(run.result).toStdString();
    EXPECT_EQ(run.progress, (std::vector<quint64>{1000, 2000}));
    EXPECT_EQ(std::get<ExploreSummary>(run.result).seeds, 2400u);
}

struct FailureCase {
    const char* name;
    const char* body;  // of the worker script; "" for a program that is not there
    const char* error; // a pattern
};

class AWorkerThatFails : public ::testing::TestWithParam<FailureCase> {};

TEST_P(AWorkerThatFails, StopsTheRunNamingItsSeeds) {
    const FailureCase c = GetParam();
    QTemporaryDir dir;
    const QString program = *c.body ? Worker(dir, "w", c.body) : dir.filePath("missing");
    const WorkersRun run = Explore(program, 1, 40, 2); // chunks of 5
    ASSERT_TRUE(std::holds_alternative<QString>(run.result)) << run.out.toStdString();
    const QString error = std::get<QString>(run.result);
    EXPECT_TRUE(QRegularExpression(QString::fromUtf8(c.error)).match(error).hasMatch())
        << error.toStdString();
    // Only whole chunks before the failed one were printed, in order.
    const QRegularExpressionMatch upTo =
        QRegularExpression(QStringLiteral("output holds the seeds before (\\d+) only$"))
            .match(error);
    ASSERT_TRUE(upTo.hasMatch()) << error.toStdString();
    QByteArray printed;
    for (int from = 1; from < upTo.captured(1).toInt(); from += 5) {
        printed += "chunk " + QByteArray::number(from) + "\n";
    }
    EXPECT_EQ(run.out, printed);
}

INSTANTIATE_TEST_SUITE_P(
    Table, AWorkerThatFails,
    ::testing::Values(
        FailureCase{"Crashes", "[ \"$from\" = 16 ] && kill -SEGV $$",
                    "^the worker for seeds 16 to 20 crashed; stopped, "},
        FailureCase{"EndsWithStatus2", "[ \"$from\" = 6 ] && exit 2",
                    "^the worker for seeds 6 to 10 ended with status 2; stopped, "},
        FailureCase{"SaysNothing", "[ \"$from\" = 36 ] && exit 0",
                    "^the worker for seeds 36 to 40 ended without its summary line; stopped, "},
        FailureCase{"IsNotThere", "",
                    "^the worker for seeds 1 to 5 did not start \\(.*/missing\\): .*; stopped, "
                    "the output holds the seeds before 1 only$"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
