#include "sim/core/SimRecord.h"

namespace brovik::sim {

void SimRecordStore::write(record::RecordBatch batch) {
    if (failed_) {
        return;
    }
    if (batch.begin) {
        if (open_) {
            disorder_.push_back(QStringLiteral("a run began before the one before it ended"));
        }
        runs_.push_back(Run{*batch.begin, {}, {}, std::nullopt, {}});
        open_ = true;
    }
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
        }
    }
    if (inner_) {
        inner_->write(std::move(batch));
    }
}

record::StoreNews SimRecordStore::takeNews() {
    record::StoreNews news = inner_ ? inner_->takeNews() : record::StoreNews{};
    if (failure_) {
        news.failure = std::exchange(failure_, std::nullopt);
    }
    return news;
}

void SimRecordStore::fail(FaultKind kind, qint64 atMs) {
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
