// The explorer over worker processes, without processes: the chunks, the
// workers' outputs back in seed order whatever order they end in, their
// summaries merged, and a worker that did not explore its seeds named.

#include "sim/core/ExploreChunks.h"
#include "tests/support/QtPrinters.h"

#include <gtest/gtest.h>

using namespace brovik::sim;

namespace {

// Builds an empty summary starting at fromSeed, with a zero count for every promise. A summary
// line that lacks any promise is refused by the parser.
ExploreSummary NoSeeds(quint64 fromSeed) {
    ExploreSummary summary;
    summary.fromSeed = fromSeed;
    for (const PromiseText& p : Promises()) {
        summary.violations[p.promise] = 0;
    }
    return summary;
}

// What a worker writes for its chunk: a block for each broken seed (the
// merge does not read them), then its summary line.
QByteArray WorkerOutput(const SeedChunk& chunk, const std::map<quint64, Promise>& broken) {
    QByteArray out;
    ExploreSummary summary = NoSeeds(chunk.fromSeed);
    summary.seeds = chunk.count;
    summary.wallMs = 1234;
    // The loop counts by distance from fromSeed, so a chunk that runs past the largest seed wraps
    // and still ends. From 18446744073709551614 with count 4 it visits ...614, ...615, 0 and 1. A
    // test of seed < fromSeed + count would instead stop at once, since the sum wraps to 2.
    for (quint64 seed = chunk.fromSeed; seed - chunk.fromSeed < chunk.count; ++seed) {
        const auto it = broken.find(seed);
        if (it != broken.end()) {
            out += "violation: seed " + QByteArray::number(seed) + ", " +
                   PromiseName(it->second).toUtf8() + "\n  scenario: {}\n";
            ++summary.violations[it->second];
            summary.violatingSeeds.push_back(seed);
        }
    }
    // The summary line ends in a newline, which the tests chop off before parsing the line alone.
    return out + ExploreSummaryLine(summary);
}

struct SizeCase {
    quint64 count;
    int jobs;
    quint64 seeds;
};

class ChunkSize : public ::testing::TestWithParam<SizeCase> {};

// ChunkSeeds gives the number of seeds per chunk. The table expects 25 for 300 seeds over 2 jobs
// and 1 when there are no seeds. It expects at most 50, even for 2000 seeds on one job or the
// largest count on 64 jobs. Every size divides 1000.
TEST_P(ChunkSize, IsAboutAQuarterOfAWorkersShareAtMostFiftyAndDividesAThousand) {
    const SizeCase c = GetParam();
    EXPECT_EQ(ChunkSeeds(c.count, c.jobs), c.seeds);
    EXPECT_EQ(1000 % c.seeds, 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, ChunkSize,
                         ::testing::Values(SizeCase{0, 2, 1}, SizeCase{1, 64, 1},
                                           SizeCase{40, 2, 5}, SizeCase{100, 2, 10},
                                           SizeCase{300, 2, 25}, SizeCase{1500, 8, 40},
                                           SizeCase{2000, 2, 50}, SizeCase{2000, 1, 50},
                                           SizeCase{18446744073709551615u, 64, 50}));

TEST(ExploreChunks, ChunksCoverTheSeedsOnceInOrderAndTheLastTakesTheRest) {
    // 19 seeds from 7 make the chunks 7–11, 12–16, 17–21 and 22–25, the last holding the 4 left
    // over.
    ExploreChunks chunks(7, 19, 1); // 5 seeds a chunk
    std::vector<SeedChunk> all;
    while (const std::optional<SeedChunk> c = chunks.next()) {
        all.push_back(*c);
    }
    ASSERT_EQ(all.size(), 4u);
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].index, i);
        EXPECT_EQ(all[i].fromSeed, 7 + 5 * i);
        EXPECT_EQ(all[i].count, i + 1 < all.size() ? 5u : 4u);
    }
    EXPECT_EQ(DescribeChunk(all[0]), "seeds 7 to 11");
    // A chunk is written as {index, fromSeed, count}, and a single seed is named alone.
    EXPECT_EQ(DescribeChunk({0, 12, 1}), "seed 12");
    // Past the largest seed, as the explorer goes on.
    EXPECT_EQ(DescribeChunk({0, 18446744073709551615u, 2}), "seeds 18446744073709551615 to 0");
}

TEST(ExploreChunks, NoSeedsAreDoneAtOnceWithTheExplorersOwnSummary) {
    // Zero seeds hand out no chunk and are done at once. The merged summary must equal Explore's
    // own summary for no seeds; only the wall time, which differs between runs, is copied over
    // first.
    ExploreChunks chunks(5, 0, 4);
    EXPECT_FALSE(chunks.next());
    EXPECT_TRUE(chunks.done());
    EXPECT_TRUE(chunks.release().isEmpty());
    const ExploreSummary alone = Explore(5, 0, [](const QByteArray&) {});
    ExploreSummary merged = chunks.summary();
    merged.wallMs = alone.wallMs;
    EXPECT_EQ(ExploreSummaryLine(merged), ExploreSummaryLine(alone));
}

// The workers' chunks end in some order; after each, what is released is
// the run of finished chunks that follows all earlier ones.
struct OrderCase {
    const char* name;
    quint64 fromSeed;
    quint64 count;
    int jobs;
    // finishOrder lists chunk indexes in the order their workers end. releasedAfterEach[i] counts
    // the chunks, in seed order, that are out after the i-th finish.
    std::vector<std::size_t> finishOrder;
    std::vector<std::size_t> releasedAfterEach; // chunks released so far
    std::map<quint64, Promise> broken;
};

class InSeedOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(InSeedOrder, WhateverOrderTheWorkersEndIn) {
    const OrderCase c = GetParam();
    ExploreChunks chunks(c.fromSeed, c.count, c.jobs);
    std::vector<SeedChunk> all;
    while (const std::optional<SeedChunk> chunk = chunks.next()) {
        all.push_back(*chunk);
    }
    ASSERT_EQ(all.size(), c.finishOrder.size());
    std::vector<QByteArray> outputs;
    std::vector<QByteArray> blocks; // without the summary line
    ExploreSummary expected = NoSeeds(c.fromSeed);
    for (const SeedChunk& chunk : all) {
        outputs.push_back(WorkerOutput(chunk, c.broken));
        // The block is the output up to the newline before the summary line. Searching from -2
        // skips that line's own final newline. With no violations, lastIndexOf gives -1 and the
        // block is empty.
        blocks.push_back(outputs.back().left(outputs.back().lastIndexOf('\n', -2) + 1));
        for (quint64 seed = chunk.fromSeed; seed - chunk.fromSeed < chunk.count; ++seed) {
            if (c.broken.count(seed) != 0) {
                ++expected.violations[c.broken.at(seed)];
                // Expected broken seeds are gathered chunk by chunk, so the merge must list them
                // in seed order whatever order the chunks end in.
                expected.violatingSeeds.push_back(seed); // in seed order
            }
        }
    }
    expected.seeds = c.count;

    std::size_t releasedBefore = 0;
    for (std::size_t i = 0; i < c.finishOrder.size(); ++i) {
        const SeedChunk& chunk = all[c.finishOrder[i]];
        // A chunk with a broken seed is finished with status 1 and the others with 0, because
        // finish refuses a status that disagrees with the summary.
        const bool broke = outputs[chunk.index].startsWith("violation");
        ASSERT_EQ(chunks.finish(chunk.index, outputs[chunk.index], true, broke ? 1 : 0), QString());
        QByteArray released;
        for (std::size_t r = releasedBefore; r < c.releasedAfterEach[i]; ++r) {
            released += blocks[r];
        }
        // Each release returns only the blocks of chunks released since the previous call.
        EXPECT_EQ(chunks.release(), released) << "after chunk " << chunk.index;
        releasedBefore = c.releasedAfterEach[i];
        // Once everything is released, the first unreleased seed is the end of the range, which
        // can wrap. In PastTheLargestSeed it is 18446744073709551614 + 4, which is 2.
        const quint64 firstUnreleased =
            releasedBefore < all.size() ? all[releasedBefore].fromSeed : c.fromSeed + c.count;
        EXPECT_EQ(chunks.firstUnreleasedSeed(), firstUnreleased);
        EXPECT_EQ(chunks.done(), i + 1 == c.finishOrder.size());
    }
    EXPECT_EQ(ExploreSummaryLine(chunks.summary()), ExploreSummaryLine(expected));
}

// In Interleaved, chunk 1 ends first and nothing is released. Chunk 0 then frees both, so the
// counts run 0, 2, 2, 4 and so on. In Reversed, all eight are released only when chunk 0 ends.
INSTANTIATE_TEST_SUITE_P(
    Table, InSeedOrder,
    ::testing::Values(
        OrderCase{"InOrder", 1, 40, 2, {0, 1, 2, 3, 4, 5, 6, 7}, {1, 2, 3, 4, 5, 6, 7, 8}, {}},
        OrderCase{"Reversed", 1, 40, 2, {7, 6, 5, 4, 3, 2, 1, 0}, {0, 0, 0, 0, 0, 0, 0, 8},
                  {{3, Promise::Limits}, {38, Promise::RunEnds}}},
        OrderCase{"Interleaved", 1, 40, 2, {1, 0, 3, 2, 5, 4, 7, 6}, {0, 2, 2, 4, 4, 6, 6, 8},
                  {{6, Promise::Limits}, {7, Promise::Limits}, {20, Promise::StepEnds}}},
        OrderCase{"FirstLast", 151, 19, 1, {1, 2, 3, 0}, {0, 0, 0, 4},
                  {{151, Promise::NoFalseAlarm}, {169, Promise::ClientBack}}},
        OrderCase{"PastTheLargestSeed", 18446744073709551614u, 4, 1, {3, 1, 0, 2},
                  {0, 0, 2, 4},
                  {{18446744073709551615u, Promise::Limits}, {1, Promise::FaultShown}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ExploreChunks, ProgressFallsOnWholeThousandsOfSeedsInOrder) {
    // 2500 seeds on 2 jobs give 50 chunks of 50 seeds each.
    ExploreChunks chunks(1, 2500, 2); // 50 seeds a chunk
    std::vector<SeedChunk> all;
    while (const std::optional<SeedChunk> c = chunks.next()) {
        all.push_back(*c);
    }
    std::vector<quint64> heard;
    const auto progress = [&heard](const ExploreSummary& s) { heard.push_back(s.seeds); };
    // Everything after the first chunk ends first: nothing to say yet.
    for (std::size_t i = all.size(); i-- > 1;) {
        ASSERT_EQ(chunks.finish(i, WorkerOutput(all[i], {}), true, 0), QString());
        EXPECT_TRUE(chunks.release(progress).isEmpty());
    }
    EXPECT_TRUE(heard.empty());
    ASSERT_EQ(chunks.finish(0, WorkerOutput(all[0], {}), true, 0), QString());
    chunks.release(progress);
    // Progress is heard at the whole thousands passed, 1000 and 2000, and not at the final 2500.
    EXPECT_EQ(heard, (std::vector<quint64>{1000, 2000}));
    EXPECT_EQ(chunks.summary().seeds, 2500u);
}

// A worker that did not explore its seeds, and the word for it.
struct FailureCase {
    const char* name;
    bool normalExit;
    int exitCode;
    QByteArray out; // "GOOD": the chunk's own good output; "BROKEN": with seed 7 broken
    const char* error;
};

class AWorkerThatFails : public ::testing::TestWithParam<FailureCase> {};

TEST_P(AWorkerThatFails, IsNamedWithItsSeedsAndNothingOfItIsReleased) {
    const FailureCase c = GetParam();
    // The first chunk is seeds 1 to 5 and the second 6 to 10. The first finishes well, so after
    // the second fails only its five seeds are counted and 6 stays the first unreleased seed.
    ExploreChunks chunks(1, 20, 1); // 5 seeds a chunk
    const SeedChunk first = *chunks.next();
    const SeedChunk second = *chunks.next();
    ASSERT_EQ(chunks.finish(first.index, WorkerOutput(first, {}), true, 0), QString());
    const QByteArray out = c.out == "GOOD"     ? WorkerOutput(second, {})
                           : c.out == "BROKEN" ? WorkerOutput(second, {{7, Promise::Limits}})
                                               : c.out;
    EXPECT_EQ(chunks.finish(second.index, out, c.normalExit, c.exitCode),
              QString::fromUtf8(c.error));
    chunks.release();
    EXPECT_EQ(chunks.summary().seeds, 5u);
    EXPECT_EQ(chunks.firstUnreleasedSeed(), 6u);
    EXPECT_FALSE(chunks.done());
}

// The status must agree with the output: 1 only when a seed broke, 0 only when none did. A crash
// is named even when the output is good. A missing or unreadable summary line is reported with the
// parser's complaint.
INSTANTIATE_TEST_SUITE_P(
    Table, AWorkerThatFails,
    ::testing::Values(
        FailureCase{"Crashed", false, 0, "GOOD", "the worker for seeds 6 to 10 crashed"},
        FailureCase{"BadArguments", true, 2, "",
                    "the worker for seeds 6 to 10 ended with status 2"},
        FailureCase{"Status3", true, 3, "GOOD", "the worker for seeds 6 to 10 ended with status 3"},
        FailureCase{"NoOutput", true, 0, "",
                    "the worker for seeds 6 to 10 ended without its summary line"},
        FailureCase{"CutShort", true, 0, "violation: seed 7, limits",
                    "the worker for seeds 6 to 10 ended without its summary line"},
        FailureCase{"OneWithoutBrokenSeeds", true, 1, "GOOD",
                    "the worker for seeds 6 to 10 ended with status 1 and 0 seeds that broke a "
                    "promise"},
        FailureCase{"NoughtWithABrokenSeed", true, 0, "BROKEN",
                    "the worker for seeds 6 to 10 ended with status 0 and 1 seeds that broke a "
                    "promise"},
        FailureCase{"UnknownPromise", true, 0,
                    "{\"from_seed\":6,\"seeds\":5,\"violations\":{\"fire\":0},"
                    "\"violating_seeds\":[],\"wall_ms\":1}\n",
                    "the worker for seeds 6 to 10 ended with a summary line the merge cannot "
                    "read: an unknown promise \"fire\""},
        FailureCase{"NotJson", true, 0, "Segmentation fault\n",
                    "the worker for seeds 6 to 10 ended with a summary line the merge cannot "
                    "read: '{' expected at byte 0"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each refused finish leaves chunk 0 running, so the correct finish at the end still succeeds;
// only after that is a further finish of it not running. Chunk 3 was never handed out by next().
TEST(ExploreChunks, AChunkSummedUpForOtherSeedsOrNamingAForeignSeedIsRefused) {
    ExploreChunks chunks(1, 20, 1);
    const SeedChunk first = *chunks.next();
    // A summary for seeds 1 to 4, or 2 to 6, does not cover the chunk's seeds 1 to 5 exactly.
    EXPECT_EQ(chunks.finish(0, WorkerOutput({0, 1, 4}, {}), true, 0),
              "the worker for seeds 1 to 5 summed up seeds 1 to 4");
    EXPECT_EQ(chunks.finish(0, WorkerOutput({0, 2, 5}, {}), true, 0),
              "the worker for seeds 1 to 5 summed up seeds 2 to 6");
    QByteArray foreign = WorkerOutput(first, {});
    // Seed 9 lies outside 1 to 5. Status 1 matches the one broken seed claimed, so only the
    // foreign seed is at fault.
    foreign.replace("\"violating_seeds\":[]", "\"violating_seeds\":[9]");
    EXPECT_EQ(chunks.finish(0, foreign, true, 1),
              "the worker for seeds 1 to 5 named seed 9 as broken");
    EXPECT_EQ(chunks.finish(3, WorkerOutput(first, {}), true, 0), "chunk 3 was not running");
    ASSERT_EQ(chunks.finish(0, WorkerOutput(first, {}), true, 0), QString());
    EXPECT_EQ(chunks.finish(0, WorkerOutput(first, {}), true, 0), "chunk 0 was not running");
}

// The summary line read back gives the line again, every promise by name.
TEST(ExploreSummaryLine, ReadsBackExactlyWithEveryPromiseAndTheLargestSeeds) {
    // Extreme values test the round trip. The largest quint64 serves as seed count and as a broken
    // seed, and the largest qint64 as wall time. Each promise gets a different count, 1, 2, 3 and
    // on, so a count read against the wrong name would show.
    ExploreSummary summary = NoSeeds(18446744073709551610u);
    summary.seeds = 18446744073709551615u;
    int n = 1;
    for (const PromiseText& p : Promises()) {
        summary.violations[p.promise] = n++;
    }
    // The broken seeds wrap past the largest seed to 0 and 3, as a chunk running past the end
    // would produce them.
    summary.violatingSeeds = {18446744073709551611u, 18446744073709551615u, 0, 3};
    summary.wallMs = 9223372036854775807;
    const QByteArray line = ExploreSummaryLine(summary);
    const auto parsed = ParseExploreSummaryLine(line.chopped(1));
    ASSERT_TRUE(std::holds_alternative<ExploreSummary>(parsed))
        << std::get<QString>(parsed).toStdString();
    EXPECT_EQ(ExploreSummaryLine(std::get<ExploreSummary>(parsed)), line);
}

TEST(ExploreSummaryLine, AWorkerLeavingOutAPromiseIsRefused) {
    ExploreSummary summary = NoSeeds(1);
    const QString first = QString::fromLatin1(Promises().front().name);
    // The first promise is followed by a comma in the line, so cutting its "name":0, leaves valid
    // JSON without it.
    const QByteArray line = ExploreSummaryLine(summary).chopped(1).replace(
        "\"" + first.toUtf8() + "\":0,", "");
    const auto parsed = ParseExploreSummaryLine(line);
    ASSERT_TRUE(std::holds_alternative<QString>(parsed)) << line.toStdString();
    EXPECT_EQ(std::get<QString>(parsed), "no count for the promise \"" + first + "\"");
}

struct BadLine {
    const char* line;
    const char* error;
};

class ABadSummaryLine : public ::testing::TestWithParam<BadLine> {};

TEST_P(ABadSummaryLine, SaysWhatIsWrong) {
    const BadLine c = GetParam();
    // "V0": every promise of the list with no violation.
    QByteArray violations;
    for (const PromiseText& p : Promises()) {
        violations += (violations.isEmpty() ? "\"" : ",\"") + QByteArray(p.name) + "\":0";
    }
    // V0 stands for a complete violations object, so each line is wrong only in the point its case
    // names.
    const QByteArray line = QByteArray(c.line).replace("V0", "\"violations\":{" + violations + "}");
    const auto parsed = ParseExploreSummaryLine(line);
    ASSERT_TRUE(std::holds_alternative<QString>(parsed)) << c.line;
    EXPECT_EQ(std::get<QString>(parsed), QString::fromUtf8(c.error));
}

// Byte offsets count from 0: in {"from_seed":-1} the '-' is byte 13. The large numbers are each
// one past the largest quint64, int and qint64. Lines missing most keys still name the first fault
// met while reading, before any missing key is reported.
INSTANTIATE_TEST_SUITE_P(
    Table, ABadSummaryLine,
    ::testing::Values(
        BadLine{"", "'{' expected at byte 0"},
        BadLine{"{\"from_seed\":-1}", "a whole number expected at byte 13"},
        BadLine{"{\"from_seed\":18446744073709551616}", "a number too large at byte 13"},
        BadLine{"{\"from_seed\":1,\"from_seed\":2}", "the key \"from_seed\" twice"},
        BadLine{"{\"from_seed\":1,\"seeds\":0,V0,\"violating_seeds\":[],\"wall_ms\":1,"
                "\"workers\":2}",
                "a key the merge does not know, \"workers\""},
        BadLine{"{\"from_seed\":1,\"seeds\":0,V0,\"violating_seeds\":[]}", "no \"wall_ms\""},
        BadLine{"{\"violations\":{\"fire\":1}}", "an unknown promise \"fire\""},
        BadLine{"{\"violations\":{\"limits\":1,\"limits\":2}}", "the promise \"limits\" twice"},
        BadLine{"{\"violations\":{\"limits\":2147483648}}", "too many violations of \"limits\""},
        BadLine{"{\"wall_ms\":9223372036854775808}", "a wall time too large"},
        BadLine{"{\"violating_seeds\":[1,]}", "a whole number expected at byte 22"},
        BadLine{"{\"from_seed\":1,\"seeds\":0,V0,\"violating_seeds\":[],\"wall_ms\":1} ",
                "more after the end"},
        BadLine{"{\"from_seed\":1 \"seeds\":0}", "'}' expected at byte 14"},
        BadLine{"{\"from\\u0041\":1}", "an escape it does not write at byte 8"}));

} // namespace
