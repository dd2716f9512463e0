#include "server/adapters/RecordDatabase.h"

#include "server/core/RunRecorder.h"
#include "server/core/RunSeal.h"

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

// Version 2: a fuller record of each run (versions, water, heat, the
// hygiene figures and their targets), its events, and the chain of seals.
const char* const SchemaV2[] = {
    "ALTER TABLE runs ADD COLUMN programm_version TEXT",
    "ALTER TABLE runs ADD COLUMN software_version TEXT",
    "ALTER TABLE runs ADD COLUMN a0 REAL",
    "ALTER TABLE runs ADD COLUMN hue REAL",
    "ALTER TABLE runs ADD COLUMN halt_s REAL",
    "ALTER TABLE runs ADD COLUMN halt_min_c REAL",
    "ALTER TABLE runs ADD COLUMN halt_max_c REAL",
    "ALTER TABLE runs ADD COLUMN ziel_a0 REAL",
    "ALTER TABLE runs ADD COLUMN ziel_hue REAL",
    "ALTER TABLE runs ADD COLUMN ziel_soll_c REAL",
    "ALTER TABLE runs ADD COLUMN ziel_halt_s REAL",
    "ALTER TABLE runs ADD COLUMN wasser_l REAL",
    "ALTER TABLE runs ADD COLUMN heizung_s REAL",
    "ALTER TABLE runs ADD COLUMN heizleistung_w REAL",
    "ALTER TABLE runs ADD COLUMN energie_wh REAL",
    "ALTER TABLE runs ADD COLUMN proben_sha TEXT",
    "ALTER TABLE runs ADD COLUMN proben_minuten INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE runs ADD COLUMN prev_hash TEXT",
    "ALTER TABLE runs ADD COLUMN hash TEXT",
    "CREATE TABLE events (run_id INTEGER NOT NULL REFERENCES runs(id), t_ms INTEGER NOT NULL,"
    " art TEXT NOT NULL, text TEXT NOT NULL)",
    "CREATE INDEX events_by_run ON events (run_id, t_ms)",
    "CREATE INDEX runs_by_start ON runs (start_ms)",
};

// Version 3: whether the broker has acknowledged a run (published over
// MQTT). Not part of the run's seal: sending a run changes nothing of it.
const char* const SchemaV3[] = {
    "ALTER TABLE runs ADD COLUMN mqtt_sent INTEGER NOT NULL DEFAULT 0",
    "CREATE INDEX runs_unsent ON runs (id) WHERE mqtt_sent = 0",
};

// Version 4: the record's identity (meta record_id), seals that also cover
// it and the samples as thinning keeps them, the checkpoints that removals
// leave in the chain, and which runs the fleet has confirmed (like
// mqtt_sent, delivery bookkeeping outside the seal). A chain that began
// after a removal of an older version keeps its start as it was
// (kette_anfang_alt): no checkpoint tells of that removal.
const char* const SchemaV4[] = {
    "ALTER TABLE runs ADD COLUMN siegel_version INTEGER NOT NULL DEFAULT 1",
    "ALTER TABLE runs ADD COLUMN proben_minuten_sha TEXT",
    "ALTER TABLE runs ADD COLUMN fleet_confirmed INTEGER NOT NULL DEFAULT 0",
    "UPDATE runs SET fleet_confirmed = mqtt_sent",
    "CREATE INDEX runs_unconfirmed ON runs (id) WHERE fleet_confirmed = 0",
    "CREATE TABLE checkpoints (seq INTEGER PRIMARY KEY, after_run INTEGER NOT NULL,"
    " removed INTEGER NOT NULL, through_run INTEGER NOT NULL, through_seal TEXT NOT NULL,"
    " prev_hash TEXT NOT NULL, hash TEXT NOT NULL)",
    "INSERT OR REPLACE INTO meta (key, value) SELECT 'kette_anfang_alt', value FROM meta"
    " WHERE key = 'kette_anfang' AND value <> ''",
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

// The columns of a summary in a file of version 2 and 3 (while it is
// migrated), and of the current one.
const QString SummaryColumnsV2 = QStringLiteral(
    "id, programm, start_ms, start_step, end_ms, ending, fault_tips, hyg_verdict, hyg_max_c,"
    " hyg_s_ab60, hyg_s_ab65, (SELECT MAX(t_ms) FROM samples WHERE run_id = runs.id),"
    " programm_version, software_version, a0, hue, halt_s, halt_min_c, halt_max_c, ziel_a0,"
    " ziel_hue, ziel_soll_c, ziel_halt_s, wasser_l, heizung_s, heizleistung_w, energie_wh,"
    " proben_sha, hash, proben_minuten, prev_hash");
const QString SummaryColumns =
    SummaryColumnsV2 + QStringLiteral(", siegel_version, proben_minuten_sha,"
                                      " (SELECT value FROM meta WHERE key = 'record_id')");

std::optional<double> OptionalFrom(const QVariant& value) {
    return value.isNull() ? std::nullopt : std::optional<double>(value.toDouble());
}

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
    Hygiene& h = s.hygiene;
    h.verdict = HygieneVerdictFromKey(q.value(7).toString()).value_or(HygieneVerdict::NoMainWash);
    h.maxTemperatur = q.value(8).toDouble();
    h.sekundenAb60 = q.value(9).toDouble();
    h.sekundenAb65 = q.value(10).toDouble();
    s.programmVersion = q.value(12).toString();
    s.softwareVersion = q.value(13).toString();
    h.a0 = q.value(14).toDouble();
    h.hue = q.value(15).toDouble();
    h.haltSekunden = q.value(16).toDouble();
    h.haltMin = OptionalFrom(q.value(17));
    h.haltMax = OptionalFrom(q.value(18));
    if (!q.value(19).isNull()) { // else still running: its targets come with its end
        s.ziele = {q.value(19).toDouble(), q.value(20).toDouble(), q.value(21).toDouble(),
                   q.value(22).toDouble()};
    }
    s.verbrauch = {q.value(23).toDouble(), q.value(24).toDouble(), q.value(25).toDouble(),
                   q.value(26).toDouble()};
    s.probenHash = q.value(27).toString();
    s.hash = q.value(28).toString();
    s.probenAusgeduennt = q.value(29).toInt() != 0;
    s.prevHash = q.value(30).toString();
    if (q.record().count() > 31) {
        s.siegelVersion = q.value(31).toInt();
        s.probenMinutenHash = q.value(32).toString();
        s.recordId = q.value(33).toString();
    } else {
        s.siegelVersion = 1;
    }
    return s;
}

// One run with everything it has; nullopt when it is not there (error
// untouched) or cannot be read (error set).
std::optional<RunData> ReadRun(QSqlDatabase& db, qint64 id, QSqlError& error,
                               bool beforeV4 = false) {
    QSqlQuery q(db);
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT %1 FROM runs WHERE id = ?")
                  .arg(beforeV4 ? SummaryColumnsV2 : SummaryColumns));
    q.addBindValue(id);
    if (!q.exec()) {
        error = q.lastError();
        return std::nullopt;
    }
    if (!q.next()) {
        return std::nullopt;
    }
    RunData data;
    data.summary = SummaryFrom(q);
    const auto read = [&](const QString& sql, const auto& each) {
        QSqlQuery r(db);
        r.setForwardOnly(true);
        r.prepare(sql);
        r.addBindValue(id);
        if (!r.exec()) {
            error = r.lastError();
            return false;
        }
        while (r.next()) {
            each(r);
        }
        return true;
    };
    const bool ok =
        read(QStringLiteral("SELECT t_ms, step FROM steps WHERE run_id = ? ORDER BY t_ms, rowid"),
             [&](const QSqlQuery& r) {
                 data.steps.push_back({r.value(0).toLongLong(), r.value(1).toInt()});
             }) &&
        read(QStringLiteral("SELECT %1 FROM samples WHERE run_id = ? ORDER BY t_ms, rowid")
                 .arg(SampleColumns),
             [&](const QSqlQuery& r) { data.samples.push_back(SampleFrom(r, 0)); }) &&
        read(QStringLiteral("SELECT t_ms, tips FROM faults WHERE run_id = ? ORDER BY t_ms, id"),
             [&](const QSqlQuery& r) {
                 data.faults.push_back({r.value(0).toLongLong(), SplitTips(r.value(1).toString())});
             }) &&
        read(QStringLiteral(
                 "SELECT t_ms, art, text FROM events WHERE run_id = ? ORDER BY t_ms, rowid"),
             [&](const QSqlQuery& r) {
                 data.events.push_back(
                     {r.value(0).toLongLong(),
                      RunEventFromKey(r.value(1).toString()).value_or(RunEvent::Art::Bedienung),
                      r.value(2).toString()});
             });
    return ok ? std::optional<RunData>(std::move(data)) : std::nullopt;
}

bool Failed(const QSqlQuery& q, QSqlError& error) {
    error = q.lastError();
    return false;
}

// Writes how a run ended with its figures.
bool StoreEnd(QSqlDatabase& db, qint64 id, const RunSummary& s, QSqlError& error) {
    QSqlQuery q(db);
    q.prepare(QStringLiteral(
        "UPDATE runs SET end_ms = ?, ending = ?, fault_tips = ?, hyg_verdict = ?, hyg_max_c = ?,"
        " hyg_s_ab60 = ?, hyg_s_ab65 = ?, a0 = ?, hue = ?, halt_s = ?, halt_min_c = ?,"
        " halt_max_c = ?, ziel_a0 = ?, ziel_hue = ?, ziel_soll_c = ?, ziel_halt_s = ?,"
        " wasser_l = ?, heizung_s = ?, heizleistung_w = ?, energie_wh = ? WHERE id = ?"));
    const Hygiene& h = s.hygiene;
    for (const QVariant& v :
         {QVariant(s.endMs), QVariant(RunEndKey(s.end)), Text(s.faultTips.join(u'\n')),
          QVariant(HygieneVerdictKey(h.verdict)), QVariant(h.maxTemperatur),
          QVariant(h.sekundenAb60), QVariant(h.sekundenAb65), QVariant(h.a0), QVariant(h.hue),
          QVariant(h.haltSekunden), Optional(h.haltMin), Optional(h.haltMax),
          QVariant(s.ziele.a0), QVariant(s.ziele.hue), QVariant(s.ziele.sollwert),
          QVariant(s.ziele.haltezeitS), QVariant(s.verbrauch.wasserL),
          QVariant(s.verbrauch.heizungS), QVariant(s.verbrauch.heizleistungW),
          QVariant(s.verbrauch.energieWh), QVariant(id)}) {
        q.addBindValue(v);
    }
    return q.exec() || Failed(q, error);
}

std::optional<QString> Meta(QSqlDatabase& db, const char* key, QSqlError& error) {
    QSqlQuery q(db);
    q.prepare(QStringLiteral("SELECT value FROM meta WHERE key = ?"));
    q.addBindValue(QString::fromLatin1(key));
    if (!q.exec()) {
        Failed(q, error);
        return std::nullopt;
    }
    return q.next() ? q.value(0).toString() : QString(QLatin1String(""));
}

bool SetMeta(QSqlDatabase& db, const char* key, const QString& value, QSqlError& error) {
    QSqlQuery q(db);
    q.prepare(QStringLiteral("INSERT OR REPLACE INTO meta (key, value) VALUES (?, ?)"));
    q.addBindValue(QString::fromLatin1(key));
    q.addBindValue(Text(value));
    return q.exec() || Failed(q, error);
}

// Seals an ended run as the chain's newest: the hash of its samples (and
// of those thinning will keep), the seal before it, its own seal; the
// chain's end moves to it. A file still being migrated to version 2 gets
// seals of the first version.
bool SealRun(QSqlDatabase& db, qint64 id, QSqlError& error, bool beforeV4 = false) {
    std::optional<RunData> data = ReadRun(db, id, error, beforeV4);
    const std::optional<QString> previous = Meta(db, "kette_ende", error);
    const std::optional<QString> recordId =
        beforeV4 ? std::optional<QString>(QString()) : Meta(db, "record_id", error);
    if (!data || !previous || !recordId) {
        return false;
    }
    RunSummary& s = data->summary;
    s.probenHash = ProbenHash(data->samples);
    s.siegelVersion = beforeV4 ? 1 : 2;
    s.recordId = *recordId;
    s.probenMinutenHash = beforeV4 ? QString() : ProbenHash(MinutenProben(data->samples));
    const QString seal = RunSiegel(*previous, *data);
    QSqlQuery q(db);
    if (beforeV4) {
        q.prepare(
            QStringLiteral("UPDATE runs SET proben_sha = ?, prev_hash = ?, hash = ? WHERE id = ?"));
    } else {
        q.prepare(QStringLiteral("UPDATE runs SET proben_sha = ?, prev_hash = ?, hash = ?,"
                                 " siegel_version = 2, proben_minuten_sha = ? WHERE id = ?"));
    }
    q.addBindValue(s.probenHash);
    q.addBindValue(Text(*previous));
    q.addBindValue(seal);
    if (!beforeV4) {
        q.addBindValue(s.probenMinutenHash);
    }
    q.addBindValue(id);
    return (q.exec() || Failed(q, error)) && SetMeta(db, "kette_ende", seal, error);
}

std::vector<qint64> Ids(QSqlDatabase& db, const QString& sql, const QVariantList& binds,
                        QSqlError& error, bool& ok) {
    std::vector<qint64> ids;
    QSqlQuery q(db);
    q.setForwardOnly(true);
    q.prepare(sql);
    for (const QVariant& v : binds) {
        q.addBindValue(v);
    }
    ok = q.exec() || Failed(q, error);
    while (ok && q.next()) {
        ids.push_back(q.value(0).toLongLong());
    }
    return ids;
}

// Version 1 to 2: the new columns and table; every run that has ended gets
// the figures of its samples (the targets and heater power of the
// defaults; program and software unknown) and its seal, oldest first.
bool MigrateToV2(QSqlDatabase& db) {
    for (const char* sql : SchemaV2) {
        QSqlQuery q(db);
        if (!q.exec(QString::fromLatin1(sql))) {
            return false;
        }
    }
    QSqlError error;
    bool ok = false;
    const std::vector<qint64> ended =
        Ids(db, QStringLiteral("SELECT id FROM runs WHERE ending IS NOT NULL ORDER BY id"), {},
            error, ok);
    if (!ok) {
        return false;
    }
    const RecordSettings defaults;
    for (const qint64 id : ended) {
        std::optional<RunData> data = ReadRun(db, id, error, true);
        if (!data) {
            return false;
        }
        RunSummary& s = data->summary;
        s.hygiene = HygieneOf(data->samples, RunRecorder::SampleInterval, Programm::Hygieneregel());
        s.ziele = ZieleOf(defaults, Programm::Hygieneregel());
        s.verbrauch = VerbrauchOf(data->samples, RunRecorder::SampleInterval, defaults.heizleistungW);
        if (!StoreEnd(db, id, s, error) || !SealRun(db, id, error, true)) {
            return false;
        }
    }
    return true;
}

// Version 3 to 4: the new columns and table, and the record's identity.
bool MigrateToV4(QSqlDatabase& db) {
    for (const char* sql : SchemaV4) {
        QSqlQuery q(db);
        if (!q.exec(QString::fromLatin1(sql))) {
            return false;
        }
    }
    const QByteArray id = QByteArray::number(QRandomGenerator::system()->generate64(), 16)
                              .rightJustified(16, '0') +
                          QByteArray::number(QRandomGenerator::system()->generate64(), 16)
                              .rightJustified(16, '0');
    QSqlError error;
    return SetMeta(db, "record_id", QString::fromLatin1(id), error);
}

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
        // 1 → 2: the fuller record and its seals.
        MigrateToV2,
        // 2 → 3: which runs the broker has.
        [](QSqlDatabase& db) {
            for (const char* sql : SchemaV3) {
                QSqlQuery q(db);
                if (!q.exec(QString::fromLatin1(sql))) {
                    return false;
                }
            }
            return true;
        },
        // 3 → 4: the record's identity, fuller seals, checkpoints.
        MigrateToV4,
    };
    return migrations;
}

QString RecordDatabase::DefaultPath() {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
           QStringLiteral("/runs.sqlite");
}

RecordDatabase::RecordDatabase(const QString& path, Mode mode,
                               const std::vector<Migration>& migrations,
                               const RecordSettings& settings)
    : path_(path), settings_(settings) {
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
    return failError(query.lastError().isValid() ? query.lastError() : db_.lastError());
}

bool RecordDatabase::failError(const QSqlError& error) {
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
        schema_ = found;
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
            schema_ = known;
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
        QSqlError error;
        std::optional<RunData> data = ReadRun(db_, id, error, schema_ < 4);
        RunSummary* s = data ? &data->summary : nullptr;
        if (s) {
            s->end = RunEnd::CutOff;
            s->hygiene =
                HygieneOf(data->samples, RunRecorder::SampleInterval, Programm::Hygieneregel());
            s->ziele = ZieleOf(settings_, Programm::Hygieneregel());
            s->verbrauch =
                VerbrauchOf(data->samples, RunRecorder::SampleInterval, settings_.heizleistungW);
        }
        if (!s || !StoreEnd(db_, id, *s, error) || !SealRun(db_, id, error, schema_ < 4)) {
            if (!error.isValid()) {
                error = db_.lastError();
            }
            const bool failed = failError(error);
            exec(QStringLiteral("ROLLBACK"));
            return failed;
        }
        // As the record now has it: with its seal.
        const std::optional<RunData> sealed = ReadRun(db_, id, error, schema_ < 4);
        news_.cutOff.push_back(sealed ? sealed->summary : *s);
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
    if (exec(QStringLiteral("COMMIT")) && batch.end) {
        prune(batch.end->endMs);
    }
}

bool RecordDatabase::writeBatch(const RecordBatch& batch) {
    if (batch.begin) {
        QSqlQuery q(db_);
        q.prepare(QStringLiteral("INSERT INTO runs (programm, start_ms, start_step,"
                                 " programm_version, software_version) VALUES (?, ?, ?, ?, ?)"));
        q.addBindValue(Text(batch.begin->programm));
        q.addBindValue(batch.begin->startMs);
        q.addBindValue(batch.begin->startStep);
        q.addBindValue(Text(batch.begin->programmVersion));
        q.addBindValue(Text(batch.begin->softwareVersion));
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
    if (openRun_ != 0 && !batch.events.empty()) {
        QSqlQuery q(db_);
        q.prepare(QStringLiteral("INSERT INTO events (run_id, t_ms, art, text) VALUES (?, ?, ?, ?)"));
        for (const RunEvent& e : batch.events) {
            q.addBindValue(openRun_);
            q.addBindValue(e.tMs);
            q.addBindValue(RunEventKey(e.art));
            q.addBindValue(Text(e.text));
            if (!q.exec()) {
                return failQuery(q);
            }
        }
    }
    if (batch.end && openRun_ != 0) {
        const RecordBatch::End& e = *batch.end;
        RunSummary s;
        s.endMs = e.endMs;
        s.end = e.how;
        s.faultTips = e.faultTips;
        s.hygiene = e.hygiene;
        s.ziele = e.ziele;
        s.verbrauch = e.verbrauch;
        QSqlError error;
        if (!StoreEnd(db_, openRun_, s, error) || !SealRun(db_, openRun_, error, schema_ < 4)) {
            return failError(error.isValid() ? error : db_.lastError());
        }
        openRun_ = 0;
    }
    return true;
}

namespace {

// to - from, saturated: times from a file may be any 64-bit number.
qint64 Difference(qint64 from, qint64 to) {
    qint64 d = 0;
    if (__builtin_sub_overflow(to, from, &d)) {
        return to > from ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    }
    return d;
}

qint64 Sum(qint64 a, qint64 b) {
    qint64 s = 0;
    if (__builtin_add_overflow(a, b, &s)) {
        return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    }
    return s;
}

} // namespace

std::vector<qint64> RecordDatabase::Ages(const std::vector<qint64>& startsMs, qint64 nowMs,
                                         qint64 maxStepMs) {
    // Each run's time as the runs agree on it: the time before it, plus the
    // step to its start, a step back counting as nothing and one ahead as
    // at most maxStepMs.
    std::vector<qint64> agreed(startsMs.size(), 0);
    for (std::size_t i = 0; i < startsMs.size(); ++i) {
        agreed[i] = i == 0 ? startsMs[0]
                           : Sum(agreed[i - 1],
                                 std::clamp<qint64>(Difference(agreed[i - 1], startsMs[i]), 0,
                                                    maxStepMs));
    }
    // Now: the newest run's own length (one clock, if not a right one) on top.
    const qint64 now =
        startsMs.empty()
            ? nowMs
            : Sum(agreed.back(),
                  std::clamp<qint64>(Difference(startsMs.back(), nowMs), 0, maxStepMs));
    std::vector<qint64> ages(startsMs.size(), 0);
    for (std::size_t i = 0; i < startsMs.size(); ++i) {
        ages[i] = Difference(agreed[i], now);
    }
    return ages;
}

qint64 RecordDatabase::MaxStepMs(const RecordSettings& settings) {
    constexpr qint64 Day = 24LL * 3600 * 1000;
    return std::min<qint64>(MaxStepDays * Day, qint64(settings.aufbewahrenTage) * Day / 2);
}

bool RecordDatabase::prune(qint64 nowMs) {
    constexpr qint64 Day = 24LL * 3600 * 1000;
    if (schema_ < 4) {
        return true; // a file of an older version (only tests write one): nothing removed
    }
    if (!exec(QStringLiteral("BEGIN IMMEDIATE"))) {
        return false;
    }
    QSqlError error;
    bool ok = true;
    struct Row {
        qint64 id;
        qint64 startMs;
        bool ended;
        bool thinned;
        QString seal;
    };
    std::vector<Row> rows;
    {
        QSqlQuery q(db_);
        q.setForwardOnly(true);
        ok = q.exec(QStringLiteral("SELECT id, start_ms, ending IS NOT NULL, proben_minuten, hash"
                                   " FROM runs ORDER BY id")) ||
             Failed(q, error);
        while (ok && q.next()) {
            rows.push_back({q.value(0).toLongLong(), q.value(1).toLongLong(), q.value(2).toBool(),
                            q.value(3).toInt() != 0, q.value(4).toString()});
        }
    }
    std::vector<qint64> starts;
    for (const Row& row : rows) {
        starts.push_back(row.startMs);
    }
    const qint64 maxStep = MaxStepMs(settings_);
    const std::vector<qint64> ages = Ages(starts, nowMs, maxStep);
    // A step of the clock the ages do not count in full: told once, when the
    // run after it (or the newest run itself) has just ended.
    if (!rows.empty()) {
        const Row& newest = rows.back();
        const qint64 into =
            rows.size() > 1 ? Difference(rows[rows.size() - 2].startMs, newest.startMs) : 0;
        const qint64 during = Difference(newest.startMs, nowMs);
        const qint64 jump = std::min(into, during) < 0 ? std::min(into, during)
                                                       : std::max(into, during);
        if (jump < 0) {
            news_.notices << QStringLiteral(
                                 "Aufzeichnung: die Uhr ging um %1 zurück (bei Lauf %2); die "
                                 "Aufbewahrung zählt diese Zeit nicht")
                                 .arg(DurationText(Difference(jump, 0)))
                                 .arg(newest.id);
        } else if (jump > maxStep) {
            news_.notices << QStringLiteral(
                                 "Aufzeichnung: die Uhr sprang um %1 vor (bei Lauf %2); die "
                                 "Aufbewahrung zählt davon höchstens %3 Tage")
                                 .arg(DurationText(jump))
                                 .arg(newest.id)
                                 .arg(maxStep / Day);
        }
    }
    // Samples past their time: the first of each minute stays, by the rule
    // the seal knows (MinutenBehalten).
    for (std::size_t i = 0; ok && i < rows.size(); ++i) {
        const Row& row = rows[i];
        if (!row.ended || row.thinned || ages[i] <= qint64(settings_.sekundenTage) * Day) {
            continue;
        }
        std::vector<qint64> rowids;
        std::vector<qint64> times;
        QSqlQuery q(db_);
        q.setForwardOnly(true);
        q.prepare(QStringLiteral(
            "SELECT rowid, t_ms FROM samples WHERE run_id = ? ORDER BY t_ms, rowid"));
        q.addBindValue(row.id);
        ok = q.exec() || Failed(q, error);
        while (ok && q.next()) {
            rowids.push_back(q.value(0).toLongLong());
            times.push_back(q.value(1).toLongLong());
        }
        const std::vector<bool> keep = MinutenBehalten(times);
        QSqlQuery remove(db_);
        remove.prepare(QStringLiteral("DELETE FROM samples WHERE rowid = ?"));
        for (std::size_t k = 0; ok && k < rowids.size(); ++k) {
            if (!keep[k]) {
                remove.addBindValue(rowids[k]);
                ok = remove.exec() || Failed(remove, error);
            }
        }
        QSqlQuery mark(db_);
        mark.prepare(QStringLiteral("UPDATE runs SET proben_minuten = 1 WHERE id = ?"));
        mark.addBindValue(row.id);
        ok = ok && (mark.exec() || Failed(mark, error));
    }
    // Runs past their time, oldest first, up to the first that is kept; the
    // newest never. The chain then begins at the seal of the last one
    // removed, and a checkpoint after the newest run says so.
    std::size_t removed = 0;
    while (removed + 1 < rows.size() && rows[removed].ended && !rows[removed].seal.isEmpty() &&
           ages[removed] > qint64(settings_.aufbewahrenTage) * Day) {
        ++removed;
    }
    if (ok && removed > 0) {
        const Row& through = rows[removed - 1];
        ChainCheckpoint cp;
        cp.afterRun = rows.back().id;
        cp.throughRun = through.id;
        cp.throughSeal = through.seal;
        const std::optional<QString> end = Meta(db_, "kette_ende", error);
        QSqlQuery total(db_);
        ok = end && (total.exec(QStringLiteral("SELECT MAX(removed) FROM checkpoints")) ||
                     Failed(total, error));
        cp.removed = qint64(removed) + (ok && total.next() ? total.value(0).toLongLong() : 0);
        total.finish();
        cp.prevHash = end.value_or(QString());
        cp.hash = CheckpointSiegel(cp.prevHash, cp);
        // The chain now begins after the last entry removed: the run, or a
        // checkpoint right after it (which stays, so that the start can be
        // checked).
        QString anchor = cp.throughSeal;
        QSqlQuery after(db_);
        after.prepare(QStringLiteral("SELECT hash FROM checkpoints WHERE after_run = ?"
                                     " ORDER BY seq DESC LIMIT 1"));
        after.addBindValue(cp.throughRun);
        ok = ok && (after.exec() || Failed(after, error));
        if (ok && after.next()) {
            anchor = after.value(0).toString();
        }
        after.finish();
        QSqlQuery insert(db_);
        insert.prepare(QStringLiteral(
            "INSERT INTO checkpoints (after_run, removed, through_run, through_seal, prev_hash,"
            " hash) VALUES (?, ?, ?, ?, ?, ?)"));
        for (const QVariant& v : {QVariant(cp.afterRun), QVariant(cp.removed),
                                  QVariant(cp.throughRun), Text(cp.throughSeal),
                                  Text(cp.prevHash), Text(cp.hash)}) {
            insert.addBindValue(v);
        }
        ok = ok && (insert.exec() || Failed(insert, error)) &&
             SetMeta(db_, "kette_anfang", anchor, error) &&
             SetMeta(db_, "kette_ende", cp.hash, error);
        // Checkpoints inside what is removed now: the new one counts them.
        QSqlQuery older(db_);
        older.prepare(QStringLiteral("DELETE FROM checkpoints WHERE after_run < ?"));
        older.addBindValue(cp.throughRun);
        ok = ok && (older.exec() || Failed(older, error));
        for (const char* table : {"samples", "steps", "faults", "events"}) {
            QSqlQuery q(db_);
            q.prepare(QStringLiteral("DELETE FROM %1 WHERE run_id <= ?").arg(QLatin1String(table)));
            q.addBindValue(cp.throughRun);
            ok = ok && (q.exec() || Failed(q, error));
        }
        QSqlQuery runs(db_);
        runs.prepare(QStringLiteral("DELETE FROM runs WHERE id <= ?"));
        runs.addBindValue(cp.throughRun);
        ok = ok && (runs.exec() || Failed(runs, error));
    }
    // Faults outside runs: past their time by the clock and older than the
    // oldest run kept, so that a clock gone wrong removes none of them.
    if (ok && !rows.empty()) {
        const qint64 keepFrom = std::min(Sum(nowMs, -qint64(settings_.aufbewahrenTage) * Day),
                                         rows[removed].startMs);
        QSqlQuery outside(db_);
        outside.prepare(QStringLiteral("DELETE FROM faults WHERE run_id IS NULL AND t_ms < ?"));
        outside.addBindValue(keepFrom);
        ok = outside.exec() || Failed(outside, error);
    }
    if (!ok) {
        failError(error.isValid() ? error : db_.lastError());
        exec(QStringLiteral("ROLLBACK"));
        return false;
    }
    return exec(QStringLiteral("COMMIT"));
}

StoreNews RecordDatabase::takeNews() { return std::exchange(news_, {}); }

std::vector<RunSummary> RecordDatabase::runs() {
    std::vector<RunSummary> runs;
    if (!db_.isOpen()) {
        return runs;
    }
    QSqlQuery q(db_);
    q.setForwardOnly(true);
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
    q.addBindValue(limit);
    if (!q.exec()) {
        failQuery(q);
        return runs;
    }
    while (q.next()) {
        runs.push_back({SummaryFrom(q), std::nullopt});
    }
    q.finish();
    bool ok = true;
    const std::vector<ChainCheckpoint> checkpoints = readCheckpoints(ok);
    for (OutgoingRun& run : runs) {
        for (const ChainCheckpoint& cp : checkpoints) {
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
    return q.numRowsAffected() > 0;
}

QString RecordDatabase::recordId() {
    QSqlError error;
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
    if (!q.exec(QStringLiteral("SELECT t_ms, tips FROM faults WHERE run_id IS NULL ORDER BY t_ms"))) {
        failQuery(q);
        return faults;
    }
    while (q.next()) {
        faults.push_back({q.value(0).toLongLong(), SplitTips(q.value(1).toString())});
    }
    return faults;
}

std::optional<RecordDatabase::ChainCheck> RecordDatabase::verifyChain() {
    if (!db_.isOpen()) {
        return std::nullopt;
    }
    QSqlError error;
    const std::optional<QString> anchor = Meta(db_, "kette_anfang", error);
    const std::optional<QString> end = Meta(db_, "kette_ende", error);
    const std::optional<QString> oldAnchor = Meta(db_, "kette_anfang_alt", error);
    bool readable = true;
    const std::vector<ChainCheckpoint> checkpoints = readCheckpoints(readable);
    if (!readable) {
        return std::nullopt;
    }
    QSqlQuery q(db_);
    q.setForwardOnly(true);
    if (!anchor || !end ||
        !q.exec(QStringLiteral("SELECT id, prev_hash, hash, ending FROM runs ORDER BY id"))) {
        failError(error.isValid() ? error : q.lastError());
        return std::nullopt;
    }
    struct Row {
        qint64 id;
        QString previous;
        QString seal;
        bool ended;
    };
    std::vector<Row> rows;
    while (q.next()) {
        rows.push_back({q.value(0).toLongLong(), q.value(1).toString(), q.value(2).toString(),
                        !q.value(3).isNull()});
    }
    q.finish();
    ChainCheck check;
    QString before = *anchor;
    const auto broken = [&](const RunData& run, const QString& why) {
        check.brokenRun = run.summary.id;
        check.brokenStartMs = run.summary.startMs;
        check.why = why;
        return check;
    };
    // The chain begins where the newest removal left it, or at the start of
    // the record (or where a removal of an older version left it).
    // The newest removal's checkpoint: the last in the chain (one after a
    // run that is not there is in no chain).
    const ChainCheckpoint* newest = nullptr;
    for (const ChainCheckpoint& cp : checkpoints) {
        if (!rows.empty() && cp.afterRun <= rows.back().id) {
            newest = &cp;
        }
    }
    bool anchorKnown = newest ? *anchor == newest->throughSeal
                              : anchor->isEmpty() || *anchor == *oldAnchor;
    for (const ChainCheckpoint& cp : checkpoints) {
        // A checkpoint right after the last run removed: the chain begins
        // with it, and it builds on that run's seal.
        if (newest && cp.afterRun == newest->throughRun && *anchor == cp.hash &&
            cp.prevHash == newest->throughSeal && CheckpointSiegel(cp.prevHash, cp) == cp.hash) {
            anchorKnown = true;
        }
    }
    auto checkpoint = checkpoints.begin();
    for (const Row& row : rows) {
        std::optional<RunData> run = ReadRun(db_, row.id, error, schema_ < 4);
        if (!run) {
            failError(error.isValid() ? error : db_.lastError());
            return std::nullopt;
        }
        if (!anchorKnown) {
            return broken(*run, QStringLiteral("Läufe am Anfang entfernt, ohne dass ein Vermerk "
                                               "der Aufbewahrung davon sagt"));
        }
        if (!row.ended && row.seal.isEmpty()) {
            continue; // still running: sealed when it ends
        }
        if (row.seal.isEmpty()) {
            return broken(*run, QStringLiteral("nicht versiegelt"));
        }
        if (row.previous != before) {
            return broken(*run, QStringLiteral("Vorgänger fehlt oder ist ein anderer"));
        }
        const RunSummary& s = run->summary;
        const QString probenHash = ProbenHash(run->samples);
        if (!s.probenAusgeduennt ? probenHash != s.probenHash
                                 : s.siegelVersion >= 2 && probenHash != s.probenMinutenHash) {
            return broken(*run, QStringLiteral("Messwerte geändert"));
        }
        if (RunSiegel(row.previous, *run) != row.seal) {
            return broken(*run, QStringLiteral("Inhalt geändert"));
        }
        before = row.seal;
        ++check.sealed;
        // A removal's checkpoint right after this run.
        while (checkpoint != checkpoints.end() && checkpoint->afterRun < row.id) {
            ++checkpoint; // inside what was removed: the newer one counts it
        }
        if (checkpoint != checkpoints.end() && checkpoint->afterRun == row.id) {
            if (checkpoint->prevHash != before ||
                CheckpointSiegel(checkpoint->prevHash, *checkpoint) != checkpoint->hash) {
                return broken(*run, QStringLiteral("Vermerk der Aufbewahrung danach geändert"));
            }
            before = checkpoint->hash;
            ++checkpoint;
        }
    }
    if (!anchorKnown) {
        check.why = QStringLiteral("Läufe am Anfang entfernt, ohne dass ein Vermerk der "
                                   "Aufbewahrung davon sagt");
        return check;
    }
    check.lastSeal = before;
    if (before != *end) {
        check.why = QStringLiteral("die neuesten Läufe fehlen (das Ende der Kette ist ein anderes)");
        return check;
    }
    check.intact = true;
    return check;
}

} // namespace brovik::server
