/*
 * Builds the JSON payloads and topic names a machine publishes, so tests can feed the fleet code
 * state, run, fault and chained-run messages. Most builders fill a fixed text template with
 * positional QString::arg substitutions and return UTF-8 bytes. ChainRunJson instead parses a
 * RunJson result, adds the chain fields and serializes it again in compact form. Seal and
 * CheckpointJson supply the values that chained runs link through.
 */
#pragma once

// Messages as a machine publishes them (docs/mqtt.md), for the fleet's tests.

#include <QByteArray>
#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

namespace brovik::test {

inline QByteArray StateJson(const QString& id, const QString& time, const QString& mode,
                            int step, double temperature, bool latched = false) {
    // The first arg call fills %1 to %3 with id, time and mode. Each later single-value arg
    // replaces the lowest placeholder still left: step, then temperature, then the latched flag.
    return QStringLiteral(
               R"({"machine_id":"%1","time":"%2","operation_mode":"%3","program":"Normal 65°C",)"
               R"("program_running":true,"step":%4,"step_count":46,"temperature_c":%5,)"
               R"("setpoint_c":65.0,"fill_l":4.5,"outputs":{"heater":true},"links":{"mcu":true,)"
               R"("relay":true},"fault":{"latched":%6,"tips":[]}})")
        .arg(id, time, mode)
        .arg(step)
        .arg(temperature)
        .arg(latched ? "true" : "false")
        .toUtf8();
}

inline QByteArray RunJson(const QString& id, int runId, const QString& start,
                          const QString& verdict = QStringLiteral("held"), double a0 = 0.961) {
    // The template places %5 before %4. The call arg(start, verdict) fills %3 and %4, which leaves
    // a0 for %5, so with the default value the payload reads "a0":0.961.
    return QStringLiteral(
               R"({"machine_id":"%1","run_id":%2,"seal":"5f0c","program":"Normal 65°C",)"
               R"("program_version":"6e32f87e501e","software_version":"Brovik 2.0",)"
               R"("start":"%3","end":"2026-01-05T07:31:08.000Z","start_step":1,)"
               R"("ending":"finished","fault_tips":[],"a0":%5,"a0_target":60,"hue":1323.6,)"
               R"("hue_target":3600,"hold_s":26,"hold_min_c":64.15,"hold_max_c":65.42,)"
               R"("setpoint_c":65,"hold_target_s":120,"verdict":"%4","water_l":21.127,)"
               R"("heater_s":4362,"energy_wh":2423.3})")
        .arg(id)
        .arg(runId)
        .arg(start, verdict)
        .arg(a0)
        .toUtf8();
}

inline QByteArray FaultJson(const QString& id, const QString& time, bool latched,
                            const QString& tip = QStringLiteral(
                                "Füllmenge in Zeitrahmen zu klein, Wasserhahn offen?")) {
    // With latched false, %4 becomes empty, giving "event":"reset","tips":[]. With latched true,
    // the tip is quoted into a one-element array.
    return QStringLiteral(R"({"machine_id":"%1","time":"%2","event":"%3","tips":[%4]})")
        .arg(id, time, latched ? "latched" : "reset",
             latched ? QStringLiteral("\"%1\"").arg(tip) : QString())
        .toUtf8();
}

// A seal as the machines write them: 64 hex characters, one per tag.
inline QString Seal(const QString& tag) {
    // A SHA-256 digest is 32 bytes, and toHex makes it 64 lowercase characters. The same tag
    // always yields the same seal, so tests can rebuild an expected prev_seal from its tag.
    return QString::fromLatin1(
        QCryptographicHash::hash(tag.toUtf8(), QCryptographicHash::Sha256).toHex());
}

inline const QString RecordA = QStringLiteral("0123456789abcdef0123456789abcdef");
inline const QString RecordB = QStringLiteral("fedcba9876543210fedcba9876543210");

// A run of a record with its place in the chain; checkpoint: the removal
// checkpoint right before it, or empty.
inline QByteArray ChainRunJson(const QString& id, const QString& record, int runId,
                               const QString& seal, const QString& prevSeal,
                               const QJsonObject& checkpoint = {},
                               const QString& start = QStringLiteral("2026-01-05T06:00:00.000Z")) {
    // Starting from RunJson keeps the fixed run fields in one place. Assigning seal replaces the
    // template's "5f0c".
    QJsonObject run = QJsonDocument::fromJson(RunJson(id, runId, start)).object();
    run[QStringLiteral("record_id")] = record;
    run[QStringLiteral("seal")] = seal;
    run[QStringLiteral("prev_seal")] = prevSeal;
    // A default, empty checkpoint leaves the key out entirely rather than writing {}.
    if (!checkpoint.isEmpty()) {
        run[QStringLiteral("checkpoint")] = checkpoint;
    }
    return QJsonDocument(run).toJson(QJsonDocument::Compact);
}

inline QJsonObject CheckpointJson(const QString& seal, const QString& prevSeal, int removed,
                                  int throughRun, const QString& throughSeal) {
    return QJsonObject{{QStringLiteral("seal"), seal},
                       {QStringLiteral("prev_seal"), prevSeal},
                       {QStringLiteral("removed"), removed},
                       {QStringLiteral("through_run"), throughRun},
                       {QStringLiteral("through_seal"), throughSeal}};
}

inline QByteArray Topic(const QString& id, const char* kind) {
    // Topic("m1", "state") gives "brovik/m1/state".
    return QStringLiteral("brovik/%1/%2").arg(id, QLatin1String(kind)).toUtf8();
}

} // namespace brovik::test
