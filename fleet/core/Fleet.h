#pragma once

// The fleet: takes every message of the machines (topic and payload, as the
// broker hands them on), checks it (FleetMessage), keeps each machine's
// state, availability, last run and open fault, and writes what is new to
// the record. Knows no broker, no database and no window: the subscriber
// hands it messages, the store keeps them, the window is told which
// machine changed.

#include "fleet/core/FleetMessage.h"
#include "fleet/core/FleetStore.h"

#include <QHash>
#include <QMap>
#include <QSet>
#include <functional>
#include <vector>

namespace brovik::fleet {

// A state or run whose time is further ahead of the fleet's clock than this
// is kept, but marked: a machine's clock is wrong.
inline constexpr qint64 AheadBoundMs = 10 * 60 * 1000;
// At most this many runs in one acknowledgement (the newest).
inline constexpr int MaxAckRuns = 100;

// An acknowledgement for one machine and record: the runs the record has
// committed, by number, with their seals.
struct Ack {
    QString machineId;
    QString recordId;
    QMap<qint64, QString> runs;
};
QByteArray AckTopic(const QString& machineId);
// {"record_id": …, "time": …, "runs": [{"run_id": N, "seal": …}, …]}, the
// newest MaxAckRuns runs.
QByteArray AckPayload(const Ack& ack, qint64 nowMs);

class Fleet {
public:
    // log: a line for the operator (rejected messages, a failing store).
    using Log = std::function<void(const QString&)>;
    // changed: the index of the machine in machines() that changed or was added.
    using Changed = std::function<void(int)>;

    Fleet(FleetStore& store, Log log);

    void setChanged(Changed changed) { changed_ = std::move(changed); }

    // One message; nowMs is the fleet's clock (when it arrived); size: the
    // payload's size as it came, when the subscriber cut it (else -1).
    void receive(const QByteArray& topic, const QByteArray& payload, qint64 nowMs,
                 qsizetype size = -1);

    // In the order the machines were first heard (or loaded from the record).
    const std::vector<MachineRecord>& machines() const { return machines_; }
    int indexOf(const QString& machineId) const { return index_.value(machineId, -1); }

    struct Counts {
        qint64 received = 0;
        qint64 rejected = 0;
        qint64 runsStored = 0;
        qint64 runsDuplicate = 0;
        qint64 runsOtherSeal = 0; // came with another seal than the one held
        qint64 chainBreaks = 0;
    };
    const Counts& counts() const { return counts_; }

    // The runs to acknowledge since the last call (stored, or held with
    // the same seal and received again): only once the batch that holds
    // them has committed. dropAcks(): the batch failed.
    std::vector<Ack> takeAcks();
    void dropAcks() { acks_.clear(); }
    // The store works again after a failure: a new failure is told again.
    void storeWorksAgain() { storeFailureTold_ = false; }

private:
    MachineRecord& machine(const QString& id, int* index);
    void tell(int index);
    void takeRun(const FleetMessage& message, MachineRecord& record, qint64 nowMs);
    void warn(MachineRecord& record, const QString& text);
    QSet<QString>& knownRecords(const QString& machineId);

    FleetStore& store_;
    Log log_;
    Changed changed_;
    std::vector<MachineRecord> machines_;
    QHash<QString, int> index_;
    Counts counts_;
    bool storeFailureTold_ = false;
    QHash<QString, QSet<QString>> records_; // each machine's records heard of
    QHash<QPair<QString, QString>, Ack> acks_;
};

// The parts of a state and a run the window shows, taken from a record.
struct MachineView {
    QString machineId;
    int online = -1;              // 1 online, 0 offline, -1 not heard
    qint64 sinceMs = 0;
    QString operationMode;        // the contract's word
    QString program;
    std::optional<int> step;
    std::optional<int> stepCount;
    std::optional<double> temperatureC;
    std::optional<double> setpointC;
    qint64 stateTimeMs = 0;
    bool stateAhead = false; // its time was ahead of the fleet's clock
    bool hasRun = false;
    bool runAhead = false;
    qint64 runId = 0;
    qint64 runEndMs = 0;
    std::optional<double> a0, a0Target, hue, hueTarget, holdS, holdMinC, holdMaxC,
        runSetpointC;
    QString verdict;
    QString ending;
    qint64 faultSinceMs = 0;
    QStringList faultTips;
    QString warning;
};
MachineView ViewOf(const MachineRecord& record);

// The contract's words in the operator's.
QString OperationModeText(const QString& mode);
QString VerdictText(const QString& verdict, std::optional<double> setpointC);
QString EndingText(const QString& ending);
// The time since something, in words: "3 min", "2 h 05 min", "4 Tage 3 h"
// (a run's duration is record::DurationText, "1:31:05").
QString ElapsedText(qint64 ms);

} // namespace brovik::fleet
