#include "record/adapters/RecordDatabase.h"

#include "record/adapters/RecordRows.h"
#include "record/core/RunRecorder.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSqlRecord>

// The record's schema, its migrations from every older version, how a file
// is opened (folder, lock, version, journal), and the runs a killed server
// left open, marked cut off.

namespace brovik::record {

namespace {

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

QString SchemaText(const QString& path, int found, int known) {
    return QStringLiteral("Datenbank %1 hat Schema %2, dieses Programm kennt Schema %3")
        .arg(path)
        .arg(found)
        .arg(known);
}

// Version 1 to 2: the new columns and table; every run that has ended gets
// the figures of its samples (the targets and heater power of the
// defaults; program and software unknown) and its seal, oldest first.
bool MigrateToV2(QSqlDatabase& db, const RecordSettings& settings) {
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
    RecordSettings defaults;
    defaults.rule = settings.rule;
    for (const qint64 id : ended) {
        std::optional<RunData> data = ReadRun(db, id, error, true);
        if (!data) {
            return false;
        }
        RunSummary& s = data->summary;
        s.hygiene = HygieneOf(data->samples, RunRecorder::SampleInterval, defaults.rule);
        s.targets = TargetsOf(defaults, defaults.rule);
        s.consumption =
            ConsumptionOf(data->samples, RunRecorder::SampleInterval, defaults.heaterPowerW);
        if (!StoreEnd(db, id, s, error) || !SealRun(db, id, error, true)) {
            return false;
        }
    }
    return true;
}

// Version 3 to 4: the new columns and table, and the record's identity.
bool MigrateToV4(QSqlDatabase& db, const RecordSettings&) {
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
        [](QSqlDatabase& db, const RecordSettings&) {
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
        [](QSqlDatabase& db, const RecordSettings&) {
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
        if (!migrations[static_cast<std::size_t>(found)](db_, settings_) ||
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
    opened.addBindValue(openedMs_ ? QDateTime::fromMSecsSinceEpoch(*openedMs_, Qt::UTC)
                                        .toString(Qt::ISODate)
                                  : QString());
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
            s->hygiene = HygieneOf(data->samples, RunRecorder::SampleInterval, settings_.rule);
            s->targets = TargetsOf(settings_, settings_.rule);
            s->consumption =
                ConsumptionOf(data->samples, RunRecorder::SampleInterval, settings_.heaterPowerW);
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

} // namespace brovik::record
