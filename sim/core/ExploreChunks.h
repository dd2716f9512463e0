#pragma once

// The explorer's seeds over worker processes: the chunks handed out, their
// outputs put back into seed order, their summaries merged into one. Knows
// nothing of processes; a worker is "BrovikSim --explore COUNT --from-seed
// FROM", whose output is its seeds' blocks and its summary line.

#include "sim/core/Explorer.h"

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <variant>

namespace brovik::sim {

struct SeedChunk {
    std::size_t index = 0; // from 0, in seed order
    quint64 fromSeed = 0;
    quint64 count = 0;
};

// Seeds of a chunk for count seeds over jobs workers: enough chunks for
// each worker to take about four (a slow chunk does not hold up the end),
// at most 50 seeds (a process start is a few milliseconds, 50 seeds a few
// seconds), and a divisor of 1000 so that progress falls on whole thousands.
quint64 ChunkSeeds(quint64 count, int jobs);

// "seeds 51 to 100" (a seed range wraps past the largest seed as the
// explorer does).
QString DescribeChunk(const SeedChunk& chunk);

// The explorer's summary line read back, every integer exact and every
// promise by its name; a string saying what is wrong when it is not such a
// line (a key the merge does not know is wrong, so that nothing is dropped).
std::variant<ExploreSummary, QString> ParseExploreSummaryLine(const QByteArray& line);

class ExploreChunks {
public:
    ExploreChunks(quint64 fromSeed, quint64 count, int jobs);

    // The next chunk to run, none when all are handed out.
    std::optional<SeedChunk> next();

    // A worker of a chunk handed out has ended: normally with its exit code
    // and everything it wrote to standard output, or not (crashed, killed,
    // not started). Empty when its output is a whole chunk's, else what went
    // wrong, naming the chunk's seeds.
    QString finish(std::size_t index, const QByteArray& out, bool normalExit, int exitCode);

    // The blocks of the chunks finished since the last call that follow all
    // earlier chunks, in seed order, without their summaries. progress hears
    // the merged summary each time it passes a thousand seeds.
    QByteArray release(const std::function<void(const ExploreSummary&)>& progress = {});

    // Every chunk finished and released.
    bool done() const;
    // The first seed not yet released (what the output goes up to).
    quint64 firstUnreleasedSeed() const;
    // The chunks released so far, merged; wallMs is the caller's.
    const ExploreSummary& summary() const { return merged_; }

private:
    SeedChunk chunk(std::size_t index) const;

    quint64 fromSeed_;
    quint64 count_;
    quint64 chunkSeeds_;
    std::size_t chunks_;
    std::size_t handedOut_ = 0;
    std::size_t released_ = 0;
    std::map<std::size_t, std::pair<QByteArray, ExploreSummary>> finished_; // not yet released
    ExploreSummary merged_;
};

} // namespace brovik::sim
