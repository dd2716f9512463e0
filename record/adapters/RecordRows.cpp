/*
 * Shared row helpers of the record file: turning values into SQL and back, the column lists of run
 * summaries and samples, reading a whole run, writing a run's end, the meta key-value table,
 * sealing a run into the chain and collecting ids. Each function takes the connection and, where
 * it can fail, a QSqlError that it fills for the caller to report while returning false or
 * nullopt. The column lists and SummaryFrom and SampleFrom depend on each other by position, so a
 * column added to a list must be read at the same index. SealRun builds on ReadRun and Meta and
 * finishes by moving the chain end with SetMeta.
 */
#include "record/adapters/RecordRows.h"
#include "record/core/RunSeal.h"

#include <QSqlRecord>

namespace brovik::record {

QVariant Optional(const std::optional<double>& value) {
    // An absent value binds as a null of type Double, so the column gets NULL rather than 0.
    return value ? QVariant(*value) : QVariant(QMetaType(QMetaType::Double));
}

// Qt binds a null QString as NULL, and an empty list of tips joins to one:
// an empty text is stored as '', which a NOT NULL column takes.
QVariant Text(const QString& text) {
    return text.isNull() ? QVariant(QString(QLatin1String(""))) : QVariant(text);
}

// Reads the eleven SampleColumns in their order, starting at column at; a NULL soll leaves
// setpoint empty.
RunSample SampleFrom(const QSqlQuery& q, int at) {
    RunSample s;
    s.tMs = q.value(at).toLongLong();
    s.step = q.value(at + 1).toInt();
    s.temperature = q.value(at + 2).toDouble();
    if (!q.value(at + 3).isNull()) {
        s.setpoint = q.value(at + 3).toDouble();
    }
    s.setpointReached = q.value(at + 4).toBool();
    s.inflowL = q.value(at + 5).toDouble();
    s.fillL = q.value(at + 6).toDouble();
    s.heater = q.value(at + 7).toBool();
    s.inflowValve = q.value(at + 8).toBool();
    s.circulation = q.value(at + 9).toBool();
    s.drain = q.value(at + 10).toBool();
    return s;
}

QStringList SplitTips(const QString& tips) {
    // An empty text gives an empty list, since QString::split would return one empty entry.
    return tips.isEmpty() ? QStringList() : tips.split(u'\n');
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
// Appends three columns after the 31 of version 2, at indices 31 to 33; the last is the record id
// from meta, repeated on every row.
const QString SummaryColumns =
    SummaryColumnsV2 + QStringLiteral(", siegel_version, proben_minuten_sha,"
                                      " (SELECT value FROM meta WHERE key = 'record_id')");

std::optional<double> OptionalFrom(const QVariant& value) {
    return value.isNull() ? std::nullopt : std::optional<double>(value.toDouble());
}

RunSummary SummaryFrom(const QSqlQuery& q) {
    RunSummary s;
    s.id = q.value(0).toLongLong();
    s.program = q.value(1).toString();
    s.startMs = q.value(2).toLongLong();
    s.startStep = q.value(3).toInt();
    // An unended run takes its end from its newest sample, or from its start when it has none: a
    // run started at 1000 whose last sample is at 61000 shows endMs 61000.
    const qint64 lastSample = q.value(11).isNull() ? s.startMs : q.value(11).toLongLong();
    s.endMs = q.value(4).isNull() ? lastSample : q.value(4).toLongLong();
    // A NULL or unknown ending key reads as Running.
    s.end = RunEndFromKey(q.value(5).toString()).value_or(RunEnd::Running);
    s.faultTips = SplitTips(q.value(6).toString());
    Hygiene& h = s.hygiene;
    h.verdict = HygieneVerdictFromKey(q.value(7).toString()).value_or(HygieneVerdict::NoMainWash);
    h.maxTemperature = q.value(8).toDouble();
    h.secondsFrom60 = q.value(9).toDouble();
    h.secondsFrom65 = q.value(10).toDouble();
    s.programVersion = q.value(12).toString();
    s.softwareVersion = q.value(13).toString();
    h.a0 = q.value(14).toDouble();
    h.hue = q.value(15).toDouble();
    h.holdSeconds = q.value(16).toDouble();
    h.holdMin = OptionalFrom(q.value(17));
    h.holdMax = OptionalFrom(q.value(18));
    if (!q.value(19).isNull()) { // else still running: its targets come with its end
        s.targets = {q.value(19).toDouble(), q.value(20).toDouble(), q.value(21).toDouble(),
                     q.value(22).toDouble()};
    }
    s.consumption = {q.value(23).toDouble(), q.value(24).toDouble(), q.value(25).toDouble(),
                     q.value(26).toDouble()};
    s.samplesHash = q.value(27).toString();
    s.hash = q.value(28).toString();
    s.samplesThinned = q.value(29).toInt() != 0;
    s.prevHash = q.value(30).toString();
    // More than 31 columns means the current list was selected; with the shorter version 2 list
    // the seal version is taken as 1.
    if (q.record().count() > 31) {
        s.sealVersion = q.value(31).toInt();
        s.thinnedSamplesHash = q.value(32).toString();
        s.recordId = q.value(33).toString();
    } else {
        s.sealVersion = 1;
    }
    return s;
}

// One run with everything it has; nullopt when it is not there (error
// untouched) or cannot be read (error set).
std::optional<RunData> ReadRun(QSqlDatabase& db, qint64 id, QSqlError& error,
                               bool beforeV4) {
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
    // The four child tables are read in turn, and && stops at the first failed query, leaving
    // error set and dropping the partial data; rowid or id breaks ties between rows with the same
    // time.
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
                      RunEventFromKey(r.value(1).toString()).value_or(RunEvent::Kind::Operator),
                      r.value(2).toString()});
             });
    return ok ? std::optional<RunData>(std::move(data)) : std::nullopt;
}

// Copies the query's error and returns false, for use as exec() || Failed(q, error).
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
    // The values are bound in the order of the 21 placeholders, id last, so a column added to the
    // UPDATE needs its value at the same place here.
    for (const QVariant& v :
         {QVariant(s.endMs), QVariant(RunEndKey(s.end)), Text(s.faultTips.join(u'\n')),
          QVariant(HygieneVerdictKey(h.verdict)), QVariant(h.maxTemperature),
          QVariant(h.secondsFrom60), QVariant(h.secondsFrom65), QVariant(h.a0), QVariant(h.hue),
          QVariant(h.holdSeconds), Optional(h.holdMin), Optional(h.holdMax),
          QVariant(s.targets.a0), QVariant(s.targets.hue), QVariant(s.targets.setpoint),
          QVariant(s.targets.holdS), QVariant(s.consumption.waterL),
          QVariant(s.consumption.heaterS), QVariant(s.consumption.heaterPowerW),
          QVariant(s.consumption.energyWh), QVariant(id)}) {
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
    // A missing key reads as an empty string; nullopt stands only for a failed query.
    return q.next() ? q.value(0).toString() : QString(QLatin1String(""));
}

bool SetMeta(QSqlDatabase& db, const char* key, const QString& value, QSqlError& error) {
    QSqlQuery q(db);
    // INSERT OR REPLACE overwrites an existing key, so the value is set whether or not it was
    // there before.
    q.prepare(QStringLiteral("INSERT OR REPLACE INTO meta (key, value) VALUES (?, ?)"));
    q.addBindValue(QString::fromLatin1(key));
    q.addBindValue(Text(value));
    return q.exec() || Failed(q, error);
}

// Seals an ended run as the chain's newest: the hash of its samples (and
// of those thinning will keep), the seal before it, its own seal; the
// chain's end moves to it. A file still being migrated to version 2 gets
// seals of the first version.
bool SealRun(QSqlDatabase& db, qint64 id, QSqlError& error, bool beforeV4) {
    std::optional<RunData> data = ReadRun(db, id, error, beforeV4);
    const std::optional<QString> previous = Meta(db, "kette_ende", error);
    const std::optional<QString> recordId =
        beforeV4 ? std::optional<QString>(QString()) : Meta(db, "record_id", error);
    // The three reads share one error, and if any fails nothing is written; a run that does not
    // exist also stops here, with error left as it was.
    if (!data || !previous || !recordId) {
        return false;
    }
    // The summary fields are set on data before RunSeal reads it, and the same values are then
    // written to the row.
    RunSummary& s = data->summary;
    s.samplesHash = SamplesHash(data->samples);
    s.sealVersion = beforeV4 ? 1 : 2;
    s.recordId = *recordId;
    s.thinnedSamplesHash = beforeV4 ? QString() : SamplesHash(MinuteSamples(data->samples));
    const QString seal = RunSeal(*previous, *data);
    QSqlQuery q(db);
    if (beforeV4) {
        q.prepare(
            QStringLiteral("UPDATE runs SET proben_sha = ?, prev_hash = ?, hash = ? WHERE id = ?"));
    } else {
        q.prepare(QStringLiteral("UPDATE runs SET proben_sha = ?, prev_hash = ?, hash = ?,"
                                 " siegel_version = 2, proben_minuten_sha = ? WHERE id = ?"));
    }
    q.addBindValue(s.samplesHash);
    q.addBindValue(Text(*previous));
    q.addBindValue(seal);
    if (!beforeV4) {
        q.addBindValue(s.thinnedSamplesHash);
    }
    q.addBindValue(id);
    // The chain end in meta moves to the new seal only after the run row was updated.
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
    // ok is false when the query fails; the ids are the first column of each row, in the query's
    // order.
    ok = q.exec() || Failed(q, error);
    while (ok && q.next()) {
        ids.push_back(q.value(0).toLongLong());
    }
    return ids;
}

} // namespace brovik::record
