#pragma once

// The run record in an SQLite file, through Qt SQL: schema, migration from
// one version to the next, writing batches (one transaction each) and
// reading runs back. Blocking: the server writes through ThreadedRecordStore
// on a thread of its own; the simulation and the tests use it directly.
// Every failure is caught and put into the operator's words; after one, the
// database takes nothing more. One writer per file: a writer holds a lock
// file next to it (<file>.lock) while it is open; a second one records
// nothing and says who holds it. Viewers take no lock.

#include "server/core/RecordStore.h"

#include <QSqlDatabase>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLockFile;

namespace brovik::server {

class RecordDatabase : public RecordStore {
public:
    // One step from version i to i + 1 (index i), in a transaction of its own.
    using Migration = std::function<bool(QSqlDatabase&)>;
    static const std::vector<Migration>& Migrations();
    static int SchemaVersion() { return static_cast<int>(Migrations().size()); }

    enum class Mode {
        Record, // creates the folder, takes the lock, creates the file, migrates,
                // marks runs cut off
        View,   // reads only; a file of another version is refused
    };

    // The file in the server's data folder.
    static QString DefaultPath();

    explicit RecordDatabase(const QString& path, Mode mode = Mode::Record,
                            const std::vector<Migration>& migrations = Migrations());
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
    std::vector<FaultMark> faultsOutsideRuns();

private:
    bool open(Mode mode, const std::vector<Migration>& migrations);
    bool lock();
    bool migrate(const std::vector<Migration>& migrations);
    bool markCutOff();
    bool exec(const QString& sql);
    // Records the failure of what was tried (once) and returns false.
    bool fail(const QString& what);
    bool failQuery(const class QSqlQuery& query);
    // Why a write found no room: a full disk or a file size limit.
    std::optional<QString> NoRoom() const;
    bool writeBatch(const RecordBatch& batch);

    QString path_;
    QString connection_;
    std::unique_ptr<QLockFile> lock_; // held while a writer is open
    QSqlDatabase db_;
    std::optional<QString> failure_;
    qint64 openRun_ = 0; // the run the batches write to
    StoreNews news_;
};

} // namespace brovik::server
