#pragma once

// The fleet's record through Qt SQL: an SQLite file (the default) or a
// PostgreSQL database (the QPSQL driver), the same tables and statements in
// both, every value bound. The program creates the tables and migrates an
// older record, one step per version, each in a transaction. Blocking: it
// runs on the thread that owns it. After a failure it says why and takes
// nothing more.

#include "fleet/core/FleetStore.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <memory>

namespace brovik::fleet {

struct DatabaseTarget {
    QString sqliteFile;   // used when pg is empty
    QString pg;           // "host=… port=… dbname=… user=…"; other keys go to the driver
    int busyTimeoutMs = 5000; // SQLite: how long a write waits for another process's lock
};

// A run the record holds, for the witness.
struct HeldRun {
    qint64 runId = 0;
    QString seal;
    QJsonObject checkpoint; // the checkpoint right before it, as received; empty: none
};

// Reads a connection text; a password in it is refused (libpq reads
// ~/.pgpass or PGPASSFILE). Empty error: fine.
struct PgConnection {
    QString host, dbname, user, options;
    int port = 5432;
    QString error;
};
PgConnection ParsePgConnection(const QString& text);

class FleetDatabase : public FleetStore {
public:
    // In the fleet's data folder: fleet.sqlite.
    static QString DefaultPath();
    static int SchemaVersion();

    explicit FleetDatabase(const DatabaseTarget& target);
    ~FleetDatabase() override;
    FleetDatabase(const FleetDatabase&) = delete;
    FleetDatabase& operator=(const FleetDatabase&) = delete;

    std::optional<QString> failure() const override { return failure_; }
    // "SQLite /path/fleet.sqlite" or "PostgreSQL fleet@127.0.0.1:5432"
    const QString& describe() const { return describe_; }

    void beginBatch() override;
    void endBatch() override;
    RunAdded addRun(const RunEntry& run) override;
    std::optional<RunLink> runLink(const QString& machineId, const QString& recordId,
                                   qint64 runId) override;
    std::vector<std::pair<QString, QString>> records() override;
    bool reopen() override;
    bool addFault(const QString& machineId, qint64 timeMs, bool latched,
                  const QByteArray& tips) override;
    void saveMachine(const MachineRecord& machine) override;
    std::vector<MachineRecord> machines() override;

    // The runs begun in [fromMs, toMs), by start, machine and number.
    std::vector<QJsonObject> runsStartedBetween(qint64 fromMs, qint64 toMs);
    // A machine's runs of one record, by number.
    std::vector<HeldRun> heldRuns(const QString& machineId, const QString& recordId);
    qint64 runCount();
    qint64 variantCount(); // runs kept apart: another seal under a key held
    qint64 faultCount();

private:
    void start();
    void close();
    bool open(const DatabaseTarget& target);
    bool migrate();
    bool prepare(QSqlQuery& query, const QString& sql);
    bool exec(QSqlQuery& query, const char* what);
    void fail(const QString& what, const QString& error);

    DatabaseTarget target_;
    QString connection_;
    QString describe_;
    QSqlDatabase db_;
    std::unique_ptr<QSqlQuery> insertRun_, insertVariant_, findRun_, insertFault_, saveMachine_;
    std::optional<QString> failure_;
    bool inBatch_ = false;
};

} // namespace brovik::fleet
