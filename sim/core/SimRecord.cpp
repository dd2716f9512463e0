/*
 * Keeps its own copy of each run the server writes, notes batches that come out of order, and
 * passes every batch on to the inner store when one is set. It answers for unsent runs, sent marks
 * and confirmations from that copy. After a record fault it keeps nothing more, lists nothing and
 * reports the failure once through takeNews. Replies and the run-stored notice are posted on the
 * clock, so callers get them as later events.
 */
#include "sim/core/SimRecord.h"

namespace brovik::sim {

// Applies a batch's parts in this order: begin, steps and events, faults, end. One batch can
// therefore carry a whole run. Out-of-order parts are noted in disorder_, not refused.
void SimRecordStore::write(record::RecordBatch batch) {
    if (failed_) {
        return;
    }
    if (batch.begin) {
        // A new begin still starts a new run; the open run before it stays without an end.
        if (open_) {
            disorder_.push_back(QStringLiteral("a run began before the one before it ended"));
        }
        runs_.push_back(Run{*batch.begin, {}, {}, std::nullopt, {}});
        open_ = true;
    }
    // Samples count for the order check but are not kept.
    if (!batch.steps.empty() || !batch.samples.empty() || !batch.events.empty()) {
        if (!open_) {
            disorder_.push_back(QStringLiteral("steps or samples without a run"));
        } else {
            runs_.back().steps.insert(runs_.back().steps.end(), batch.steps.begin(),
                                      batch.steps.end());
            runs_.back().events.insert(runs_.back().events.end(), batch.events.begin(),
                                       batch.events.end());
        }
    }
    for (const record::RecordBatch::Fault& fault : batch.faults) {
        // Faults outside any run, and in-run faults that arrive with no open run, go to outside_.
        if (fault.inRun && open_) {
            runs_.back().faults.push_back(fault);
        } else {
            if (fault.inRun) {
                disorder_.push_back(QStringLiteral("a fault of a run without a run"));
            }
            outside_.push_back(fault);
        }
    }
    if (batch.end) {
        if (!open_) {
            disorder_.push_back(QStringLiteral("an end without a run"));
        } else {
            runs_.back().end = *batch.end;
            open_ = false;
            // Posted so that onRunStored_ does not run inside write; without a clock it is never
            // called.
            if (clock_) {
                clock_->post([this]() {
                    if (onRunStored_) {
                        onRunStored_();
                    }
                });
            }
        }
    }
    if (inner_) {
        inner_->write(std::move(batch));
    }
}

record::StoreNews SimRecordStore::takeNews() {
    record::StoreNews news = inner_ ? inner_->takeNews() : record::StoreNews{};
    if (failure_) {
        // exchange hands the failure text over once and clears it, so the next call reports none.
        news.failure = std::exchange(failure_, std::nullopt);
    }
    return news;
}

void SimRecordStore::unsentRuns(int limit, record::Delivery delivery,
                                std::function<void(std::vector<record::OutgoingRun>)> reply) {
    if (!clock_) {
        return;
    }
    std::vector<record::OutgoingRun> runs;
    // A failed store lists nothing: it cannot be read.
    for (std::size_t i = 0; !failed_ && i < runs_.size() && int(runs.size()) < limit; ++i) {
        const Run& run = runs_[i];
        const qint64 id = qint64(i) + 1;
        const bool delivered =
            delivery == record::Delivery::Fleet ? confirmed_.contains(id) : sent_.contains(id);
        if (!run.end || delivered) {
            continue;
        }
        record::RunSummary s;
        s.id = id;
        s.program = run.begin.program;
        s.startMs = run.begin.startMs;
        s.startStep = run.begin.startStep;
        s.programVersion = run.begin.programVersion;
        s.softwareVersion = run.begin.softwareVersion;
        s.endMs = run.end->endMs;
        s.end = run.end->how;
        s.faultTips = run.end->faultTips;
        s.hygiene = run.end->hygiene;
        s.targets = run.end->targets;
        s.consumption = run.end->consumption;
        s.recordId = QStringLiteral("sim");
        s.hash = Seal(id);
        // Each run carries its own seal and the one before it, which chains the runs; the first
        // run's prevHash is empty.
        s.prevHash = id > 1 ? Seal(id - 1) : QString();
        runs.push_back({std::move(s), std::nullopt});
    }
    clock_->post([reply = std::move(reply), runs = std::move(runs)]() mutable {
        reply(std::move(runs));
    });
}

void SimRecordStore::markSent(qint64 id) {
    // Kept as it came, a run the store does not hold too: the promise asks.
    markedSent_.push_back(id);
    sent_.insert(id);
}

void SimRecordStore::confirm(qint64 id, const QString& seal) {
    // Counts only for a held run whose seal matches; an unknown id or a wrong seal is ignored.
    if (id >= 1 && id <= qint64(runs_.size()) && seal == Seal(id)) {
        confirmed_.insert(id);
    }
}

void SimRecordStore::fail(FaultKind kind, qint64 atMs) {
    // Only the first record fault counts. Any kind other than full and locked reports a damaged
    // file.
    if (failed_) {
        return;
    }
    failed_ = true;
    failedAtMs_ = atMs;
    const QString file = QStringLiteral("runs.sqlite");
    switch (kind) {
    case FaultKind::RecordFull:
        failure_ = QStringLiteral("kein Platz für die Datenbank %1 (Datenträger voll)").arg(file);
        break;
    case FaultKind::RecordLocked:
        failure_ =
            QStringLiteral("Datenbank %1 wird schon von einem anderen Programm beschrieben").arg(file);
        break;
    default:
        failure_ = QStringLiteral("Datenbank %1 ist beschädigt (database disk image is malformed)")
                       .arg(file);
        break;
    }
}

} // namespace brovik::sim
