#pragma once

// The run record in an SQLite file, through Qt SQL: schema, migration from
// one version to the next, writing batches (one transaction each) and
// reading runs back. Blocking: the server writes through ThreadedRecordStore
// on a thread of its own; the simulation and the tests use it directly.
// Every failure is caught and put into the operator's words; after one, the
// database takes nothing more. One writer per file: a writer holds a lock
// file next to it (<file>.lock) while it is open; a second one records
// nothing and says who holds it. Viewers take no lock.
//
// Its parts: RecordSchema.cpp (schema, migrations, opening, runs found cut
// off), RecordWrites.cpp (batches, seals, retention), RecordChainCheck.cpp
// (verifyChain), RecordDatabase.cpp (the lock, failures, the reads and the
// outbox); the rows they share are in RecordRows.h.

#include "record/core/RecordStore.h"

#include <QSqlDatabase>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLockFile;
class QSqlError;

namespace brovik::record {

class RecordDatabase : public RecordStore {
public:
    // One step from version i to i + 1 (index i), in a transaction of its
    // own; settings: the rule and targets of the runs it finds.
    using Migration = std::function<bool(QSqlDatabase&, const RecordSettings&)>;
    static const std::vector<Migration>& Migrations();
    static int SchemaVersion() { return static_cast<int>(Migrations().size()); }

    enum class Mode {
        Record, // creates the folder, takes the lock, creates the file, migrates,
                // marks runs cut off
        View,   // reads only; a file of another version is refused
    };

    // The file in the server's data folder.
    static QString DefaultPath();

    // settings: the rule, targets and heater power of runs found cut off,
    // and how long runs and their samples are kept. openedMs: the wall time
    // it is opened at, kept as when the file was last opened.
    explicit RecordDatabase(const QString& path, Mode mode = Mode::Record,
                            const std::vector<Migration>& migrations = Migrations(),
                            const RecordSettings& settings = {},
                            std::optional<qint64> openedMs = std::nullopt);
    ~RecordDatabase() override;
    RecordDatabase(const RecordDatabase&) = delete;
    RecordDatabase& operator=(const RecordDatabase&) = delete;

    bool ok() const { return !failure_; }
    const std::optional<QString>& failure() const { return failure_; }
    const QString& path() const { return path_; }

    void write(RecordBatch batch) override;
    StoreNews takeNews() override;

    // Newest first. Runs that were never ended show as running.
    std::vector<RunSummary> runs();
    std::optional<RunData> run(qint64 id);
    // At most limit sealed runs not yet delivered (acknowledged by the
    // broker, or confirmed by the fleet), oldest first, each with the
    // checkpoint right before it; marking one as acknowledged, and as
    // confirmed when the seal is its own (whether it was). Delivery is
    // bookkeeping, not part of a run's seal.
    std::vector<OutgoingRun> unsentRuns(int limit, Delivery delivery = Delivery::Broker);
    bool markSent(qint64 id);
    bool confirm(qint64 id, const QString& seal);
    // The record's identity ("" before it has one).
    QString recordId();
    std::vector<FaultMark> faultsOutsideRuns();

    // Whether the chain of seals holds: every ended run sealed, each seal
    // over its content and the one before, the samples as they were (until
    // thinned), the chain's ends where the file says.
    struct ChainCheck {
        bool intact = false;
        int sealed = 0;         // runs whose seal holds
        qint64 brokenRun = 0;   // the first run whose seal does not (0: the chain's end)
        qint64 brokenStartMs = 0;
        QString why;            // in words, when broken
        QString lastSeal;       // the newest seal of the chain
    };
    // nullopt: the file could not be read (failure() says why).
    std::optional<ChainCheck> verifyChain();

    // Thins samples and removes runs past their time (settings), told the
    // time it is now; after every run's end. A run's age is counted along
    // the chain, not by the clock alone: each run's time is the time the
    // runs before it agree on plus the step to its start, where a step back
    // counts as nothing and a step ahead as at most MaxStepMs; its age is
    // the newest run's time so counted, and that run's length, less its
    // own. So a clock set back, for one run or for good, removes nothing
    // early, and one set ahead counts its jump as MaxStepMs at most (and
    // what it counted too much is made up by the runs after, which count
    // nothing until their clock has caught up). Runs go oldest first, up to
    // the first one kept, never the newest; the removal leaves a sealed
    // checkpoint in the chain.
    bool prune(qint64 nowMs);

    static constexpr int MaxStepDays = 30;
    // At most MaxStepDays, and at most half the time runs are kept.
    static qint64 MaxStepMs(const RecordSettings& settings);
    // The ages of runs that started at startsMs (in chain order) at nowMs.
    static std::vector<qint64> Ages(const std::vector<qint64>& startsMs, qint64 nowMs,
                                    qint64 maxStepMs);

private:
    bool open(Mode mode, const std::vector<Migration>& migrations);
    bool lock();
    bool migrate(const std::vector<Migration>& migrations);
    bool markCutOff();
    bool exec(const QString& sql);
    // Records the failure of what was tried (once) and returns false.
    bool fail(const QString& what);
    bool failQuery(const class QSqlQuery& query);
    bool failError(const QSqlError& error);
    // Why a write found no room: a full disk or a file size limit.
    std::optional<QString> NoRoom() const;
    bool writeBatch(const RecordBatch& batch);
    std::vector<ChainCheckpoint> readCheckpoints(bool& ok);

    QString path_;
    RecordSettings settings_;
    std::optional<qint64> openedMs_;
    QString connection_;
    std::unique_ptr<QLockFile> lock_; // held while a writer is open
    QSqlDatabase db_;
    std::optional<QString> failure_;
    qint64 openRun_ = 0; // the run the batches write to
    int schema_ = 0;     // the version it was opened at (older ones only in tests)
    StoreNews news_;
};

} // namespace brovik::record
