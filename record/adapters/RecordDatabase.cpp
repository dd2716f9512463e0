/*
 * Holds one record file's Qt SQL connection and carries out the lock, failure reporting, the reads
 * and the outbox bookkeeping of RecordDatabase. Each instance gets its own connection name. A
 * writer first takes a lock file keyed by the file's canonical path. Every SQL failure goes
 * through failQuery or failError to fail, which turns SQLite's primary result code into an
 * operator message and keeps only the first one. The outbox calls (unsentRuns, markSent, confirm)
 * do nothing once a failure is recorded. runs, run, faultsOutsideRuns and recordId need only an
 * open connection, and schema_ picks the summary columns of the version that was opened.
 */
#include "record/adapters/RecordDatabase.h"

#include "record/adapters/RecordRows.h"
#include "record/core/RunSeal.h"

#include <QAtomicInteger>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QRandomGenerator>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QSysInfo>
#include <QVariant>
#include <sys/resource.h>
#include <limits>
#include <utility>

namespace brovik::record {

namespace {

// SQLite's primary result codes that the operator is told apart.
enum SqliteCode { Corrupt = 11, Full = 13, CantOpen = 14, ReadOnly = 8, IoErr = 10, NotADb = 26 };

} // namespace

QString RecordDatabase::DefaultPath() {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
           QStringLiteral("/runs.sqlite");
}

RecordDatabase::RecordDatabase(const QString& path, Mode mode,
                               const std::vector<Migration>& migrations,
                               const RecordSettings& settings,
                               std::optional<qint64> openedMs)
    : path_(path), settings_(settings), openedMs_(openedMs) {
    // Qt SQL keeps its connections in a process-wide registry by name, so each instance takes a
    // distinct name from this counter, including the viewers opened on pool threads; the atomic
    // increment keeps constructors running at the same time from drawing the same number.
    static QAtomicInteger<int> counter;
    connection_ = QStringLiteral("brovik-record-%1").arg(counter.fetchAndAddRelaxed(1));
    // news_.opened is set only for a writer whose open succeeded, so a viewer or a failed open
    // reports no opening.
    if (open(mode, migrations) && mode == Mode::Record) {
        news_.opened = path_;
    }
}

RecordDatabase::~RecordDatabase() {
    if (db_.isValid()) {
        db_.close();
    }
    // The handle is dropped before removeDatabase because Qt removes a connection cleanly only
    // once no QSqlDatabase copy still refers to it.
    db_ = QSqlDatabase();
    QSqlDatabase::removeDatabase(connection_);
    lock_.reset(); // the next writer may come once the file is closed
}

// Only the first failure is kept, in failure_ and in news_, so the cause shown is the earliest
// one; the constant false lets callers write q.exec() || failQuery(q).
bool RecordDatabase::fail(const QString& what) {
    if (!failure_) {
        failure_ = what;
        news_.failure = what;
    }
    return false;
}

bool RecordDatabase::failQuery(const QSqlQuery& query) {
    // The query's own error is preferred; when it carries none, the connection's last error is
    // used.
    return failError(query.lastError().isValid() ? query.lastError() : db_.lastError());
}

bool RecordDatabase::failError(const QSqlError& error) {
    // SQLite extended result codes keep the primary code in the low byte, so masking with 0xff
    // maps them onto the cases below: an extended I/O error of 266 becomes 10, IoErr. A native
    // code that is not a number gives 0 and lands in default.
    const int code = error.nativeErrorCode().toInt() & 0xff;
    const QString detail = error.text();
    switch (code) {
    case ReadOnly:
        return fail(QStringLiteral("Datenbank %1 ist schreibgeschützt").arg(path_));
    case Full:
        // The size limit and the free space are checked first, so the message can name which of
        // them ran out.
        return fail(NoRoom().value_or(
            QStringLiteral("kein Platz für die Datenbank %1 (Datenträger voll)").arg(path_)));
    case Corrupt:
    case NotADb:
        return fail(QStringLiteral("Datenbank %1 ist beschädigt (%2)").arg(path_, detail));
    case CantOpen:
        return fail(QStringLiteral("Datenbank %1 lässt sich nicht öffnen (%2)").arg(path_, detail));
    case IoErr:
        // A write cut short by a full disk or a size limit reads as an I/O
        // error: told by what is left.
        return fail(NoRoom().value_or(
            QStringLiteral("Schreibfehler in der Datenbank %1 (%2)").arg(path_, detail)));
    default:
        return fail(QStringLiteral("Datenbankfehler in %1 (%2)").arg(path_, detail));
    }
}

// First the process file size limit: the database and its -wal file are each checked for lying
// within the margin below it. With a limit of 1048576 bytes, a file of 1040000 gives 1040000 +
// 8216 = 1048216, not over, while 1040400 gives 1048616 and reports a limit of 1024 KiB. Failing
// that, the volume holding the file counts as full below 64 KiB free; otherwise nullopt.
std::optional<QString> RecordDatabase::NoRoom() const {
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        for (const QString& file : {path_, path_ + QStringLiteral("-wal")}) {
            // Within a page and a frame of the limit.
            if (QFileInfo(file).size() + 2 * 4096 + 24 > static_cast<qint64>(limit.rlim_cur)) {
                return QStringLiteral("kein Platz für die Datenbank %1 (Dateigröße auf %2 KiB "
                                      "begrenzt)")
                    .arg(path_)
                    .arg(limit.rlim_cur / 1024);
            }
        }
    }
    const QStorageInfo disk(QFileInfo(path_).absolutePath());
    if (disk.isValid() && disk.bytesAvailable() < 64 * 1024) {
        return QStringLiteral("kein Platz für die Datenbank %1 (Datenträger voll)").arg(path_);
    }
    return std::nullopt;
}

bool RecordDatabase::exec(const QString& sql) {
    QSqlQuery q(db_);
    // Runs one statement that needs no binding and records its failure.
    return q.exec(sql) || failQuery(q);
}

bool RecordDatabase::lock() {
    // One lock for one file, however its path is written.
    const QFileInfo file(path_);
    // For a file not created yet, the folder is made canonical and the name appended; an empty
    // result falls back to the absolute path, and .lock is added to whichever name was found.
    QString name = file.exists()
                       ? file.canonicalFilePath()
                       : QDir(file.absolutePath()).canonicalPath() + u'/' + file.fileName();
    if (name.isEmpty()) {
        name = file.absoluteFilePath();
    }
    name += QStringLiteral(".lock");
    lock_ = std::make_unique<QLockFile>(name);
    // QLockFile takes over a lock whose process is gone (killed, or its PID
    // now another program's), so a killed writer never blocks the file for
    // good; a living holder also holds the lock file's own lock and keeps it.
    if (lock_->tryLock(0)) {
        return true;
    }
    qint64 pid = 0;
    QString host;
    QString app;
    // Fills pid, host and app from the lock file, and tells whether the failure is a held lock
    // whose holder's PID could be read.
    const auto holder = [&]() {
        return lock_->error() == QLockFile::LockFailedError &&
               lock_->getLockInfo(&pid, &host, &app) && pid > 0;
    };
    // Our own PID in a lock we do not hold: left by an earlier process that
    // had it (a restart in a container). QLockFile cannot tell it from a
    // living lock; it removes it only while nobody holds it.
    if (holder() && pid == QCoreApplication::applicationPid() &&
        (host.isEmpty() || host == QSysInfo::machineHostName()) &&
        lock_->removeStaleLockFile() && lock_->tryLock(0)) {
        return true;
    }
    // The error of the last tryLock picks the message: a held lock names the holder's PID when it
    // could be read, and a permission error names the lock file that could not be created.
    switch (lock_->error()) {
    case QLockFile::LockFailedError: {
        if (holder()) {
            return fail(
                QStringLiteral(
                    "Datenbank %1 wird schon von einem anderen Programm beschrieben (PID %2)")
                    .arg(path_)
                    .arg(pid));
        }
        return fail(QStringLiteral("Datenbank %1 wird schon von einem anderen Programm beschrieben")
                        .arg(path_));
    }
    case QLockFile::PermissionError:
        return fail(QStringLiteral("Datenbank %1 ist schreibgeschützt (Sperrdatei %2 lässt sich "
                                   "nicht anlegen)")
                        .arg(path_, name));
    default:
        return fail(QStringLiteral("Sperrdatei %1 lässt sich nicht anlegen").arg(name));
    }
}

// Hands over what happened since the last call and leaves news_ empty, so each opening or failure
// is reported once.
StoreNews RecordDatabase::takeNews() { return std::exchange(news_, {}); }

std::vector<RunSummary> RecordDatabase::runs() {
    std::vector<RunSummary> runs;
    if (!db_.isOpen()) {
        return runs;
    }
    QSqlQuery q(db_);
    q.setForwardOnly(true);
    // Files before version 4 lack the seal version, thinned-sample hash and record id columns, so
    // the shorter list is selected and SummaryFrom fills in seal version 1.
    if (!q.exec(QStringLiteral("SELECT %1 FROM runs ORDER BY start_ms DESC, id DESC")
                    .arg(schema_ < 4 ? SummaryColumnsV2 : SummaryColumns))) {
        failQuery(q);
        return runs;
    }
    while (q.next()) {
        runs.push_back(SummaryFrom(q));
    }
    return runs;
}

std::vector<OutgoingRun> RecordDatabase::unsentRuns(int limit, Delivery delivery) {
    std::vector<OutgoingRun> runs;
    if (!db_.isOpen() || failure_) {
        return runs;
    }
    QSqlQuery q(db_);
    q.setForwardOnly(true);
    // Sealed runs only: a run's seal is what the fleet confirms.
    q.prepare(QStringLiteral("SELECT %1 FROM runs WHERE %2 = 0 AND ending IS NOT NULL"
                             " AND hash IS NOT NULL AND hash <> '' ORDER BY id LIMIT ?")
                  .arg(SummaryColumns, delivery == Delivery::Fleet
                                           ? QStringLiteral("fleet_confirmed")
                                           : QStringLiteral("mqtt_sent")));
    // limit is bound to LIMIT ?; the flag column named by delivery is fleet_confirmed or
    // mqtt_sent, and ascending id gives oldest first.
    q.addBindValue(limit);
    if (!q.exec()) {
        failQuery(q);
        return runs;
    }
    while (q.next()) {
        runs.push_back({SummaryFrom(q), std::nullopt});
    }
    // The SELECT is finished before readCheckpoints runs its own query on the same connection.
    q.finish();
    bool ok = true;
    // A failed checkpoint read has already been recorded through failQuery; the runs are then
    // returned without checkpoints.
    const std::vector<ChainCheckpoint> checkpoints = readCheckpoints(ok);
    for (OutgoingRun& run : runs) {
        for (const ChainCheckpoint& cp : checkpoints) {
            // A run gets the checkpoint whose hash is its prevHash; the loop does not stop at a
            // match, so among several the last in after_run, seq order is kept.
            if (cp.hash == run.summary.prevHash) {
                run.checkpoint = cp;
            }
        }
    }
    return runs;
}

bool RecordDatabase::markSent(qint64 id) {
    if (!db_.isOpen() || failure_) {
        return false;
    }
    QSqlQuery q(db_);
    q.prepare(QStringLiteral("UPDATE runs SET mqtt_sent = 1 WHERE id = ?"));
    q.addBindValue(id);
    return q.exec() || failQuery(q);
}

bool RecordDatabase::confirm(qint64 id, const QString& seal) {
    // An empty seal confirms nothing.
    if (!db_.isOpen() || failure_ || seal.isEmpty()) {
        return false;
    }
    QSqlQuery q(db_);
    q.prepare(QStringLiteral(
        "UPDATE runs SET fleet_confirmed = 1, mqtt_sent = 1 WHERE id = ? AND hash = ?"));
    q.addBindValue(id);
    q.addBindValue(seal);
    if (!q.exec()) {
        return failQuery(q);
    }
    // The hash condition means a seal that is not the run's own, or an id that is not there,
    // changes no row and returns false without recording a failure. A confirmed run is also marked
    // sent, so the broker outbox skips it as well.
    return q.numRowsAffected() > 0;
}

QString RecordDatabase::recordId() {
    QSqlError error;
    // Meta gives an empty string for a missing key; a query error also ends as an empty string
    // here, and since error is discarded it is not recorded as a failure.
    return db_.isOpen() ? Meta(db_, "record_id", error).value_or(QString()) : QString();
}

std::vector<ChainCheckpoint> RecordDatabase::readCheckpoints(bool& ok) {
    std::vector<ChainCheckpoint> checkpoints;
    ok = true;
    if (schema_ < 4) {
        return checkpoints; // none before version 4
    }
    QSqlQuery q(db_);
    q.setForwardOnly(true);
    // Checkpoints come ordered by the run they follow, then by seq; ok turns false only when the
    // query fails, and that failure is recorded.
    ok = q.exec(QStringLiteral("SELECT after_run, removed, through_run, through_seal, prev_hash,"
                               " hash FROM checkpoints ORDER BY after_run, seq")) ||
         failQuery(q);
    while (ok && q.next()) {
        checkpoints.push_back({q.value(0).toLongLong(), q.value(1).toLongLong(),
                               q.value(2).toLongLong(), q.value(3).toString(),
                               q.value(4).toString(), q.value(5).toString()});
    }
    return checkpoints;
}

std::optional<RunData> RecordDatabase::run(qint64 id) {
    if (!db_.isOpen()) {
        return std::nullopt;
    }
    QSqlError error;
    std::optional<RunData> data = ReadRun(db_, id, error, schema_ < 4);
    // A run that is not there leaves error invalid and is no failure; only a read error is
    // recorded.
    if (!data && error.isValid()) {
        failError(error);
    }
    return data;
}

std::vector<FaultMark> RecordDatabase::faultsOutsideRuns() {
    std::vector<FaultMark> faults;
    if (!db_.isOpen()) {
        return faults;
    }
    QSqlQuery q(db_);
    q.setForwardOnly(true);
    // Faults stored without a run id, oldest first.
    if (!q.exec(QStringLiteral("SELECT t_ms, tips FROM faults WHERE run_id IS NULL ORDER BY t_ms"))) {
        failQuery(q);
        return faults;
    }
    while (q.next()) {
        faults.push_back({q.value(0).toLongLong(), SplitTips(q.value(1).toString())});
    }
    return faults;
}

} // namespace brovik::record
