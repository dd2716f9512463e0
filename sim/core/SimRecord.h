#pragma once

// The run record of a simulated run, kept in memory as a store keeps it, so
// that the explorer can hold it against what happened; it hands every batch
// on to a store behind it (a file) too. It fails on demand, as a database
// fails: from then on it takes nothing and says why once.

#include "record/core/RecordStore.h"
#include "sim/core/SimOptions.h"

#include <QString>
#include <optional>
#include <vector>

namespace brovik::sim {

class SimRecordStore : public record::RecordStore {
public:
    struct Run {
        record::RecordBatch::Begin begin;
        std::vector<record::StepMark> steps;
        std::vector<record::RecordBatch::Fault> faults;
        std::optional<record::RecordBatch::End> end;
        std::vector<record::RunEvent> events;
    };

    explicit SimRecordStore(record::RecordStore* inner = nullptr) : inner_(inner) {}

    void write(record::RecordBatch batch) override;
    record::StoreNews takeNews() override;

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
};

} // namespace brovik::sim
