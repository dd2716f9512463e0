#include "server/adapters/RecordDatabase.h"

#include "server/core/RunRecorder.h"

#include <QAtomicInteger>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QSysInfo>
#include <QVariant>
#include <sys/resource.h>
#include <utility>

namespace brovik::server {

namespace {

// SQLite's primary result codes that the operator is told apart.
enum SqliteCode { Corrupt = 11, Full = 13, CantOpen = 14, ReadOnly = 8, IoErr = 10, NotADb = 26 };

const char* const SchemaV1[] = {
    "CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT)",
    "CREATE TABLE runs (id INTEGER PRIMARY KEY, programm TEXT NOT NULL,"
    " start_ms INTEGER NOT NULL, start_step INTEGER NOT NULL, end_ms INTEGER, ending TEXT,"
    " fault_tips TEXT, hyg_verdict TEXT, hyg_max_c REAL, hyg_s_ab60 REAL, hyg_s_ab65 REAL)",
    "CREATE TABLE steps (run_id INTEGER NOT NULL REFERENCES runs(id), t_ms INTEGER NOT NULL,"
    " step INTEGER NOT NULL)",
    "CREATE TABLE samples (run_id INTEGER NOT NULL REFERENCES runs(id), t_ms INTEGER NOT NULL,"
    " step INTEGER NOT NULL, temperatur REAL, soll REAL, soll_erreicht INTEGER, zulauf REAL,"
    " fuellstand REAL,"
    " heizung INTEGER, zulauf_ventil INTEGER, umwaelzen INTEGER, ablauf INTEGER)",
    "CREATE TABLE faults (id INTEGER PRIMARY KEY, run_id INTEGER REFERENCES runs(id),"
    " t_ms INTEGER NOT NULL, tips TEXT NOT NULL)",
    "CREATE INDEX steps_by_run ON steps (run_id, t_ms)",
    "CREATE INDEX samples_by_run ON samples (run_id, t_ms)",
    "CREATE INDEX faults_by_run ON faults (run_id, t_ms)",
};

QVariant Optional(const std::optional<double>& value) {
    return value ? QVariant(*value) : QVariant(QMetaType(QMetaType::Double));
}

// Qt binds a null QString as NULL, and an empty list of tips joins to one:
// an empty text is stored as '', which a NOT NULL column takes.
QVariant Text(const QString& text) {
    return text.isNull() ? QVariant(QString(QLatin1String(""))) : QVariant(text);
}

RunSample SampleFrom(const QSqlQuery& q, int at) {
    RunSample s;
    s.tMs = q.value(at).toLongLong();
    s.step = q.value(at + 1).toInt();
    s.temperatur = q.value(at + 2).toDouble();
    if (!q.value(at + 3).isNull()) {
        s.sollTemperatur = q.value(at + 3).toDouble();
    }
    s.sollErreicht = q.value(at + 4).toBool();
    s.zulauf = q.value(at + 5).toDouble();
    s.fuellstand = q.value(at + 6).toDouble();
    s.heizung = q.value(at + 7).toBool();
    s.zulaufVentil = q.value(at + 8).toBool();
    s.umwaelzen = q.value(at + 9).toBool();
    s.ablauf = q.value(at + 10).toBool();
    return s;
}

QStringList SplitTips(const QString& tips) {
    return tips.isEmpty() ? QStringList() : tips.split(u'\n');
}

QString SchemaText(const QString& path, int found, int known) {
    return QStringLiteral("Datenbank %1 hat Schema %2, dieses Programm kennt Schema %3")
        .arg(path)
        .arg(found)
        .arg(known);
}

const QString SampleColumns = QStringLiteral(
    "t_ms, step, temperatur, soll, soll_erreicht, zulauf, fuellstand, heizung, zulauf_ventil,"
    " umwaelzen, ablauf");

} // namespace

const std::vector<RecordDatabase::Migration>& RecordDatabase::Migrations() {
    static const std::vector<Migration> migrations = {
        // 0 → 1: the first schema.
        [](QSqlDatabase& db) {
            for (const char* sql : SchemaV1) {
                QSqlQuery q(db);
                if (!q.exec(QString::fromLatin1(sql))) {
                    return false;
                }
            }
            return true;
        },
    };
    return migrations;
}

QString RecordDatabase::DefaultPath() {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
           QStringLiteral("/runs.sqlite");
}

RecordDatabase::RecordDatabase(const QString& path, Mode mode,
                               const std::vector<Migration>& migrations)
    : path_(path) {
    static QAtomicInteger<int> counter;
    connection_ = QStringLiteral("brovik-record-%1").arg(counter.fetchAndAddRelaxed(1));
    if (open(mode, migrations) && mode == Mode::Record) {
        news_.opened = path_;
    }
}

RecordDatabase::~RecordDatabase() {
    if (db_.isValid()) {
        db_.close();
    }
    db_ = QSqlDatabase();
    QSqlDatabase::removeDatabase(connection_);
    lock_.reset(); // the next writer may come once the file is closed
}

bool RecordDatabase::fail(const QString& what) {
    if (!failure_) {
        failure_ = what;
        news_.failure = what;
    }
    return false;
}

bool RecordDatabase::failQuery(const QSqlQuery& query) {
    const QSqlError error = query.lastError().isValid() ? query.lastError() : db_.lastError();
    const int code = error.nativeErrorCode().toInt() & 0xff;
    const QString detail = error.text();
    switch (code) {
    case ReadOnly:
        return fail(QStringLiteral("Datenbank %1 ist schreibgeschützt").arg(path_));
    case Full:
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
    return q.exec(sql) || failQuery(q);
}

bool RecordDatabase::lock() {
    // One lock for one file, however its path is written.
    const QFileInfo file(path_);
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

bool RecordDatabase::open(Mode mode, const std::vector<Migration>& migrations) {
    const QFileInfo file(path_);
    if (mode == Mode::Record && !QDir().mkpath(file.absolutePath())) {
        return fail(QStringLiteral("Ordner %1 lässt sich nicht anlegen").arg(file.absolutePath()));
    }
    // Before anything is written: a second writer must not even mark the
    // first one's running run cut off.
    if (mode == Mode::Record && !lock()) {
        return false;
    }
    if (mode == Mode::View && !file.isFile()) {
        return fail(QStringLiteral("Datei %1 gibt es nicht").arg(path_));
    }
    db_ = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection_);
    if (!db_.isValid()) {
        return fail(QStringLiteral("SQLite-Treiber von Qt fehlt (Paket libqt6sql6-sqlite)"));
    }
    db_.setDatabaseName(path_);
    // A writer of another kind (the lock keeps ours apart) makes this one
    // fail soon rather than wait.
    // A viewer opens for writing too (it never writes): a log of the
    // writer's needs a reader that can share its index. A viewer reads on a
    // thread of its own (RecordReader), never on the control's: it may wait
    // for a locked file as long as a writer does.
    db_.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=1000"));
    if (!db_.open()) {
        QSqlQuery none(db_);
        return failQuery(none);
    }
    if (mode == Mode::Record) {
        // A file that is no database, or a damaged one, is found here (on
        // the recorder's thread: it reads the whole file). A viewer finds
        // out as it reads.
        QSqlQuery check(db_);
        if (!check.exec(QStringLiteral("PRAGMA quick_check"))) {
            return failQuery(check);
        }
        if (!check.next() || check.value(0).toString() != QLatin1String("ok")) {
            return fail(QStringLiteral("Datenbank %1 ist beschädigt (%2)")
                            .arg(path_, check.value(0).toString()));
        }
    }
    // Read and let go: a statement still open holds a transaction.
    QSqlQuery version(db_);
    if (!version.exec(QStringLiteral("PRAGMA user_version")) || !version.next()) {
        return failQuery(version);
    }
    const int found = version.value(0).toInt();
    version.finish();
    const int known = static_cast<int>(migrations.size());
    if (found < 0 || found > known || (mode == Mode::View && found != known)) {
        return fail(SchemaText(path_, found, known));
    }
    if (mode == Mode::View) {
        return true;
    }
    // Committed transactions survive a killed process; a commit writes the
    // log, not the file, and does not wait for the disk.
    if (!exec(QStringLiteral("PRAGMA journal_mode=WAL")) ||
        !exec(QStringLiteral("PRAGMA synchronous=NORMAL"))) {
        return false;
    }
    return migrate(migrations) && markCutOff();
}

bool RecordDatabase::migrate(const std::vector<Migration>& migrations) {
    const int known = static_cast<int>(migrations.size());
    // Each step reads the version it starts from inside its own write
    // transaction: a file another program migrated meanwhile is taken as it
    // is now, never migrated again.
    for (;;) {
        if (!exec(QStringLiteral("BEGIN IMMEDIATE"))) {
            return false;
        }
        QSqlQuery version(db_);
        if (!version.exec(QStringLiteral("PRAGMA user_version")) || !version.next()) {
            const bool failed = failQuery(version);
            exec(QStringLiteral("ROLLBACK"));
            return failed;
        }
        const int found = version.value(0).toInt();
        version.finish();
        if (found < 0 || found > known) {
            fail(SchemaText(path_, found, known));
            exec(QStringLiteral("ROLLBACK"));
            return false;
        }
        if (found == known) {
            return exec(QStringLiteral("COMMIT"));
        }
        QSqlQuery q(db_);
        // The version is a number of ours, never a value from outside.
        if (!migrations[static_cast<std::size_t>(found)](db_) ||
            !q.exec(QStringLiteral("PRAGMA user_version = %1").arg(found + 1))) {
            const bool failed = failQuery(q);
            exec(QStringLiteral("ROLLBACK"));
            return failed;
        }
        if (!exec(QStringLiteral("COMMIT"))) {
            return false;
        }
    }
}

bool RecordDatabase::markCutOff() {
    // Also a write, so that a database that takes none says so now, not at
    // the first run.
    if (!exec(QStringLiteral("BEGIN IMMEDIATE"))) {
        return false;
    }
    QSqlQuery opened(db_);
    opened.prepare(QStringLiteral("INSERT OR REPLACE INTO meta (key, value) VALUES ('opened', ?)"));
    opened.addBindValue(QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
    if (!opened.exec()) {
        const bool failed = failQuery(opened);
        exec(QStringLiteral("ROLLBACK"));
        return failed;
    }
    QSqlQuery open(db_);
    if (!open.exec(QStringLiteral("SELECT id FROM runs WHERE ending IS NULL"))) {
        const bool failed = failQuery(open);
        exec(QStringLiteral("ROLLBACK"));
        return failed;
    }
    std::vector<qint64> ids;
    while (open.next()) {
        ids.push_back(open.value(0).toLongLong());
    }
    open.finish();
    for (const qint64 id : ids) {
        std::optional<RunData> data = run(id);
        if (!data) {
            exec(QStringLiteral("ROLLBACK"));
            return false;
        }
        RunSummary& s = data->summary;
        s.end = RunEnd::CutOff;
        s.hygiene = HygieneOf(data->samples, RunRecorder::SampleInterval, Programm::Hygieneregel());
        QSqlQuery update(db_);
        update.prepare(QStringLiteral(
            "UPDATE runs SET end_ms = ?, ending = ?, hyg_verdict = ?, hyg_max_c = ?,"
            " hyg_s_ab60 = ?, hyg_s_ab65 = ? WHERE id = ?"));
        for (const QVariant& v :
             {QVariant(s.endMs), QVariant(RunEndKey(s.end)),
              QVariant(HygieneVerdictKey(s.hygiene.verdict)), QVariant(s.hygiene.maxTemperatur),
              QVariant(s.hygiene.sekundenAb60), QVariant(s.hygiene.sekundenAb65), QVariant(id)}) {
            update.addBindValue(v);
        }
        if (!update.exec()) {
            const bool failed = failQuery(update);
            exec(QStringLiteral("ROLLBACK"));
            return failed;
        }
        news_.cutOff.push_back(s);
    }
    return exec(QStringLiteral("COMMIT"));
}

void RecordDatabase::write(RecordBatch batch) {
    if (failure_ || batch.empty()) {
        return;
    }
    if (!exec(QStringLiteral("BEGIN IMMEDIATE"))) {
        return;
    }
    if (!writeBatch(batch)) {
        QSqlQuery rollback(db_);
        rollback.exec(QStringLiteral("ROLLBACK"));
        return;
    }
    exec(QStringLiteral("COMMIT"));
}

bool RecordDatabase::writeBatch(const RecordBatch& batch) {
    if (batch.begin) {
        QSqlQuery q(db_);
        q.prepare(QStringLiteral(
            "INSERT INTO runs (programm, start_ms, start_step) VALUES (?, ?, ?)"));
        q.addBindValue(Text(batch.begin->programm));
        q.addBindValue(batch.begin->startMs);
        q.addBindValue(batch.begin->startStep);
        if (!q.exec()) {
            return failQuery(q);
        }
        openRun_ = q.lastInsertId().toLongLong();
    }
    if (openRun_ != 0 && !batch.steps.empty()) {
        QSqlQuery q(db_);
        q.prepare(QStringLiteral("INSERT INTO steps (run_id, t_ms, step) VALUES (?, ?, ?)"));
        for (const StepMark& step : batch.steps) {
            q.addBindValue(openRun_);
            q.addBindValue(step.tMs);
            q.addBindValue(step.step);
            if (!q.exec()) {
                return failQuery(q);
            }
        }
    }
    if (openRun_ != 0 && !batch.samples.empty()) {
        QSqlQuery q(db_);
        q.prepare(QStringLiteral("INSERT INTO samples (run_id, %1) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, "
                                 "?, ?, ?)")
                      .arg(SampleColumns));
        for (const RunSample& s : batch.samples) {
            for (const QVariant& v :
                 {QVariant(openRun_), QVariant(s.tMs), QVariant(s.step), QVariant(s.temperatur),
                  Optional(s.sollTemperatur), QVariant(int(s.sollErreicht)), QVariant(s.zulauf),
                  QVariant(s.fuellstand),
                  QVariant(int(s.heizung)), QVariant(int(s.zulaufVentil)),
                  QVariant(int(s.umwaelzen)), QVariant(int(s.ablauf))}) {
                q.addBindValue(v);
            }
            if (!q.exec()) {
                return failQuery(q);
            }
        }
    }
    for (const RecordBatch::Fault& fault : batch.faults) {
        QSqlQuery q(db_);
        q.prepare(QStringLiteral("INSERT INTO faults (run_id, t_ms, tips) VALUES (?, ?, ?)"));
        q.addBindValue(fault.inRun && openRun_ != 0 ? QVariant(openRun_)
                                                    : QVariant(QMetaType(QMetaType::LongLong)));
        q.addBindValue(fault.mark.tMs);
        q.addBindValue(Text(fault.mark.tips.join(u'\n')));
        if (!q.exec()) {
            return failQuery(q);
        }
    }
    if (batch.end && openRun_ != 0) {
        const RecordBatch::End& e = *batch.end;
        QSqlQuery q(db_);
        q.prepare(QStringLiteral(
            "UPDATE runs SET end_ms = ?, ending = ?, fault_tips = ?, hyg_verdict = ?,"
            " hyg_max_c = ?, hyg_s_ab60 = ?, hyg_s_ab65 = ? WHERE id = ?"));
        for (const QVariant& v :
             {QVariant(e.endMs), QVariant(RunEndKey(e.how)), Text(e.faultTips.join(u'\n')),
              QVariant(HygieneVerdictKey(e.hygiene.verdict)), QVariant(e.hygiene.maxTemperatur),
              QVariant(e.hygiene.sekundenAb60), QVariant(e.hygiene.sekundenAb65),
              QVariant(openRun_)}) {
            q.addBindValue(v);
        }
        if (!q.exec()) {
            return failQuery(q);
        }
        openRun_ = 0;
    }
    return true;
}

StoreNews RecordDatabase::takeNews() { return std::exchange(news_, {}); }

namespace {

const QString SummaryColumns = QStringLiteral(
    "id, programm, start_ms, start_step, end_ms, ending, fault_tips, hyg_verdict, hyg_max_c,"
    " hyg_s_ab60, hyg_s_ab65, (SELECT MAX(t_ms) FROM samples WHERE run_id = runs.id)");

RunSummary SummaryFrom(const QSqlQuery& q) {
    RunSummary s;
    s.id = q.value(0).toLongLong();
    s.programm = q.value(1).toString();
    s.startMs = q.value(2).toLongLong();
    s.startStep = q.value(3).toInt();
    const qint64 lastSample = q.value(11).isNull() ? s.startMs : q.value(11).toLongLong();
    s.endMs = q.value(4).isNull() ? lastSample : q.value(4).toLongLong();
    s.end = RunEndFromKey(q.value(5).toString()).value_or(RunEnd::Running);
    s.faultTips = SplitTips(q.value(6).toString());
    s.hygiene.verdict =
        HygieneVerdictFromKey(q.value(7).toString()).value_or(HygieneVerdict::NoMainWash);
    s.hygiene.maxTemperatur = q.value(8).toDouble();
    s.hygiene.sekundenAb60 = q.value(9).toDouble();
    s.hygiene.sekundenAb65 = q.value(10).toDouble();
    return s;
}

} // namespace

std::vector<RunSummary> RecordDatabase::runs() {
    std::vector<RunSummary> runs;
    if (!db_.isOpen()) {
        return runs;
    }
    QSqlQuery q(db_);
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("SELECT %1 FROM runs ORDER BY start_ms DESC, id DESC")
                    .arg(SummaryColumns))) {
        failQuery(q);
        return runs;
    }
    while (q.next()) {
        runs.push_back(SummaryFrom(q));
    }
    return runs;
}

std::optional<RunData> RecordDatabase::run(qint64 id) {
    if (!db_.isOpen()) {
        return std::nullopt;
    }
    RunData data;
    QSqlQuery q(db_);
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT %1 FROM runs WHERE id = ?").arg(SummaryColumns));
    q.addBindValue(id);
    if (!q.exec()) {
        failQuery(q);
        return std::nullopt;
    }
    if (!q.next()) {
        return std::nullopt;
    }
    data.summary = SummaryFrom(q);

    QSqlQuery steps(db_);
    steps.setForwardOnly(true);
    steps.prepare(QStringLiteral("SELECT t_ms, step FROM steps WHERE run_id = ? ORDER BY t_ms, rowid"));
    steps.addBindValue(id);
    QSqlQuery samples(db_);
    samples.setForwardOnly(true);
    samples.prepare(QStringLiteral("SELECT %1 FROM samples WHERE run_id = ? ORDER BY t_ms, rowid")
                        .arg(SampleColumns));
    samples.addBindValue(id);
    QSqlQuery faults(db_);
    faults.setForwardOnly(true);
    faults.prepare(QStringLiteral("SELECT t_ms, tips FROM faults WHERE run_id = ? ORDER BY t_ms, id"));
    faults.addBindValue(id);
    for (QSqlQuery* each : {&steps, &samples, &faults}) {
        if (!each->exec()) {
            failQuery(*each);
            return std::nullopt;
        }
    }
    while (steps.next()) {
        data.steps.push_back({steps.value(0).toLongLong(), steps.value(1).toInt()});
    }
    while (samples.next()) {
        data.samples.push_back(SampleFrom(samples, 0));
    }
    while (faults.next()) {
        data.faults.push_back({faults.value(0).toLongLong(), SplitTips(faults.value(1).toString())});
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
    if (!q.exec(QStringLiteral("SELECT t_ms, tips FROM faults WHERE run_id IS NULL ORDER BY t_ms"))) {
        failQuery(q);
        return faults;
    }
    while (q.next()) {
        faults.push_back({q.value(0).toLongLong(), SplitTips(q.value(1).toString())});
    }
    return faults;
}

} // namespace brovik::server
