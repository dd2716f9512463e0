/*
 * Splits a seed range into chunks for worker processes, checks each worker's output and closing
 * summary line, and merges chunks strictly by index. next() hands chunks out in increasing index,
 * finish() checks and stores a chunk's blocks and summary, and release() writes the stored chunks
 * that follow on from the last one released and adds them into the merged summary. A small reader
 * parses the summary line and refuses whatever the merge does not expect: unknown or repeated
 * keys, missing keys or promise counts, and anything after the closing brace.
 */
#include "sim/core/ExploreChunks.h"

#include <algorithm>
#include <limits>
#include <set>

namespace brovik::sim {

namespace {

// The largest chunk ChunkSeeds picks, the first entry of its size list.
constexpr quint64 MaxChunkSeeds = 50;
// release reports progress whenever the merged seed count crosses a multiple of this.
constexpr quint64 ProgressEvery = 1000;

// Just enough JSON for the summary line: objects, arrays, strings as
// JsonString writes them and whole numbers without sign, read exactly
// (seeds go up to 2^64 - 1, beyond what a double holds).
class LineReader {
public:
    // Keeps a reference, so the line must outlive the reader.
    explicit LineReader(const QByteArray& line) : s_(line) {}

    bool atEnd() const { return i_ == s_.size(); }
    QString error() const { return error_; }

    bool eat(char c) {
        if (i_ < s_.size() && s_[i_] == c) {
            ++i_;
            return true;
        }
        return false;
    }

    bool expect(char c) {
        if (eat(c)) {
            return true;
        }
        // Returns false through fail, so calls chain with &&; the position is a byte offset into
        // the line.
        return fail(QStringLiteral("'%1' expected at byte %2").arg(QLatin1Char(c)).arg(i_));
    }

    std::optional<quint64> number() {
        const qsizetype start = i_;
        quint64 value = 0;
        while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') {
            const auto digit = static_cast<quint64>(s_[i_] - '0');
            // Checks before multiplying: value * 10 + digit overflows exactly when value > (max -
            // digit) / 10. So 1844674407370955161 followed by 5 gives exactly 2^64 - 1, and
            // followed by 6 fails.
            if (value > (std::numeric_limits<quint64>::max() - digit) / 10) {
                fail(QStringLiteral("a number too large at byte %1").arg(start));
                return std::nullopt;
            }
            value = value * 10 + digit;
            ++i_;
        }
        // No digit at all, such as a sign or a string, is an error; leading zeros are accepted.
        if (i_ == start) {
            fail(QStringLiteral("a whole number expected at byte %1").arg(start));
            return std::nullopt;
        }
        return value;
    }

    std::optional<QString> string() {
        if (!expect('"')) {
            return std::nullopt;
        }
        QByteArray bytes;
        while (i_ < s_.size() && s_[i_] != '"') {
            char c = s_[i_++];
            if (c == '\\') {
                // A backslash as the last byte leaves the loop, and the closing-quote check then
                // reports it.
                if (i_ >= s_.size()) {
                    break;
                }
                c = s_[i_++];
                if (c == 'u') {
                    bool ok = false;
                    const uint code = s_.mid(i_, 4).toUInt(&ok, 16);
                    if (!ok || code >= 0x20) { // JsonString escapes control characters only
                        fail(QStringLiteral("an escape it does not write at byte %1").arg(i_));
                        return std::nullopt;
                    }
                    i_ += 4;
                    c = static_cast<char>(code);
                } else if (c != '"' && c != '\\') {
                    fail(QStringLiteral("an escape it does not write at byte %1").arg(i_));
                    return std::nullopt;
                }
            }
            bytes += c;
        }
        if (!expect('"')) {
            return std::nullopt;
        }
        // Bytes are gathered raw and decoded as UTF-8 once, so multibyte characters pass through
        // unescaped.
        return QString::fromUtf8(bytes);
    }

    // Keeps the first error only, so the message names where reading first went wrong.
    bool fail(const QString& error) {
        if (error_.isEmpty()) {
            error_ = error;
        }
        return false;
    }

private:
    const QByteArray& s_;
    qsizetype i_ = 0;
    QString error_;
};

// Looks a promise up by its text name in the promise table.
std::optional<Promise> PromiseByName(const QString& name) {
    for (const PromiseText& p : Promises()) {
        if (name == QLatin1String(p.name)) {
            return p.promise;
        }
    }
    return std::nullopt;
}

// Reads an object from promise names to counts; an empty object passes here, and the caller then
// demands a count for every promise.
bool ReadViolations(LineReader& in, std::map<Promise, int>& violations) {
    if (!in.expect('{')) {
        return false;
    }
    if (in.eat('}')) {
        return true;
    }
    do {
        const std::optional<QString> name = in.string();
        if (!name || !in.expect(':')) {
            return false;
        }
        const std::optional<quint64> count = in.number();
        if (!count) {
            return false;
        }
        const std::optional<Promise> promise = PromiseByName(*name);
        if (!promise) {
            return in.fail(QStringLiteral("an unknown promise \"%1\"").arg(*name));
        }
        // A repeated name is refused, not summed.
        if (violations.count(*promise) != 0) {
            return in.fail(QStringLiteral("the promise \"%1\" twice").arg(*name));
        }
        // Counts are kept as int, so larger ones are refused before the cast.
        if (*count > static_cast<quint64>(std::numeric_limits<int>::max())) {
            return in.fail(QStringLiteral("too many violations of \"%1\"").arg(*name));
        }
        violations[*promise] = static_cast<int>(*count);
    } while (in.eat(','));
    return in.expect('}');
}

// Appends the seeds in the order written, duplicates included.
bool ReadSeeds(LineReader& in, std::vector<quint64>& seeds) {
    if (!in.expect('[')) {
        return false;
    }
    if (in.eat(']')) {
        return true;
    }
    do {
        const std::optional<quint64> seed = in.number();
        if (!seed) {
            return false;
        }
        seeds.push_back(*seed);
    } while (in.eat(','));
    return in.expect(']');
}

// Unsigned subtraction covers both bounds in one comparison, since a seed below fromSeed wraps to
// a huge value. fromSeed 2^64 - 2 with count 4 holds 2^64 - 2, 2^64 - 1, 0 and 1.
bool InChunk(const SeedChunk& chunk, quint64 seed) {
    return seed - chunk.fromSeed < chunk.count; // wraps as the explorer's seeds do
}

} // namespace

// Aims at about four chunks per job, at most 50 seeds, then rounds down to a size from the list.
// 1000 seeds on 8 jobs: perWorker 32, 1000 / 32 rounded up is 32, so chunks of 25. Jobs below 1
// count as 1, and 0 seeds give 1. Each listed size divides ProgressEvery, so a report lands on an
// exact multiple of 1000 seeds, except perhaps after a shorter last chunk.
quint64 ChunkSeeds(quint64 count, int jobs) {
    const quint64 perWorker = 4 * static_cast<quint64>(std::max(jobs, 1));
    const quint64 wanted =
        std::clamp<quint64>(count / perWorker + (count % perWorker != 0), 1, MaxChunkSeeds);
    for (const quint64 size : {50, 40, 25, 20, 10, 8, 5, 4, 2}) {
        if (size <= wanted) {
            return size;
        }
    }
    return 1;
}

QString DescribeChunk(const SeedChunk& chunk) {
    if (chunk.count == 1) {
        return QStringLiteral("seed %1").arg(chunk.fromSeed);
    }
    return QStringLiteral("seeds %1 to %2")
        .arg(chunk.fromSeed)
        .arg(chunk.fromSeed + chunk.count - 1);
}

// Parses the worker's last line, without its newline, into a summary or the first error found.
std::variant<ExploreSummary, QString> ParseExploreSummaryLine(const QByteArray& line) {
    LineReader in(line);
    ExploreSummary summary;
    std::set<QString> seen;
    bool ok = in.expect('{');
    while (ok) {
        const std::optional<QString> key = in.string();
        ok = key && in.expect(':');
        if (!ok) {
            break;
        }
        // Each key once; seen also drives the check for missing keys below.
        if (!seen.insert(*key).second) {
            ok = in.fail(QStringLiteral("the key \"%1\" twice").arg(*key));
            break;
        }
        std::optional<quint64> number;
        if (*key == QLatin1String("from_seed")) {
            ok = (number = in.number()).has_value();
            // A failed read leaves 0 in the field, and ok then ends the loop.
            summary.fromSeed = number.value_or(0);
        } else if (*key == QLatin1String("seeds")) {
            ok = (number = in.number()).has_value();
            summary.seeds = number.value_or(0);
        } else if (*key == QLatin1String("wall_ms")) {
            // fail is reached only when the number exceeds qint64, and its false result makes ok
            // false.
            ok = (number = in.number()).has_value() &&
                 (*number <= static_cast<quint64>(std::numeric_limits<qint64>::max()) ||
                  in.fail(QStringLiteral("a wall time too large")));
            summary.wallMs = static_cast<qint64>(number.value_or(0));
        } else if (*key == QLatin1String("violations")) {
            ok = ReadViolations(in, summary.violations);
        } else if (*key == QLatin1String("violating_seeds")) {
            ok = ReadSeeds(in, summary.violatingSeeds);
        } else {
            ok = in.fail(QStringLiteral("a key the merge does not know, \"%1\"").arg(*key));
        }
        if (!ok || !in.eat(',')) {
            break;
        }
    }
    // After the last pair the object must close with nothing after it, not even a newline.
    if (ok && !(in.expect('}') && (in.atEnd() || in.fail(QStringLiteral("more after the end"))))) {
        ok = false;
    }
    // Checked in a fixed order and only while ok, so the first missing key alone is reported.
    for (const char* key : {"from_seed", "seeds", "violations", "violating_seeds", "wall_ms"}) {
        if (ok && seen.count(QString::fromLatin1(key)) == 0) {
            ok = in.fail(QStringLiteral("no \"%1\"").arg(QLatin1String(key)));
        }
    }
    // Every known promise needs a count, zero included.
    for (const PromiseText& p : Promises()) {
        if (ok && summary.violations.count(p.promise) == 0) {
            ok = in.fail(
                QStringLiteral("no count for the promise \"%1\"").arg(QLatin1String(p.name)));
        }
    }
    if (!ok) {
        return in.error();
    }
    return summary;
}

// The number of chunks is count over the chunk size, rounded up: 1000 seeds at 25 make 40, and 0
// seeds make none, so done() holds at once.
ExploreChunks::ExploreChunks(quint64 fromSeed, quint64 count, int jobs)
    : fromSeed_(fromSeed), count_(count), chunkSeeds_(ChunkSeeds(count, jobs)),
      chunks_(static_cast<std::size_t>(count / chunkSeeds_ + (count % chunkSeeds_ != 0))) {
    merged_.fromSeed = fromSeed;
    // Every promise starts at zero, so the merged map has all of them even before any chunk is
    // released.
    for (const PromiseText& p : Promises()) {
        merged_.violations[p.promise] = 0;
    }
}

SeedChunk ExploreChunks::chunk(std::size_t index) const {
    const quint64 offset = static_cast<quint64>(index) * chunkSeeds_;
    // The last chunk takes what is left: 110 seeds in chunks of 25 end with a chunk of 10.
    return {index, fromSeed_ + offset, std::min(chunkSeeds_, count_ - offset)};
}

std::optional<SeedChunk> ExploreChunks::next() {
    if (handedOut_ == chunks_) {
        return std::nullopt;
    }
    return chunk(handedOut_++);
}

QString ExploreChunks::finish(std::size_t index, const QByteArray& out, bool normalExit,
                              int exitCode) {
    // Refuses an index never handed out, already released or already finished, so no chunk is
    // merged twice.
    if (index >= handedOut_ || index < released_ || finished_.count(index) != 0) {
        return QStringLiteral("chunk %1 was not running").arg(index);
    }
    const SeedChunk c = chunk(index);
    const QString worker = QStringLiteral("the worker for %1").arg(DescribeChunk(c));
    if (!normalExit) {
        return worker + QStringLiteral(" crashed");
    }
    // Only 0 and 1 pass here; which of them must match the summary's broken seeds is checked once
    // the summary is read.
    if (exitCode != 0 && exitCode != 1) {
        return worker + QStringLiteral(" ended with status %1").arg(exitCode);
    }
    if (!out.endsWith('\n')) {
        return worker + QStringLiteral(" ended without its summary line");
    }
    // Finds the newline before the final one. For "A\nB\n" the search from byte 2 finds byte 1, so
    // lineStart is 2 and the line is "B"; with a single line it finds none and lineStart is 0.
    const qsizetype lineStart = out.lastIndexOf('\n', out.size() - 2) + 1;
    const auto parsed = ParseExploreSummaryLine(out.mid(lineStart, out.size() - 1 - lineStart));
    if (const QString* error = std::get_if<QString>(&parsed)) {
        return worker + QStringLiteral(" ended with a summary line the merge cannot read: ") +
               *error;
    }
    const ExploreSummary& summary = std::get<ExploreSummary>(parsed);
    // The worker must have explored exactly its chunk.
    if (summary.fromSeed != c.fromSeed || summary.seeds != c.count) {
        return worker + QStringLiteral(" summed up %1")
                            .arg(DescribeChunk({index, summary.fromSeed, summary.seeds}));
    }
    for (const quint64 seed : summary.violatingSeeds) {
        if (!InChunk(c, seed)) {
            return worker + QStringLiteral(" named seed %1 as broken").arg(seed);
        }
    }
    if (exitCode != (summary.violatingSeeds.empty() ? 0 : 1)) {
        return worker + QStringLiteral(" ended with status %1 and %2 seeds that broke a promise")
                            .arg(exitCode)
                            .arg(summary.violatingSeeds.size());
    }
    // Keeps the blocks before the summary line along with the summary, for release to write in
    // order.
    finished_[index] = {out.left(lineStart), summary};
    return {};
}

// Releases finished chunks while the next index is among them; a chunk that ends early waits. With
// 0 and 2 finished only 0 goes; once 1 finishes, 1 and 2 go together.
QByteArray ExploreChunks::release(const std::function<void(const ExploreSummary&)>& progress) {
    QByteArray out;
    for (auto it = finished_.find(released_); it != finished_.end();
         it = finished_.find(released_)) {
        out += it->second.first;
        const ExploreSummary& chunk = it->second.second;
        const quint64 before = merged_.seeds;
        merged_.seeds += chunk.seeds;
        for (const auto& [promise, n] : chunk.violations) {
            merged_.violations[promise] += n;
        }
        merged_.violatingSeeds.insert(merged_.violatingSeeds.end(), chunk.violatingSeeds.begin(),
                                      chunk.violatingSeeds.end());
        finished_.erase(it);
        ++released_;
        // A report comes when the count divided by 1000 changes: with chunks of 25, going from 975
        // to 1000 reports once.
        if (progress && merged_.seeds / ProgressEvery != before / ProgressEvery) {
            progress(merged_);
        }
    }
    return out;
}

bool ExploreChunks::done() const { return released_ == chunks_; }

// Once all chunks are released, this is the seed just past the range, wrapped in unsigned
// arithmetic.
quint64 ExploreChunks::firstUnreleasedSeed() const {
    return released_ == chunks_ ? fromSeed_ + count_ : chunk(released_).fromSeed;
}

} // namespace brovik::sim
