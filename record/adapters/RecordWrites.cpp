#include "record/adapters/RecordDatabase.h"

#include "record/adapters/RecordRows.h"
#include "record/core/RunRecorder.h"
#include "record/core/RunSeal.h"

#include <limits>
#include <utility>

// Batches written in one transaction each, runs sealed at their end; and
// the retention: old runs removed oldest first when the runs after them
// agree on the time, with a sealed checkpoint in the chain.

namespace brovik::record {

void RecordDatabase::write(RecordBatch batch) {
    if (failure_ || batch.empty()) {
        return;
    }
    if (!exec(QStringLiteral("BEGIN IMMEDIATE"))) {
        return;
    }
    if (!writeBatch(batch)) {
        QSqlQuery rollback(db_);
        rollback.exec(QStringLiteral("ROLLBACK"));
        return;
    }
    if (exec(QStringLiteral("COMMIT")) && batch.end) {
        prune(batch.end->endMs);
    }
}

bool RecordDatabase::writeBatch(const RecordBatch& batch) {
    if (batch.begin) {
        QSqlQuery q(db_);
        q.prepare(QStringLiteral("INSERT INTO runs (programm, start_ms, start_step,"
                                 " programm_version, software_version) VALUES (?, ?, ?, ?, ?)"));
        q.addBindValue(Text(batch.begin->program));
        q.addBindValue(batch.begin->startMs);
        q.addBindValue(batch.begin->startStep);
        q.addBindValue(Text(batch.begin->programVersion));
        q.addBindValue(Text(batch.begin->softwareVersion));
        if (!q.exec()) {
            return failQuery(q);
        }
        openRun_ = q.lastInsertId().toLongLong();
    }
    if (openRun_ != 0 && !batch.steps.empty()) {
        QSqlQuery q(db_);
        q.prepare(QStringLiteral("INSERT INTO steps (run_id, t_ms, step) VALUES (?, ?, ?)"));
        for (const StepMark& step : batch.steps) {
            q.addBindValue(openRun_);
            q.addBindValue(step.tMs);
            q.addBindValue(step.step);
            if (!q.exec()) {
                return failQuery(q);
            }
        }
    }
    if (openRun_ != 0 && !batch.samples.empty()) {
        QSqlQuery q(db_);
        q.prepare(QStringLiteral("INSERT INTO samples (run_id, %1) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, "
                                 "?, ?, ?)")
                      .arg(SampleColumns));
        for (const RunSample& s : batch.samples) {
            for (const QVariant& v :
                 {QVariant(openRun_), QVariant(s.tMs), QVariant(s.step), QVariant(s.temperature),
                  Optional(s.setpoint), QVariant(int(s.setpointReached)), QVariant(s.inflowL),
                  QVariant(s.fillL), QVariant(int(s.heater)), QVariant(int(s.inflowValve)),
                  QVariant(int(s.circulation)), QVariant(int(s.drain))}) {
                q.addBindValue(v);
            }
            if (!q.exec()) {
                return failQuery(q);
            }
        }
    }
    for (const RecordBatch::Fault& fault : batch.faults) {
        QSqlQuery q(db_);
        q.prepare(QStringLiteral("INSERT INTO faults (run_id, t_ms, tips) VALUES (?, ?, ?)"));
        q.addBindValue(fault.inRun && openRun_ != 0 ? QVariant(openRun_)
                                                    : QVariant(QMetaType(QMetaType::LongLong)));
        q.addBindValue(fault.mark.tMs);
        q.addBindValue(Text(fault.mark.tips.join(u'\n')));
        if (!q.exec()) {
            return failQuery(q);
        }
    }
    if (openRun_ != 0 && !batch.events.empty()) {
        QSqlQuery q(db_);
        q.prepare(QStringLiteral("INSERT INTO events (run_id, t_ms, art, text) VALUES (?, ?, ?, ?)"));
        for (const RunEvent& e : batch.events) {
            q.addBindValue(openRun_);
            q.addBindValue(e.tMs);
            q.addBindValue(RunEventKey(e.kind));
            q.addBindValue(Text(e.text));
            if (!q.exec()) {
                return failQuery(q);
            }
        }
    }
    if (batch.end && openRun_ != 0) {
        const RecordBatch::End& e = *batch.end;
        RunSummary s;
        s.endMs = e.endMs;
        s.end = e.how;
        s.faultTips = e.faultTips;
        s.hygiene = e.hygiene;
        s.targets = e.targets;
        s.consumption = e.consumption;
        QSqlError error;
        if (!StoreEnd(db_, openRun_, s, error) || !SealRun(db_, openRun_, error, schema_ < 4)) {
            return failError(error.isValid() ? error : db_.lastError());
        }
        openRun_ = 0;
    }
    return true;
}

namespace {

// to - from, saturated: times from a file may be any 64-bit number.
qint64 Difference(qint64 from, qint64 to) {
    qint64 d = 0;
    if (__builtin_sub_overflow(to, from, &d)) {
        return to > from ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    }
    return d;
}

qint64 Sum(qint64 a, qint64 b) {
    qint64 s = 0;
    if (__builtin_add_overflow(a, b, &s)) {
        return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    }
    return s;
}

} // namespace

std::vector<qint64> RecordDatabase::Ages(const std::vector<qint64>& startsMs, qint64 nowMs,
                                         qint64 maxStepMs) {
    // Each run's time as the runs agree on it: the time before it, plus the
    // step to its start, a step back counting as nothing and one ahead as
    // at most maxStepMs.
    std::vector<qint64> agreed(startsMs.size(), 0);
    for (std::size_t i = 0; i < startsMs.size(); ++i) {
        agreed[i] = i == 0 ? startsMs[0]
                           : Sum(agreed[i - 1],
                                 std::clamp<qint64>(Difference(agreed[i - 1], startsMs[i]), 0,
                                                    maxStepMs));
    }
    // Now: the newest run's own length (one clock, if not a right one) on top.
    const qint64 now =
        startsMs.empty()
            ? nowMs
            : Sum(agreed.back(),
                  std::clamp<qint64>(Difference(startsMs.back(), nowMs), 0, maxStepMs));
    std::vector<qint64> ages(startsMs.size(), 0);
    for (std::size_t i = 0; i < startsMs.size(); ++i) {
        ages[i] = Difference(agreed[i], now);
    }
    return ages;
}

qint64 RecordDatabase::MaxStepMs(const RecordSettings& settings) {
    constexpr qint64 Day = 24LL * 3600 * 1000;
    return std::min<qint64>(MaxStepDays * Day, qint64(settings.keepDays) * Day / 2);
}

bool RecordDatabase::prune(qint64 nowMs) {
    constexpr qint64 Day = 24LL * 3600 * 1000;
    if (schema_ < 4) {
        return true; // a file of an older version (only tests write one): nothing removed
    }
    if (!exec(QStringLiteral("BEGIN IMMEDIATE"))) {
        return false;
    }
    QSqlError error;
    bool ok = true;
    struct Row {
        qint64 id;
        qint64 startMs;
        bool ended;
        bool thinned;
        QString seal;
    };
    std::vector<Row> rows;
    {
        QSqlQuery q(db_);
        q.setForwardOnly(true);
        ok = q.exec(QStringLiteral("SELECT id, start_ms, ending IS NOT NULL, proben_minuten, hash"
                                   " FROM runs ORDER BY id")) ||
             Failed(q, error);
        while (ok && q.next()) {
            rows.push_back({q.value(0).toLongLong(), q.value(1).toLongLong(), q.value(2).toBool(),
                            q.value(3).toInt() != 0, q.value(4).toString()});
        }
    }
    std::vector<qint64> starts;
    for (const Row& row : rows) {
        starts.push_back(row.startMs);
    }
    const qint64 maxStep = MaxStepMs(settings_);
    const std::vector<qint64> ages = Ages(starts, nowMs, maxStep);
    // A step of the clock the ages do not count in full: told once, when the
    // run after it (or the newest run itself) has just ended.
    if (!rows.empty()) {
        const Row& newest = rows.back();
        const qint64 into =
            rows.size() > 1 ? Difference(rows[rows.size() - 2].startMs, newest.startMs) : 0;
        const qint64 during = Difference(newest.startMs, nowMs);
        const qint64 jump = std::min(into, during) < 0 ? std::min(into, during)
                                                       : std::max(into, during);
        if (jump < 0) {
            news_.notices << QStringLiteral(
                                 "Aufzeichnung: die Uhr ging um %1 zurück (bei Lauf %2); die "
                                 "Aufbewahrung zählt diese Zeit nicht")
                                 .arg(DurationText(Difference(jump, 0)))
                                 .arg(newest.id);
        } else if (jump > maxStep) {
            news_.notices << QStringLiteral(
                                 "Aufzeichnung: die Uhr sprang um %1 vor (bei Lauf %2); die "
                                 "Aufbewahrung zählt davon höchstens %3 Tage")
                                 .arg(DurationText(jump))
                                 .arg(newest.id)
                                 .arg(maxStep / Day);
        }
    }
    // Samples past their time: the first of each minute stays, by the rule
    // the seal knows (MinutesKept).
    for (std::size_t i = 0; ok && i < rows.size(); ++i) {
        const Row& row = rows[i];
        if (!row.ended || row.thinned || ages[i] <= qint64(settings_.secondsDays) * Day) {
            continue;
        }
        std::vector<qint64> rowids;
        std::vector<qint64> times;
        QSqlQuery q(db_);
        q.setForwardOnly(true);
        q.prepare(QStringLiteral(
            "SELECT rowid, t_ms FROM samples WHERE run_id = ? ORDER BY t_ms, rowid"));
        q.addBindValue(row.id);
        ok = q.exec() || Failed(q, error);
        while (ok && q.next()) {
            rowids.push_back(q.value(0).toLongLong());
            times.push_back(q.value(1).toLongLong());
        }
        const std::vector<bool> keep = MinutesKept(times);
        QSqlQuery remove(db_);
        remove.prepare(QStringLiteral("DELETE FROM samples WHERE rowid = ?"));
        for (std::size_t k = 0; ok && k < rowids.size(); ++k) {
            if (!keep[k]) {
                remove.addBindValue(rowids[k]);
                ok = remove.exec() || Failed(remove, error);
            }
        }
        QSqlQuery mark(db_);
        mark.prepare(QStringLiteral("UPDATE runs SET proben_minuten = 1 WHERE id = ?"));
        mark.addBindValue(row.id);
        ok = ok && (mark.exec() || Failed(mark, error));
    }
    // Runs past their time, oldest first, up to the first that is kept; the
    // newest never. The chain then begins at the seal of the last one
    // removed, and a checkpoint after the newest run says so.
    std::size_t removed = 0;
    while (removed + 1 < rows.size() && rows[removed].ended && !rows[removed].seal.isEmpty() &&
           ages[removed] > qint64(settings_.keepDays) * Day) {
        ++removed;
    }
    if (ok && removed > 0) {
        const Row& through = rows[removed - 1];
        ChainCheckpoint cp;
        cp.afterRun = rows.back().id;
        cp.throughRun = through.id;
        cp.throughSeal = through.seal;
        const std::optional<QString> end = Meta(db_, "kette_ende", error);
        QSqlQuery total(db_);
        ok = end && (total.exec(QStringLiteral("SELECT MAX(removed) FROM checkpoints")) ||
                     Failed(total, error));
        cp.removed = qint64(removed) + (ok && total.next() ? total.value(0).toLongLong() : 0);
        total.finish();
        cp.prevHash = end.value_or(QString());
        cp.hash = CheckpointSeal(cp.prevHash, cp);
        // The chain now begins after the last entry removed: the run, or a
        // checkpoint right after it (which stays, so that the start can be
        // checked).
        QString anchor = cp.throughSeal;
        QSqlQuery after(db_);
        after.prepare(QStringLiteral("SELECT hash FROM checkpoints WHERE after_run = ?"
                                     " ORDER BY seq DESC LIMIT 1"));
        after.addBindValue(cp.throughRun);
        ok = ok && (after.exec() || Failed(after, error));
        if (ok && after.next()) {
            anchor = after.value(0).toString();
        }
        after.finish();
        QSqlQuery insert(db_);
        insert.prepare(QStringLiteral(
            "INSERT INTO checkpoints (after_run, removed, through_run, through_seal, prev_hash,"
            " hash) VALUES (?, ?, ?, ?, ?, ?)"));
        for (const QVariant& v : {QVariant(cp.afterRun), QVariant(cp.removed),
                                  QVariant(cp.throughRun), Text(cp.throughSeal),
                                  Text(cp.prevHash), Text(cp.hash)}) {
            insert.addBindValue(v);
        }
        ok = ok && (insert.exec() || Failed(insert, error)) &&
             SetMeta(db_, "kette_anfang", anchor, error) &&
             SetMeta(db_, "kette_ende", cp.hash, error);
        // Checkpoints inside what is removed now: the new one counts them.
        QSqlQuery older(db_);
        older.prepare(QStringLiteral("DELETE FROM checkpoints WHERE after_run < ?"));
        older.addBindValue(cp.throughRun);
        ok = ok && (older.exec() || Failed(older, error));
        for (const char* table : {"samples", "steps", "faults", "events"}) {
            QSqlQuery q(db_);
            q.prepare(QStringLiteral("DELETE FROM %1 WHERE run_id <= ?").arg(QLatin1String(table)));
            q.addBindValue(cp.throughRun);
            ok = ok && (q.exec() || Failed(q, error));
        }
        QSqlQuery runs(db_);
        runs.prepare(QStringLiteral("DELETE FROM runs WHERE id <= ?"));
        runs.addBindValue(cp.throughRun);
        ok = ok && (runs.exec() || Failed(runs, error));
    }
    // Faults outside runs: past their time by the clock and older than the
    // oldest run kept, so that a clock gone wrong removes none of them.
    if (ok && !rows.empty()) {
        const qint64 keepFrom =
            std::min(Sum(nowMs, -qint64(settings_.keepDays) * Day), rows[removed].startMs);
        QSqlQuery outside(db_);
        outside.prepare(QStringLiteral("DELETE FROM faults WHERE run_id IS NULL AND t_ms < ?"));
        outside.addBindValue(keepFrom);
        ok = outside.exec() || Failed(outside, error);
    }
    if (!ok) {
        failError(error.isValid() ? error : db_.lastError());
        exec(QStringLiteral("ROLLBACK"));
        return false;
    }
    return exec(QStringLiteral("COMMIT"));
}

} // namespace brovik::record
