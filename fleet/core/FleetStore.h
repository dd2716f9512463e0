#pragma once

// The fleet's central record, as the fleet's logic sees it: every machine's
// runs (one per machine and run number), its faults, and each machine's last
// state and availability. The Qt SQL database (SQLite or PostgreSQL)
// implements it; tests may too.

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <optional>
#include <vector>

namespace brovik::fleet {

// What the record keeps of a machine besides its runs and faults.
struct MachineRecord {
    QString machineId;
    QString availability;        // "online", "offline", or empty: not heard yet
    qint64 availabilitySinceMs = 0; // when the fleet saw it change
    qint64 lastSeenMs = 0;       // the last message of any kind, the fleet's clock
    QByteArray state;            // the last state's payload (compact JSON), or empty
    QByteArray lastRun;          // the run with the highest number, or empty
    qint64 faultSinceMs = 0;     // a latched fault not reset yet: since (0: none)
    QByteArray faultTips;        // its tips, a JSON array

    bool operator==(const MachineRecord&) const = default;
};

class FleetStore {
public:
    virtual ~FleetStore() = default;

    // Empty while the store works; after a failure it says why and takes
    // nothing more.
    virtual std::optional<QString> failure() const = 0;

    // Writes between these go into one transaction (a batch of messages).
    virtual void beginBatch() = 0;
    virtual void endBatch() = 0;

    // true: stored; false: the record has this machine's run already (or failed).
    virtual bool addRun(const QString& machineId, qint64 runId, qint64 startMs,
                        const QJsonObject& run) = 0;
    // A fault event; a repeat of one already kept (same time and event) is dropped.
    virtual bool addFault(const QString& machineId, qint64 timeMs, bool latched,
                          const QByteArray& tips) = 0;
    virtual void saveMachine(const MachineRecord& machine) = 0;
    virtual std::vector<MachineRecord> machines() = 0;
};

} // namespace brovik::fleet
