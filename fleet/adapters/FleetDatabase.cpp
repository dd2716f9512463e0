/*
 * Stores a fleet's runs, faults and machine states in SQLite or PostgreSQL through Qt SQL. The
 * constructor opens the target, brings the schema up to the newest version with the Migrations
 * steps, and prepares five reusable statements. After the first error, every public method that
 * checks failure_ returns without touching the database until reopen succeeds. Writes can be
 * grouped with beginBatch and endBatch into one transaction, which a failing statement rolls back.
 * fail keeps only the first error message.
 */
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

// Numbers every database object made in the process; Qt SQL keys connections by name, so each
// object needs a name of its own.
QAtomicInt connections;

// Each step from version i to i + 1; the statements are those that SQLite
// and PostgreSQL both take, then, for some, a step in the program.
struct Migration {
    // Run in order, inside the step's transaction together with its version bump.
    std::vector<const char*> statements;
    // Called after the statements, in the same transaction; a non-empty text fails the step and
    // rolls it back.
    std::function<QString(QSqlDatabase&)> then; // empty: fine; else why not
};

// Version 2 keeps the seal of each run in a column of its own: taken from
// the payload of each run held.
QString SealsFromPayloads(QSqlDatabase& db) {
    // Runs after the copy into the new table, where every row has empty seal, prev_seal,
    // chain_prev and record_id.
    QSqlQuery read(db);
    read.setForwardOnly(true);
    if (!read.exec(QStringLiteral("SELECT machine_id, run_id, payload FROM runs"))) {
        return read.lastError().text();
    }
    struct Seal {
        QString machineId;
        qint64 runId;
        QString seal, prevSeal;
    };
    // All matches are collected and the read finished before any update, so the writes run on the
    // connection only after the read is closed.
    std::vector<Seal> seals;
    while (read.next()) {
        const QJsonObject run =
            QJsonDocument::fromJson(read.value(2).toString().toUtf8()).object();
        const QString seal = run.value(QLatin1String("seal")).toString();
        const QString prev = run.value(QLatin1String("prev_seal")).toString();
        // A run whose payload has neither field, or is not valid JSON (giving an empty object),
        // keeps the empty values from the copy.
        if (!seal.isEmpty() || !prev.isEmpty()) {
            seals.push_back({read.value(0).toString(), read.value(1).toLongLong(), seal, prev});
        }
    }
    read.finish();
    QSqlQuery write(db);
    // record_id = '' matches the rows copied from version 1, which are all rows at this point.
    write.prepare(QStringLiteral("UPDATE runs SET seal = ?, prev_seal = ?, chain_prev = ? "
                                 "WHERE machine_id = ? AND record_id = '' AND run_id = ?"));
    for (const Seal& seal : seals) {
        write.bindValue(0, seal.seal.isNull() ? QStringLiteral("") : seal.seal);
        write.bindValue(1, seal.prevSeal.isNull() ? QStringLiteral("") : seal.prevSeal);
        // For migrated rows, chain_prev starts equal to prev_seal.
        write.bindValue(2, seal.prevSeal.isNull() ? QStringLiteral("") : seal.prevSeal);
        write.bindValue(3, seal.machineId);
        write.bindValue(4, seal.runId);
        if (!write.exec()) {
            return write.lastError().text();
        }
    }
    return {};
}

const std::vector<Migration>& Migrations() {
    // Index i holds the step from version i to i + 1, so the list's size is the newest version. A
    // database records how many steps ran, so new steps go at the end and existing ones stay as
    // they are.
    static const std::vector<Migration> steps = {
        {{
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
         }, {}},
        // A run is known by machine, record and number; its seal, the seal
        // before it (and before the checkpoint, if one stands between) are
        // kept; a run that came again with another seal is kept apart.
        {{
            "CREATE TABLE runs_2 ("
            " machine_id TEXT NOT NULL, record_id TEXT NOT NULL, run_id BIGINT NOT NULL,"
            " start_ms BIGINT NOT NULL, received_ms BIGINT NOT NULL,"
            " seal TEXT NOT NULL, prev_seal TEXT NOT NULL, chain_prev TEXT NOT NULL,"
            " checkpoint TEXT NOT NULL, payload TEXT NOT NULL,"
            " PRIMARY KEY (machine_id, record_id, run_id))",
            "INSERT INTO runs_2 (machine_id, record_id, run_id, start_ms, received_ms, seal,"
            " prev_seal, chain_prev, checkpoint, payload)"
            " SELECT machine_id, '', run_id, start_ms, 0, '', '', '', '', payload FROM runs",
            "DROP TABLE runs",
            "ALTER TABLE runs_2 RENAME TO runs",
            "CREATE INDEX runs_by_start ON runs (start_ms)",
            "CREATE TABLE run_variants ("
            " machine_id TEXT NOT NULL, record_id TEXT NOT NULL, run_id BIGINT NOT NULL,"
            " seal TEXT NOT NULL, received_ms BIGINT NOT NULL, payload TEXT NOT NULL,"
            " PRIMARY KEY (machine_id, record_id, run_id, seal))",
            "ALTER TABLE machines ADD COLUMN record_id TEXT NOT NULL DEFAULT ''",
            "ALTER TABLE machines ADD COLUMN warning TEXT NOT NULL DEFAULT ''",
            "ALTER TABLE machines ADD COLUMN state_ahead BIGINT NOT NULL DEFAULT 0",
            "ALTER TABLE machines ADD COLUMN run_ahead BIGINT NOT NULL DEFAULT 0",
         }, &SealsFromPayloads},
    };
    return steps;
}

// Never a null string: Qt SQL binds that as NULL.
QString Text(const QString& text) {
    // Also turns a default-constructed QString, such as a missing JSON field, into empty text that
    // the NOT NULL columns accept.
    return text.isNull() ? QStringLiteral("") : text;
}

QString Text(const QByteArray& bytes) {
    // A null byte array gives a null string here, which the overload above turns into empty text.
    return Text(QString::fromUtf8(bytes));
}

} // namespace

// Reads a key=value list split on white space. host, port, dbname and user fill their fields, and
// any other key is kept for the driver's connect options, joined by ';'. The first bad word stops
// the parse with error set. For example, "dbname=fleet host=db sslmode=require" gives dbname
// fleet, host db and options "sslmode=require".
PgConnection ParsePgConnection(const QString& text) {
    PgConnection pg;
    QStringList options;
    const QStringList words = text.split(QRegularExpression(QStringLiteral("\\s+")),
                                         Qt::SkipEmptyParts);
    for (const QString& word : words) {
        const qsizetype eq = word.indexOf(QLatin1Char('='));
        // eq <= 0 covers a word without '=' (-1) and one starting with it (0), such as "=x".
        if (eq <= 0) {
            pg.error = QStringLiteral("PostgreSQL: \"%1\" ist kein Schlüssel=Wert").arg(word);
            return pg;
        }
        const QString key = word.left(eq);
        // Only the first '=' splits, so a value may itself hold '=': "a=b=c" gives key a and value
        // "b=c".
        const QString value = word.mid(eq + 1);
        if (key == QLatin1String("host")) {
            pg.host = value;
        } else if (key == QLatin1String("port")) {
            bool ok = false;
            pg.port = value.toInt(&ok);
            // toInt fails on text such as "54x"; the accepted range is 1 to 65535.
            if (!ok || pg.port <= 0 || pg.port > 65535) {
                pg.error = QStringLiteral("PostgreSQL: Port \"%1\" ungültig").arg(value);
                return pg;
            }
        } else if (key == QLatin1String("dbname")) {
            pg.dbname = value;
        } else if (key == QLatin1String("user")) {
            pg.user = value;
        } else if (key == QLatin1String("password")) {
            // A password in the text stops the parse instead of being passed on with the options.
            pg.error = QStringLiteral("PostgreSQL: kein Passwort in der Verbindung; es steht in "
                                      "~/.pgpass (oder der Datei in PGPASSFILE)");
            return pg;
        } else {
            options << key + QLatin1Char('=') + value;
        }
    }
    // A missing dbname is reported only after all words were read, so an error in an earlier word
    // is the one returned.
    if (pg.dbname.isEmpty()) {
        pg.error = QStringLiteral("PostgreSQL: dbname fehlt");
    }
    pg.options = options.join(QLatin1Char(';'));
    return pg;
}

QString FleetDatabase::DefaultPath() {
    // The folder depends on the application name set in Qt; open creates it when missing.
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
           QStringLiteral("/fleet.sqlite");
}

int FleetDatabase::SchemaVersion() {
    return static_cast<int>(Migrations().size());
}

FleetDatabase::FleetDatabase(const DatabaseTarget& target)
    : target_(target),
      connection_(QStringLiteral("brovik-fleet-%1").arg(connections.fetchAndAddRelaxed(1))) {
    // A failed start leaves its error in failure_ and the statement pointers empty.
    start();
}

void FleetDatabase::start() {
    // Statements are prepared only on a migrated schema, because they name tables and columns of
    // the newest version.
    if (!open(target_) || !migrate()) {
        return;
    }
    insertRun_ = std::make_unique<QSqlQuery>(db_);
    insertVariant_ = std::make_unique<QSqlQuery>(db_);
    findRun_ = std::make_unique<QSqlQuery>(db_);
    insertFault_ = std::make_unique<QSqlQuery>(db_);
    saveMachine_ = std::make_unique<QSqlQuery>(db_);
    // With DO NOTHING, a repeated run affects zero rows, which addRun reads to tell a new run from
    // one already held.
    prepare(*insertRun_,
            QStringLiteral("INSERT INTO runs (machine_id, record_id, run_id, start_ms, "
                           "received_ms, seal, prev_seal, chain_prev, checkpoint, payload) "
                           "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
                           "ON CONFLICT (machine_id, record_id, run_id) DO NOTHING"));
    prepare(*insertVariant_,
            QStringLiteral("INSERT INTO run_variants (machine_id, record_id, run_id, seal, "
                           "received_ms, payload) VALUES (?, ?, ?, ?, ?, ?) "
                           "ON CONFLICT (machine_id, record_id, run_id, seal) DO NOTHING"));
    prepare(*findRun_, QStringLiteral("SELECT seal, chain_prev FROM runs WHERE machine_id = ? "
                                      "AND record_id = ? AND run_id = ?"));
    prepare(*insertFault_,
            QStringLiteral("INSERT INTO faults (machine_id, time_ms, event, tips) "
                           "VALUES (?, ?, ?, ?) ON CONFLICT (machine_id, time_ms, event) "
                           "DO NOTHING"));
    // An upsert: a machine's row is created the first time and every column is overwritten
    // afterwards.
    prepare(*saveMachine_,
            QStringLiteral("INSERT INTO machines (machine_id, availability, "
                           "availability_since_ms, last_seen_ms, state, last_run, "
                           "fault_since_ms, fault_tips, record_id, warning, state_ahead, "
                           "run_ahead) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
                           "ON CONFLICT (machine_id) DO UPDATE SET "
                           "availability = excluded.availability, "
                           "availability_since_ms = excluded.availability_since_ms, "
                           "last_seen_ms = excluded.last_seen_ms, state = excluded.state, "
                           "last_run = excluded.last_run, "
                           "fault_since_ms = excluded.fault_since_ms, "
                           "fault_tips = excluded.fault_tips, "
                           "record_id = excluded.record_id, warning = excluded.warning, "
                           "state_ahead = excluded.state_ahead, run_ahead = excluded.run_ahead"));
}

// The statements are released before the connection. db_ is replaced by an empty handle before
// removeDatabase, because Qt keeps a connection that a QSqlDatabase copy still refers to.
void FleetDatabase::close() {
    insertRun_.reset();
    insertVariant_.reset();
    findRun_.reset();
    insertFault_.reset();
    saveMachine_.reset();
    db_.close();
    db_ = QSqlDatabase();
    QSqlDatabase::removeDatabase(connection_);
}

bool FleetDatabase::reopen() {
    // Nothing to do while healthy; reopen only recovers from a failure.
    if (!failure_) {
        return true;
    }
    // A batch still marked open is rolled back before the connection is closed.
    if (inBatch_) {
        db_.rollback();
        inBatch_ = false;
    }
    close();
    // failure_ must be cleared before start, since prepare refuses to work while it is set.
    failure_.reset();
    start();
    return !failure_;
}

FleetDatabase::~FleetDatabase() {
    // An open batch is committed only without an error; otherwise its writes are not committed.
    if (inBatch_ && !failure_) {
        db_.commit();
    }
    close();
}

void FleetDatabase::fail(const QString& what, const QString& error) {
    // Only the first error is kept; later calls leave the message unchanged.
    if (!failure_) {
        failure_ = QStringLiteral("%1: %2").arg(what, error.trimmed());
    }
}

bool FleetDatabase::open(const DatabaseTarget& target) {
    if (target.pg.isEmpty()) {
        // An empty pg text selects SQLite; an empty file name falls back to DefaultPath.
        const QString path = target.sqliteFile.isEmpty() ? DefaultPath() : target.sqliteFile;
        describe_ = QStringLiteral("SQLite %1").arg(path);
        // mkpath also succeeds when the folder already exists.
        if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
            fail(QStringLiteral("Ordner für %1").arg(path), QStringLiteral("nicht anlegbar"));
            return false;
        }
        db_ = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection_);
        db_.setDatabaseName(path);
        // Another process that holds the file (a backup, sqlite3 at the
        // prompt) is waited for this long before a write fails; then the
        // feed stops, and tries again.
        db_.setConnectOptions(
            QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(target.busyTimeoutMs));
        // SQLite creates the file when it is missing.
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
        // The parse failed, so there is no name or host to show in the message.
        describe_ = QStringLiteral("PostgreSQL");
        fail(describe_, pg.error);
        return false;
    }
    // With "dbname=fleet port=5433" this reads "PostgreSQL fleet@localhost:5433"; the "localhost"
    // is only for the message, since setHostName below still gets the empty host.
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
    // fleet_meta stands outside the numbered steps because it holds the version itself; IF NOT
    // EXISTS makes this a no-op on later starts.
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
    // No row means a new database: version 0, so every step runs.
    if (query.next()) {
        version = query.value(0).toInt();
    }
    // finish releases the result before the same query object is reused for the steps.
    query.finish();
    // A database written by a newer program is refused instead of being used with tables this code
    // does not know.
    if (version > SchemaVersion()) {
        fail(describe_, QStringLiteral("Version %1 der Aufzeichnung ist neuer als dieses "
                                       "Programm (%2)")
                            .arg(version)
                            .arg(SchemaVersion()));
        return false;
    }
    // Each step runs in its own transaction with its version bump, so a failure leaves the
    // database at the last completed version. From version 1, only Migrations()[1] runs, and it
    // sets schema_version to 2.
    for (; version < SchemaVersion(); ++version) {
        if (!db_.transaction()) {
            fail(describe_, db_.lastError().text());
            return false;
        }
        const Migration& step = Migrations()[version];
        for (const char* statement : step.statements) {
            if (!query.exec(QString::fromLatin1(statement))) {
                fail(QStringLiteral("%1, Version %2").arg(describe_).arg(version + 1),
                     query.lastError().text());
                db_.rollback();
                return false;
            }
        }
        if (step.then) {
            const QString why = step.then(db_);
            if (!why.isEmpty()) {
                fail(QStringLiteral("%1, Version %2").arg(describe_).arg(version + 1), why);
                db_.rollback();
                return false;
            }
        }
        // Upsert, because version 0 has no schema_version row yet.
        query.prepare(QStringLiteral("INSERT INTO fleet_meta (key, value) VALUES (?, ?) "
                                     "ON CONFLICT (key) DO UPDATE SET value = excluded.value"));
        query.addBindValue(QStringLiteral("schema_version"));
        query.addBindValue(QString::number(version + 1));
        if (!query.exec() || !db_.commit()) {
            // Either the insert or the commit may have failed, so both error texts are joined.
            fail(describe_, query.lastError().text() + db_.lastError().text());
            db_.rollback();
            return false;
        }
    }
    return true;
}

bool FleetDatabase::prepare(QSqlQuery& query, const QString& sql) {
    // After a failure, the remaining prepares in start are skipped, so only the first error is
    // reported.
    if (failure_) {
        return false;
    }
    if (!query.prepare(sql)) {
        fail(describe_, query.lastError().text());
        return false;
    }
    return true;
}

// A failing statement also rolls back an open batch, so the batch's earlier writes are lost, and
// later calls stop at failure_.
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
    // No nesting: a second beginBatch while one is open does nothing, and the first endBatch
    // commits everything.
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
    // inBatch_ is cleared first, so neither the destructor nor reopen acts on this batch again.
    inBatch_ = false;
    if (!failure_ && !db_.commit()) {
        fail(describe_, db_.lastError().text());
        db_.rollback();
    }
}

RunAdded FleetDatabase::addRun(const RunEntry& run) {
    if (failure_) {
        return RunAdded::Failed;
    }
    // This compact text is stored in runs, or in run_variants when the seal differs.
    const QByteArray payload = QJsonDocument(run.payload).toJson(QJsonDocument::Compact);
    insertRun_->bindValue(0, run.machineId);
    insertRun_->bindValue(1, Text(run.recordId));
    insertRun_->bindValue(2, run.runId);
    insertRun_->bindValue(3, run.startMs);
    insertRun_->bindValue(4, run.receivedMs);
    insertRun_->bindValue(5, Text(run.seal));
    insertRun_->bindValue(6, Text(run.prevSeal));
    insertRun_->bindValue(7, Text(run.chainPrev));
    // An empty checkpoint is stored as empty text, which heldRuns reads back as no checkpoint.
    insertRun_->bindValue(8, run.checkpoint.isEmpty()
                                 ? QStringLiteral("")
                                 : Text(QJsonDocument(run.checkpoint).toJson(QJsonDocument::Compact)));
    insertRun_->bindValue(9, Text(payload));
    if (!exec(*insertRun_, "Lauf")) {
        return RunAdded::Failed;
    }
    // One row means the insert took place; zero means ON CONFLICT kept the row already held.
    if (insertRun_->numRowsAffected() == 1) {
        return RunAdded::Stored;
    }
    // The held row is read back to compare seals. Not finding it after a conflict counts as a
    // database failure.
    const std::optional<RunLink> held = runLink(run.machineId, run.recordId, run.runId);
    if (!held) {
        if (!failure_) {
            fail(describe_, QStringLiteral("Lauf %1 weder neu noch vorhanden").arg(run.runId));
        }
        return RunAdded::Failed;
    }
    // Comparing through Text makes a null seal equal to a stored empty one, so such a run is a
    // duplicate.
    if (held->seal == Text(run.seal)) {
        return RunAdded::Duplicate;
    }
    insertVariant_->bindValue(0, run.machineId);
    insertVariant_->bindValue(1, Text(run.recordId));
    insertVariant_->bindValue(2, run.runId);
    insertVariant_->bindValue(3, Text(run.seal));
    insertVariant_->bindValue(4, run.receivedMs);
    insertVariant_->bindValue(5, Text(payload));
    if (!exec(*insertVariant_, "Lauf mit anderem Siegel")) {
        return RunAdded::Failed;
    }
    // Variants are keyed by seal too: the first arrival of a different seal gives OtherSeal, and
    // any repeat of that same seal gives OtherSealAgain.
    return insertVariant_->numRowsAffected() == 1 ? RunAdded::OtherSeal
                                                  : RunAdded::OtherSealAgain;
}

std::optional<RunLink> FleetDatabase::runLink(const QString& machineId, const QString& recordId,
                                              qint64 runId) {
    if (failure_) {
        return std::nullopt;
    }
    findRun_->bindValue(0, machineId);
    findRun_->bindValue(1, Text(recordId));
    findRun_->bindValue(2, runId);
    if (!exec(*findRun_, "Lauf lesen")) {
        return std::nullopt;
    }
    std::optional<RunLink> link;
    if (findRun_->next()) {
        link = RunLink{findRun_->value(0).toString(), findRun_->value(1).toString()};
    }
    // finish releases the result set, so the reused statement can run again on the next call, also
    // when a row was read.
    findRun_->finish();
    return link;
}

std::vector<std::pair<QString, QString>> FleetDatabase::records() {
    std::vector<std::pair<QString, QString>> result;
    if (failure_) {
        return result;
    }
    QSqlQuery query(db_);
    query.setForwardOnly(true);
    // Each distinct pair of machine and record that holds runs, in no set order.
    if (!query.exec(QStringLiteral("SELECT DISTINCT machine_id, record_id FROM runs"))) {
        fail(describe_, query.lastError().text());
        return result;
    }
    while (query.next()) {
        result.emplace_back(query.value(0).toString(), query.value(1).toString());
    }
    return result;
}

std::vector<HeldRun> FleetDatabase::heldRuns(const QString& machineId, const QString& recordId) {
    std::vector<HeldRun> runs;
    if (failure_) {
        return runs;
    }
    QSqlQuery query(db_);
    query.setForwardOnly(true);
    // Ordered by run_id, so a record's runs come back in number order.
    query.prepare(QStringLiteral("SELECT run_id, seal, checkpoint FROM runs WHERE machine_id = ? "
                                 "AND record_id = ? ORDER BY run_id"));
    query.addBindValue(machineId);
    query.addBindValue(Text(recordId));
    if (!query.exec()) {
        fail(describe_, query.lastError().text());
        return runs;
    }
    while (query.next()) {
        HeldRun run;
        run.runId = query.value(0).toLongLong();
        run.seal = query.value(1).toString();
        const QString checkpoint = query.value(2).toString();
        // Empty text leaves the checkpoint field untouched; unparsable text becomes an empty
        // object.
        if (!checkpoint.isEmpty()) {
            run.checkpoint = QJsonDocument::fromJson(checkpoint.toUtf8()).object();
        }
        runs.push_back(std::move(run));
    }
    return runs;
}

bool FleetDatabase::addFault(const QString& machineId, qint64 timeMs, bool latched,
                             const QByteArray& tips) {
    if (failure_) {
        return false;
    }
    insertFault_->bindValue(0, machineId);
    insertFault_->bindValue(1, timeMs);
    // The event column keeps "latched" and "reset" apart, so a fault and its reset at the same
    // millisecond are two rows.
    insertFault_->bindValue(2, latched ? QStringLiteral("latched") : QStringLiteral("reset"));
    insertFault_->bindValue(3, Text(tips));
    if (!exec(*insertFault_, "Störung")) {
        return false;
    }
    // False both on failure and when the same fault was already stored.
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
    saveMachine_->bindValue(8, Text(m.recordId));
    saveMachine_->bindValue(9, Text(m.warning));
    // Booleans are stored as 0 or 1 in BIGINT columns; machines() reads any non-zero value as
    // true.
    saveMachine_->bindValue(10, m.stateAhead ? 1 : 0);
    saveMachine_->bindValue(11, m.runAhead ? 1 : 0);
    // Nothing is returned; a failure shows only in failure_.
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
            "last_run, fault_since_ms, fault_tips, record_id, warning, state_ahead, run_ahead "
            "FROM machines ORDER BY machine_id"))) {
        fail(describe_, query.lastError().text());
        return result;
    }
    while (query.next()) {
        MachineRecord m;
        m.machineId = query.value(0).toString();
        m.availability = query.value(1).toString();
        m.availabilitySinceMs = query.value(2).toLongLong();
        m.lastSeenMs = query.value(3).toLongLong();
        // state, lastRun and faultTips are byte arrays, stored as UTF-8 text and turned back into
        // bytes here.
        m.state = query.value(4).toString().toUtf8();
        m.lastRun = query.value(5).toString().toUtf8();
        m.faultSinceMs = query.value(6).toLongLong();
        m.faultTips = query.value(7).toString().toUtf8();
        m.recordId = query.value(8).toString();
        m.warning = query.value(9).toString();
        m.stateAhead = query.value(10).toLongLong() != 0;
        m.runAhead = query.value(11).toLongLong() != 0;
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
    // Half-open range: a run starting exactly at toMs belongs to the next range. Runs with the
    // same start are ordered by machine, then by run.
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
// -1 marks a failed count, the same value the callers below return when failure_ is set.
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

qint64 FleetDatabase::variantCount() {
    return failure_ ? -1 : Count(db_, "SELECT COUNT(*) FROM run_variants");
}

qint64 FleetDatabase::faultCount() {
    return failure_ ? -1 : Count(db_, "SELECT COUNT(*) FROM faults");
}

} // namespace brovik::fleet
