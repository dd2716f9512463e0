#include "record/adapters/RecordDatabase.h"

#include "record/adapters/RecordRows.h"
#include "record/core/RunSeal.h"

// The chain check: every run's seal and samples against what is stored,
// each seal against the one before it, and the removal checkpoints.

namespace brovik::record {

std::optional<RecordDatabase::ChainCheck> RecordDatabase::verifyChain() {
    if (!db_.isOpen()) {
        return std::nullopt;
    }
    QSqlError error;
    const std::optional<QString> anchor = Meta(db_, "kette_anfang", error);
    const std::optional<QString> end = Meta(db_, "kette_ende", error);
    const std::optional<QString> oldAnchor = Meta(db_, "kette_anfang_alt", error);
    bool readable = true;
    const std::vector<ChainCheckpoint> checkpoints = readCheckpoints(readable);
    if (!readable) {
        return std::nullopt;
    }
    QSqlQuery q(db_);
    q.setForwardOnly(true);
    if (!anchor || !end ||
        !q.exec(QStringLiteral("SELECT id, prev_hash, hash, ending FROM runs ORDER BY id"))) {
        failError(error.isValid() ? error : q.lastError());
        return std::nullopt;
    }
    struct Row {
        qint64 id;
        QString previous;
        QString seal;
        bool ended;
    };
    std::vector<Row> rows;
    while (q.next()) {
        rows.push_back({q.value(0).toLongLong(), q.value(1).toString(), q.value(2).toString(),
                        !q.value(3).isNull()});
    }
    q.finish();
    ChainCheck check;
    QString before = *anchor;
    const auto broken = [&](const RunData& run, const QString& why) {
        check.brokenRun = run.summary.id;
        check.brokenStartMs = run.summary.startMs;
        check.why = why;
        return check;
    };
    // The chain begins where the newest removal left it, or at the start of
    // the record (or where a removal of an older version left it).
    // The newest removal's checkpoint: the last in the chain (one after a
    // run that is not there is in no chain).
    const ChainCheckpoint* newest = nullptr;
    for (const ChainCheckpoint& cp : checkpoints) {
        if (!rows.empty() && cp.afterRun <= rows.back().id) {
            newest = &cp;
        }
    }
    bool anchorKnown = newest ? *anchor == newest->throughSeal
                              : anchor->isEmpty() || *anchor == *oldAnchor;
    for (const ChainCheckpoint& cp : checkpoints) {
        // A checkpoint right after the last run removed: the chain begins
        // with it, and it builds on that run's seal.
        if (newest && cp.afterRun == newest->throughRun && *anchor == cp.hash &&
            cp.prevHash == newest->throughSeal && CheckpointSeal(cp.prevHash, cp) == cp.hash) {
            anchorKnown = true;
        }
    }
    auto checkpoint = checkpoints.begin();
    for (const Row& row : rows) {
        std::optional<RunData> run = ReadRun(db_, row.id, error, schema_ < 4);
        if (!run) {
            failError(error.isValid() ? error : db_.lastError());
            return std::nullopt;
        }
        if (!anchorKnown) {
            return broken(*run, QStringLiteral("Läufe am Anfang entfernt, ohne dass ein Vermerk "
                                               "der Aufbewahrung davon sagt"));
        }
        if (!row.ended && row.seal.isEmpty()) {
            continue; // still running: sealed when it ends
        }
        if (row.seal.isEmpty()) {
            return broken(*run, QStringLiteral("nicht versiegelt"));
        }
        if (row.previous != before) {
            return broken(*run, QStringLiteral("Vorgänger fehlt oder ist ein anderer"));
        }
        const RunSummary& s = run->summary;
        const QString samplesHash = SamplesHash(run->samples);
        if (!s.samplesThinned ? samplesHash != s.samplesHash
                              : s.sealVersion >= 2 && samplesHash != s.thinnedSamplesHash) {
            return broken(*run, QStringLiteral("Messwerte geändert"));
        }
        if (RunSeal(row.previous, *run) != row.seal) {
            return broken(*run, QStringLiteral("Inhalt geändert"));
        }
        before = row.seal;
        ++check.sealed;
        // A removal's checkpoint right after this run.
        while (checkpoint != checkpoints.end() && checkpoint->afterRun < row.id) {
            ++checkpoint; // inside what was removed: the newer one counts it
        }
        if (checkpoint != checkpoints.end() && checkpoint->afterRun == row.id) {
            if (checkpoint->prevHash != before ||
                CheckpointSeal(checkpoint->prevHash, *checkpoint) != checkpoint->hash) {
                return broken(*run, QStringLiteral("Vermerk der Aufbewahrung danach geändert"));
            }
            before = checkpoint->hash;
            ++checkpoint;
        }
    }
    if (!anchorKnown) {
        check.why = QStringLiteral("Läufe am Anfang entfernt, ohne dass ein Vermerk der "
                                   "Aufbewahrung davon sagt");
        return check;
    }
    check.lastSeal = before;
    if (before != *end) {
        check.why = QStringLiteral("die neuesten Läufe fehlen (das Ende der Kette ist ein anderes)");
        return check;
    }
    check.intact = true;
    return check;
}

} // namespace brovik::record
