#pragma once

// The run record of a simulated run, kept in memory as a store keeps it, so
// that the explorer can hold it against what happened; it hands every batch
// on to a store behind it (a file) too. It fails on demand, as a database
// fails: from then on it takes nothing and says why once. It is the
// publisher's outbox too: its ended runs, each numbered by its place (from
// 1) and sealed "sim-<id>", with replies posted on the clock.

#include "record/core/RecordStore.h"
#include "shared/core/Clock.h"
#include "sim/core/SimOptions.h"

#include <QString>
#include <optional>
#include <set>
#include <vector>

namespace brovik::sim {

class SimRecordStore : public record::RecordStore, public record::RunOutbox {
public:
    struct Run {
        record::RecordBatch::Begin begin;
        std::vector<record::StepMark> steps;
        std::vector<record::RecordBatch::Fault> faults;
        std::optional<record::RecordBatch::End> end;
        std::vector<record::RunEvent> events;
    };

    // Without a clock it lists no runs.
    explicit SimRecordStore(record::RecordStore* inner = nullptr, Clock* clock = nullptr)
        : inner_(inner), clock_(clock) {}

    void write(record::RecordBatch batch) override;
    record::StoreNews takeNews() override;

    void unsentRuns(int limit, record::Delivery delivery,
                    std::function<void(std::vector<record::OutgoingRun>)> reply) override;
    void markSent(qint64 id) override;
    void confirm(qint64 id, const QString& seal) override;
    void setOnRunStored(std::function<void()> onRunStored) override {
        onRunStored_ = std::move(onRunStored);
    }
    // A run's seal, as the outbox hands it out.
    static QString Seal(qint64 id) { return QStringLiteral("sim-%1").arg(id); }
    // The runs marked sent (by id), in the order they were marked.
    const std::vector<qint64>& markedSent() const { return markedSent_; }

    // The store fails as a database does for this kind of fault
    // (record-full, record-locked, record-damaged).
    void fail(FaultKind kind, qint64 atMs);
    bool failed() const { return failed_; }
    // When it failed (virtual ms).
    qint64 failedAtMs() const { return failedAtMs_; }

    const std::vector<Run>& runs() const { return runs_; }
    const std::vector<record::RecordBatch::Fault>& faultsOutsideRuns() const { return outside_; }
    // A batch that did not fit what came before (an end without a run, a
    // second begin before an end): the recorder's fault.
    const std::vector<QString>& disorder() const { return disorder_; }

private:
    record::RecordStore* inner_;
    bool failed_ = false;
    qint64 failedAtMs_ = -1;
    std::optional<QString> failure_;
    bool open_ = false; // the last run has begun and not ended
    std::vector<Run> runs_;
    std::vector<record::RecordBatch::Fault> outside_;
    std::vector<QString> disorder_;
    Clock* clock_;
    std::function<void()> onRunStored_;
    std::set<qint64> sent_;
    std::set<qint64> confirmed_;
    std::vector<qint64> markedSent_;
};

} // namespace brovik::sim
