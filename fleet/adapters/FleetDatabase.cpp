#include "fleet/adapters/FleetDatabase.h"

#include <QAtomicInt>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSqlError>
#include <QStandardPaths>
#include <QVariant>
#include <functional>
#include <vector>

namespace brovik::fleet {

namespace {

QAtomicInt connections;

// Each step from version i to i + 1; the statements are those that SQLite
// and PostgreSQL both take.
const std::vector<std::vector<const char*>>& Migrations() {
    static const std::vector<std::vector<const char*>> steps = {
        {
            "CREATE TABLE runs ("
            " machine_id TEXT NOT NULL, run_id BIGINT NOT NULL,"
            " start_ms BIGINT NOT NULL, payload TEXT NOT NULL,"
            " PRIMARY KEY (machine_id, run_id))",
            "CREATE INDEX runs_by_start ON runs (start_ms)",
            "CREATE TABLE faults ("
            " machine_id TEXT NOT NULL, time_ms BIGINT NOT NULL, event TEXT NOT NULL,"
            " tips TEXT NOT NULL,"
            " PRIMARY KEY (machine_id, time_ms, event))",
            "CREATE TABLE machines ("
            " machine_id TEXT PRIMARY KEY, availability TEXT NOT NULL,"
            " availability_since_ms BIGINT NOT NULL, last_seen_ms BIGINT NOT NULL,"
            " state TEXT NOT NULL, last_run TEXT NOT NULL,"
            " fault_since_ms BIGINT NOT NULL, fault_tips TEXT NOT NULL)",
        },
    };
    return steps;
}

// Never a null string: Qt SQL binds that as NULL.
QString Text(const QString& text) {
    return text.isNull() ? QStringLiteral("") : text;
}

QString Text(const QByteArray& bytes) {
    return Text(QString::fromUtf8(bytes));
}

} // namespace

PgConnection ParsePgConnection(const QString& text) {
    PgConnection pg;
    QStringList options;
    const QStringList words = text.split(QRegularExpression(QStringLiteral("\\s+")),
                                         Qt::SkipEmptyParts);
    for (const QString& word : words) {
        const qsizetype eq = word.indexOf(QLatin1Char('='));
        if (eq <= 0) {
            pg.error = QStringLiteral("PostgreSQL: \"%1\" ist kein Schlüssel=Wert").arg(word);
            return pg;
        }
        const QString key = word.left(eq);
        const QString value = word.mid(eq + 1);
        if (key == QLatin1String("host")) {
            pg.host = value;
        } else if (key == QLatin1String("port")) {
            bool ok = false;
            pg.port = value.toInt(&ok);
            if (!ok || pg.port <= 0 || pg.port > 65535) {
                pg.error = QStringLiteral("PostgreSQL: Port \"%1\" ungültig").arg(value);
                return pg;
            }
        } else if (key == QLatin1String("dbname")) {
            pg.dbname = value;
        } else if (key == QLatin1String("user")) {
            pg.user = value;
        } else if (key == QLatin1String("password")) {
            pg.error = QStringLiteral("PostgreSQL: kein Passwort in der Verbindung; es steht in "
                                      "~/.pgpass (oder der Datei in PGPASSFILE)");
            return pg;
        } else {
            options << key + QLatin1Char('=') + value;
        }
    }
    if (pg.dbname.isEmpty()) {
        pg.error = QStringLiteral("PostgreSQL: dbname fehlt");
    }
    pg.options = options.join(QLatin1Char(';'));
    return pg;
}

QString FleetDatabase::DefaultPath() {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
           QStringLiteral("/fleet.sqlite");
}

int FleetDatabase::SchemaVersion() {
    return static_cast<int>(Migrations().size());
}

FleetDatabase::FleetDatabase(const DatabaseTarget& target)
    : connection_(QStringLiteral("brovik-fleet-%1").arg(connections.fetchAndAddRelaxed(1))) {
    if (!open(target) || !migrate()) {
        return;
    }
    insertRun_ = std::make_unique<QSqlQuery>(db_);
    insertFault_ = std::make_unique<QSqlQuery>(db_);
    saveMachine_ = std::make_unique<QSqlQuery>(db_);
    prepare(*insertRun_,
            QStringLiteral("INSERT INTO runs (machine_id, run_id, start_ms, payload) "
                           "VALUES (?, ?, ?, ?) ON CONFLICT (machine_id, run_id) DO NOTHING"));
    prepare(*insertFault_,
            QStringLiteral("INSERT INTO faults (machine_id, time_ms, event, tips) "
                           "VALUES (?, ?, ?, ?) ON CONFLICT (machine_id, time_ms, event) "
                           "DO NOTHING"));
    prepare(*saveMachine_,
            QStringLiteral("INSERT INTO machines (machine_id, availability, "
                           "availability_since_ms, last_seen_ms, state, last_run, "
                           "fault_since_ms, fault_tips) VALUES (?, ?, ?, ?, ?, ?, ?, ?) "
                           "ON CONFLICT (machine_id) DO UPDATE SET "
                           "availability = excluded.availability, "
                           "availability_since_ms = excluded.availability_since_ms, "
                           "last_seen_ms = excluded.last_seen_ms, state = excluded.state, "
                           "last_run = excluded.last_run, "
                           "fault_since_ms = excluded.fault_since_ms, "
                           "fault_tips = excluded.fault_tips"));
}

FleetDatabase::~FleetDatabase() {
    if (inBatch_ && !failure_) {
        db_.commit();
    }
    insertRun_.reset();
    insertFault_.reset();
    saveMachine_.reset();
    db_.close();
    db_ = QSqlDatabase();
    QSqlDatabase::removeDatabase(connection_);
}

void FleetDatabase::fail(const QString& what, const QString& error) {
    if (!failure_) {
        failure_ = QStringLiteral("%1: %2").arg(what, error.trimmed());
    }
}

bool FleetDatabase::open(const DatabaseTarget& target) {
    if (target.pg.isEmpty()) {
        const QString path = target.sqliteFile.isEmpty() ? DefaultPath() : target.sqliteFile;
        describe_ = QStringLiteral("SQLite %1").arg(path);
        if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
            fail(QStringLiteral("Ordner für %1").arg(path), QStringLiteral("nicht anlegbar"));
            return false;
        }
        db_ = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection_);
        db_.setDatabaseName(path);
        db_.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
        if (!db_.open()) {
            fail(describe_, db_.lastError().text());
            return false;
        }
        QSqlQuery pragma(db_);
        // Written in batches from one thread: the journal beside the file,
        // synchronised at checkpoints, is safe and many times faster.
        if (!pragma.exec(QStringLiteral("PRAGMA journal_mode=WAL")) ||
            !pragma.exec(QStringLiteral("PRAGMA synchronous=NORMAL"))) {
            fail(describe_, pragma.lastError().text());
            return false;
        }
        return true;
    }
    const PgConnection pg = ParsePgConnection(target.pg);
    if (!pg.error.isEmpty()) {
        describe_ = QStringLiteral("PostgreSQL");
        fail(describe_, pg.error);
        return false;
    }
    describe_ = QStringLiteral("PostgreSQL %1@%2:%3")
                    .arg(pg.dbname, pg.host.isEmpty() ? QStringLiteral("localhost") : pg.host)
                    .arg(pg.port);
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL"))) {
        fail(describe_, QStringLiteral("der Qt-Treiber QPSQL fehlt (Paket libqt6sql6-psql)"));
        return false;
    }
    db_ = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connection_);
    db_.setHostName(pg.host);
    db_.setPort(pg.port);
    db_.setDatabaseName(pg.dbname);
    db_.setUserName(pg.user);
    db_.setConnectOptions(pg.options);
    if (!db_.open()) {
        fail(describe_, db_.lastError().text());
        return false;
    }
    // "Table exists already" is no news on every start.
    QSqlQuery(db_).exec(QStringLiteral("SET client_min_messages TO warning"));
    return true;
}

bool FleetDatabase::migrate() {
    QSqlQuery query(db_);
    if (!query.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS fleet_meta "
                                   "(key TEXT PRIMARY KEY, value TEXT NOT NULL)"))) {
        fail(describe_, query.lastError().text());
        return false;
    }
    int version = 0;
    query.prepare(QStringLiteral("SELECT value FROM fleet_meta WHERE key = ?"));
    query.addBindValue(QStringLiteral("schema_version"));
    if (!query.exec()) {
        fail(describe_, query.lastError().text());
        return false;
    }
    if (query.next()) {
        version = query.value(0).toInt();
    }
    query.finish();
    if (version > SchemaVersion()) {
        fail(describe_, QStringLiteral("Version %1 der Aufzeichnung ist neuer als dieses "
                                       "Programm (%2)")
                            .arg(version)
                            .arg(SchemaVersion()));
        return false;
    }
    for (; version < SchemaVersion(); ++version) {
        if (!db_.transaction()) {
            fail(describe_, db_.lastError().text());
            return false;
        }
        for (const char* statement : Migrations()[version]) {
            if (!query.exec(QString::fromLatin1(statement))) {
                fail(QStringLiteral("%1, Version %2").arg(describe_).arg(version + 1),
                     query.lastError().text());
                db_.rollback();
                return false;
            }
        }
        query.prepare(QStringLiteral("INSERT INTO fleet_meta (key, value) VALUES (?, ?) "
                                     "ON CONFLICT (key) DO UPDATE SET value = excluded.value"));
        query.addBindValue(QStringLiteral("schema_version"));
        query.addBindValue(QString::number(version + 1));
        if (!query.exec() || !db_.commit()) {
            fail(describe_, query.lastError().text() + db_.lastError().text());
            db_.rollback();
            return false;
        }
    }
    return true;
}

bool FleetDatabase::prepare(QSqlQuery& query, const QString& sql) {
    if (failure_) {
        return false;
    }
    if (!query.prepare(sql)) {
        fail(describe_, query.lastError().text());
        return false;
    }
    return true;
}

bool FleetDatabase::exec(QSqlQuery& query, const char* what) {
    if (!query.exec()) {
        fail(QStringLiteral("%1 (%2)").arg(describe_, QLatin1String(what)),
             query.lastError().text());
        if (inBatch_) {
            db_.rollback();
            inBatch_ = false;
        }
        return false;
    }
    return true;
}

void FleetDatabase::beginBatch() {
    if (failure_ || inBatch_) {
        return;
    }
    if (!db_.transaction()) {
        fail(describe_, db_.lastError().text());
        return;
    }
    inBatch_ = true;
}

void FleetDatabase::endBatch() {
    if (!inBatch_) {
        return;
    }
    inBatch_ = false;
    if (!failure_ && !db_.commit()) {
        fail(describe_, db_.lastError().text());
        db_.rollback();
    }
}

bool FleetDatabase::addRun(const QString& machineId, qint64 runId, qint64 startMs,
                           const QJsonObject& run) {
    if (failure_) {
        return false;
    }
    insertRun_->bindValue(0, machineId);
    insertRun_->bindValue(1, runId);
    insertRun_->bindValue(2, startMs);
    insertRun_->bindValue(3, Text(QJsonDocument(run).toJson(QJsonDocument::Compact)));
    if (!exec(*insertRun_, "Lauf")) {
        return false;
    }
    return insertRun_->numRowsAffected() == 1;
}

bool FleetDatabase::addFault(const QString& machineId, qint64 timeMs, bool latched,
                             const QByteArray& tips) {
    if (failure_) {
        return false;
    }
    insertFault_->bindValue(0, machineId);
    insertFault_->bindValue(1, timeMs);
    insertFault_->bindValue(2, latched ? QStringLiteral("latched") : QStringLiteral("reset"));
    insertFault_->bindValue(3, Text(tips));
    if (!exec(*insertFault_, "Störung")) {
        return false;
    }
    return insertFault_->numRowsAffected() == 1;
}

void FleetDatabase::saveMachine(const MachineRecord& m) {
    if (failure_) {
        return;
    }
    saveMachine_->bindValue(0, m.machineId);
    saveMachine_->bindValue(1, Text(m.availability));
    saveMachine_->bindValue(2, m.availabilitySinceMs);
    saveMachine_->bindValue(3, m.lastSeenMs);
    saveMachine_->bindValue(4, Text(m.state));
    saveMachine_->bindValue(5, Text(m.lastRun));
    saveMachine_->bindValue(6, m.faultSinceMs);
    saveMachine_->bindValue(7, Text(m.faultTips));
    exec(*saveMachine_, "Maschine");
}

std::vector<MachineRecord> FleetDatabase::machines() {
    std::vector<MachineRecord> result;
    if (failure_) {
        return result;
    }
    QSqlQuery query(db_);
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral(
            "SELECT machine_id, availability, availability_since_ms, last_seen_ms, state, "
            "last_run, fault_since_ms, fault_tips FROM machines ORDER BY machine_id"))) {
        fail(describe_, query.lastError().text());
        return result;
    }
    while (query.next()) {
        MachineRecord m;
        m.machineId = query.value(0).toString();
        m.availability = query.value(1).toString();
        m.availabilitySinceMs = query.value(2).toLongLong();
        m.lastSeenMs = query.value(3).toLongLong();
        m.state = query.value(4).toString().toUtf8();
        m.lastRun = query.value(5).toString().toUtf8();
        m.faultSinceMs = query.value(6).toLongLong();
        m.faultTips = query.value(7).toString().toUtf8();
        result.push_back(std::move(m));
    }
    return result;
}

std::vector<QJsonObject> FleetDatabase::runsStartedBetween(qint64 fromMs, qint64 toMs) {
    std::vector<QJsonObject> runs;
    if (failure_) {
        return runs;
    }
    QSqlQuery query(db_);
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT payload FROM runs WHERE start_ms >= ? AND start_ms < ? "
                                 "ORDER BY start_ms, machine_id, run_id"));
    query.addBindValue(fromMs);
    query.addBindValue(toMs);
    if (!query.exec()) {
        fail(describe_, query.lastError().text());
        return runs;
    }
    while (query.next()) {
        runs.push_back(QJsonDocument::fromJson(query.value(0).toString().toUtf8()).object());
    }
    return runs;
}

namespace {
qint64 Count(QSqlDatabase& db, const char* sql) {
    QSqlQuery query(db);
    if (!query.exec(QString::fromLatin1(sql)) || !query.next()) {
        return -1;
    }
    return query.value(0).toLongLong();
}
} // namespace

qint64 FleetDatabase::runCount() {
    return failure_ ? -1 : Count(db_, "SELECT COUNT(*) FROM runs");
}

qint64 FleetDatabase::faultCount() {
    return failure_ ? -1 : Count(db_, "SELECT COUNT(*) FROM faults");
}

} // namespace brovik::fleet
