/*
 * Reads a machine's SQLite record file for the witness. ReadRecordFile opens it read-only under a
 * connection name of its own, and Read fills the RecordFile with the record_id from meta, each
 * run's id and hash as its seal, and the newest checkpoint when the file has a checkpoints table.
 * Any failed step ends with false and an error that starts with the path, and the connection is
 * removed again in every case.
 */
#include "fleet/adapters/RecordFile.h"

#include <QAtomicInt>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace brovik::fleet {

namespace {

// Counts reads so each call gets its own connection name, and reads on different threads neither
// share nor remove each other's connection.
QAtomicInt readers;

bool Read(QSqlDatabase& db, RecordFile* file, QString* error) {
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT value FROM meta WHERE key = 'record_id'"))) {
        *error = QStringLiteral("keine Aufzeichnung einer Maschine: %1")
                     .arg(query.lastError().text().trimmed());
        return false;
    }
    // A missing row and an empty value are both refused.
    if (!query.next() || query.value(0).toString().isEmpty()) {
        *error = QStringLiteral("die Aufzeichnung nennt keine record_id");
        return false;
    }
    file->recordId = query.value(0).toString();
    // Releases the result before the same query object runs the next statement.
    query.finish();
    if (!query.exec(QStringLiteral("SELECT id, hash FROM runs"))) {
        *error = QStringLiteral("Läufe nicht lesbar: %1").arg(query.lastError().text().trimmed());
        return false;
    }
    while (query.next()) {
        file->seals.insert(query.value(0).toLongLong(), query.value(1).toString());
    }
    query.finish();
    // Files of an older schema have no checkpoints.
    if (!db.tables().contains(QStringLiteral("checkpoints"))) {
        return true;
    }
    // The checkpoint with the highest seq is taken; an empty table leaves newestCheckpoint as it
    // was and still succeeds.
    if (!query.exec(QStringLiteral("SELECT after_run, removed, through_run, through_seal, "
                                   "prev_hash, hash FROM checkpoints ORDER BY seq DESC LIMIT 1"))) {
        *error = QStringLiteral("Prüfpunkte nicht lesbar: %1")
                     .arg(query.lastError().text().trimmed());
        return false;
    }
    if (query.next()) {
        RecordFileCheckpoint point;
        point.afterRun = query.value(0).toLongLong();
        point.removed = query.value(1).toLongLong();
        point.throughRun = query.value(2).toLongLong();
        point.throughSeal = query.value(3).toString();
        point.prevSeal = query.value(4).toString();
        point.seal = query.value(5).toString();
        file->newestCheckpoint = point;
    }
    return true;
}

} // namespace

bool ReadRecordFile(const QString& path, RecordFile* file, QString* error) {
    if (!QFileInfo(path).isFile()) {
        *error = QStringLiteral("%1 ist keine Datei").arg(path);
        return false;
    }
    const QString name = QStringLiteral("brovik-record-%1").arg(readers.fetchAndAddRelaxed(1));
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        // Opened read-only, so reading can never change the machine's record.
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (!db.open()) {
            *error = QStringLiteral("%1 nicht lesbar: %2").arg(path, db.lastError().text().trimmed());
        } else {
            ok = Read(db, file, error);
            if (!ok) {
                *error = QStringLiteral("%1: %2").arg(path, *error);
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

} // namespace brovik::fleet
