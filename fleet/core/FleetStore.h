#pragma once

// The fleet's central record, as the fleet's logic sees it: every machine's
// runs (one per machine, record and run number, with its seal; another run
// under the same key is kept apart as a variant), its faults, and each machine's last
// state and availability. The Qt SQL database (SQLite or PostgreSQL)
// implements it; tests may too.

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <optional>
#include <utility>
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
    QString recordId;            // the record of the last run received ("" from an older server)
    QString warning;             // the last thing the operator must look at (a chain break,
                                 // a run with another seal, a new record), or empty
    bool stateAhead = false;     // the state's time was ahead of the fleet's clock
    bool runAhead = false;       // the last run's start was ahead of the fleet's clock

    bool operator==(const MachineRecord&) const = default;
};

// A run as the record keeps it.
struct RunEntry {
    QString machineId;
    QString recordId;
    qint64 runId = 0;
    qint64 startMs = 0;
    qint64 receivedMs = 0;
    QString seal;
    QString prevSeal;
    // The seal of the run before this one in the chain: prevSeal, or the
    // checkpoint's prev_seal when a checkpoint stands between them.
    QString chainPrev;
    QJsonObject checkpoint; // empty: none
    QJsonObject payload;
};

enum class RunAdded {
    Stored,         // new
    Duplicate,      // held already with the same seal
    OtherSeal,      // held with another seal: this one kept apart, the first time
    OtherSealAgain, // that other seal came before and is kept apart already
    Failed          // the record failed
};

// What the record holds of a run for the chain: its seal and its
// predecessor's.
struct RunLink {
    QString seal;
    QString chainPrev;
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

    virtual RunAdded addRun(const RunEntry& run) = 0;
    // The run held under this key (not a variant), if any.
    virtual std::optional<RunLink> runLink(const QString& machineId, const QString& recordId,
                                           qint64 runId) = 0;
    // Each machine and record the record holds runs of.
    virtual std::vector<std::pair<QString, QString>> records() = 0;
    // A fault event; a repeat of one already kept (same time and event) is dropped.
    virtual bool addFault(const QString& machineId, qint64 timeMs, bool latched,
                          const QByteArray& tips) = 0;
    virtual void saveMachine(const MachineRecord& machine) = 0;
    virtual std::vector<MachineRecord> machines() = 0;

    // After a failure: tries to work again (opens the database anew);
    // true when it does. The batch that failed was rolled back.
    virtual bool reopen() { return false; }
};

} // namespace brovik::fleet
