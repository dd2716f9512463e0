#pragma once

// Where the run recorder puts what it has recorded: one batch at a time,
// each written in one transaction. The database behind it is an adapter;
// the recorder only hands batches over and asks what the store has to say.

#include "record/core/RunRecord.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

namespace brovik::record {

// What happened since the last batch. A batch belongs to the open run (the
// one begun last and not ended yet); faults may come without one.
struct RecordBatch {
    struct Begin {
        QString program;
        qint64 startMs = 0;
        int startStep = 1;
        QString programVersion = {};
        QString softwareVersion = {};
    };
    struct End {
        qint64 endMs = 0;
        RunEnd how = RunEnd::Finished;
        QStringList faultTips = {};
        Hygiene hygiene = {};
        HygieneTargets targets = {};
        Consumption consumption = {};
    };
    struct Fault {
        FaultMark mark;
        bool inRun = false; // of the open run, else latched outside a run
    };

    // Each with an initializer, so that a batch may be written with the
    // parts it has alone.
    std::optional<Begin> begin = {}; // first: a run begins
    std::vector<StepMark> steps = {};
    std::vector<RunSample> samples = {};
    std::vector<Fault> faults = {};
    std::optional<End> end = {};           // last: the open run ends
    std::vector<RunEvent> events = {};     // of the open run (written before its end)

    bool empty() const {
        return !begin && steps.empty() && samples.empty() && faults.empty() && events.empty() &&
               !end;
    }
};

// What the store has to tell, once each: that it failed (recording is off
// from then on, and why, in the operator's words), and the runs it found
// cut off when it opened.
struct StoreNews {
    std::optional<QString> failure;
    std::vector<RunSummary> cutOff;
    std::optional<QString> opened; // where it records, once it has opened
    QStringList notices;           // for the operator, each once (a clock that jumped)
};

class RecordStore {
public:
    virtual ~RecordStore() = default;
    // Hands a batch over; never waits for the disk for long.
    virtual void write(RecordBatch batch) = 0;
    // What has come up since the last call.
    virtual StoreNews takeNews() = 0;
};

// How far a run must get before it counts as delivered: to the broker (its
// acknowledgement), or into the fleet's record (the fleet's confirmation of
// the run's id and seal).
enum class Delivery { Broker, Fleet };

// A run to publish, with the removal checkpoint right before it in the
// chain, if there is one.
struct OutgoingRun {
    RunSummary summary;
    std::optional<ChainCheckpoint> checkpoint;
};

// The runs the record has not yet seen through to the network: which
// finished runs are not yet delivered, oldest first, and marking one as
// acknowledged by the broker or confirmed by the fleet. Requests are taken
// in the order they are made, after the batches handed over before them;
// replies come back on the control's thread, never while the request is
// made.
class RunOutbox {
public:
    virtual ~RunOutbox() = default;
    // At most limit sealed runs not yet delivered, oldest first.
    virtual void unsentRuns(int limit, Delivery delivery,
                            std::function<void(std::vector<OutgoingRun>)> reply) = 0;
    virtual void markSent(qint64 id) = 0;
    // The fleet holds the run id with this seal (ignored when the seal is
    // not the run's own).
    virtual void confirm(qint64 id, const QString& seal) = 0;
    // Told (on the control's thread) after a run's end has been written.
    virtual void setOnRunStored(std::function<void()> onRunStored) = 0;
};

} // namespace brovik::record
