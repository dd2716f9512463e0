/*
 * Checks one broker message and turns it into a FleetMessage. The topic must read brovik/<machine
 * id>/<kind>. An ack is returned as its own kind without looking at the payload. Availability is
 * plain text, while state, run and fault must be JSON objects whose machine_id equals the topic's.
 * Each payload is checked against a table of Field rows by CheckFields and HasType. The first
 * failing check returns a Rejected message with a German reason prefixed by the kind. On success
 * the time, run id, seals and checkpoint are copied out. RunFields also gives FleetCsv its column
 * order.
 */
#include "fleet/core/FleetMessage.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <cmath>

namespace brovik::fleet {

namespace {

// The types a field may have; TypeName gives the German word used in reasons.
enum class Type { Text, Number, Integer, Flag, Time, Texts, Object };

// One row of a check table: the JSON key, its type and whether it must be there.
struct Field {
    const char* name;
    Type type;
    bool required; // present and not null
};

const char* TypeName(Type type) {
    switch (type) {
    case Type::Text: return "Text";
    case Type::Number: return "Zahl";
    case Type::Integer: return "ganze Zahl";
    case Type::Flag: return "true/false";
    case Type::Time: return "Zeit (ISO 8601)";
    case Type::Texts: return "Liste von Texten";
    case Type::Object: return "Objekt";
    }
    return "?";
}

// JSON numbers are doubles, so "integer" means finite, integral and below 9e15 in magnitude, where
// a double holds every integer exactly: 3.0 passes, while 3.5 and 1e16 fail.
bool IsInteger(const QJsonValue& value) {
    if (!value.isDouble()) {
        return false;
    }
    const double d = value.toDouble();
    return std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.0e15;
}

bool HasType(const QJsonValue& value, Type type) {
    switch (type) {
    case Type::Text: return value.isString();
    // Any double passes, integral or not.
    case Type::Number: return value.isDouble();
    case Type::Integer: return IsInteger(value);
    case Type::Flag: return value.isBool();
    // A time is a string that ParseTime accepts; because it requires >= 0, a time before the epoch
    // fails too.
    case Type::Time: return value.isString() && ParseTime(value.toString()) >= 0;
    // Every item must be a string; an empty array passes.
    case Type::Texts: {
        if (!value.isArray()) {
            return false;
        }
        const QJsonArray array = value.toArray();
        for (const QJsonValue& item : array) {
            if (!item.isString()) {
                return false;
            }
        }
        return true;
    }
    case Type::Object: return value.isObject();
    }
    return false;
}

// Empty when every field has its type; else why not.
QString CheckFields(const QJsonObject& json, std::initializer_list<Field> fields) {
    // Fields are checked in list order and the first failure is returned, so the reason names the
    // earliest failing field. Null counts as absent: an optional null field passes, and a required
    // one reports "fehlt".
    for (const Field& field : fields) {
        const QJsonValue value = json.value(QLatin1String(field.name));
        if (value.isUndefined() || value.isNull()) {
            if (field.required) {
                return QStringLiteral("Feld \"%1\" fehlt").arg(QLatin1String(field.name));
            }
            continue;
        }
        if (!HasType(value, field.type)) {
            return QStringLiteral("Feld \"%1\" ist kein(e) %2")
                .arg(QLatin1String(field.name), QLatin1String(TypeName(field.type)));
        }
    }
    return {};
}

// machineId stays empty when the topic did not yield a valid one.
FleetMessage Reject(QString machineId, QString why) {
    FleetMessage message;
    message.kind = FleetMessage::Kind::Rejected;
    message.machineId = std::move(machineId);
    message.why = std::move(why);
    return message;
}

} // namespace

bool ValidMachineId(const QString& id) {
    // The length counts UTF-16 units and is checked before the loop; an empty id fails.
    if (id.isEmpty() || id.size() > MaxMachineId) {
        return false;
    }
    for (const QChar c : id) {
        const char16_t u = c.unicode();
        // Only ASCII: "kessel-1" and "K_2" pass, while "kessel 1" and any umlaut fail.
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
                        (u >= '0' && u <= '9') || u == '-' || u == '_';
        if (!ok) {
            return false;
        }
    }
    return true;
}

bool ValidRecordId(const QString& text) {
    // Exactly 32 characters; uppercase hex such as 'A' fails.
    if (text.size() != 32) {
        return false;
    }
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f'))) {
            return false;
        }
    }
    return true;
}

qint64 ParseTime(const QString& text) {
    // A cheap bound before parsing: a full date, a time to the second and "Z" already take 20
    // characters.
    if (text.size() < 20 || text.size() > 40) {
        return -1;
    }
    const QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!time.isValid() || time.timeSpec() == Qt::LocalTime) {
        return -1; // a time without its zone is not the contract's
    }
    // With "Z" or an offset the time is absolute, so milliseconds since the epoch can be compared
    // across machines.
    return time.toMSecsSinceEpoch();
}

// Built once; its order is the CSV's column order.
const QStringList& RunFields() {
    static const QStringList fields = {
        QStringLiteral("machine_id"),    QStringLiteral("run_id"),
        QStringLiteral("seal"),          QStringLiteral("program"),
        QStringLiteral("program_version"), QStringLiteral("software_version"),
        QStringLiteral("start"),         QStringLiteral("end"),
        QStringLiteral("start_step"),    QStringLiteral("ending"),
        QStringLiteral("fault_tips"),    QStringLiteral("a0"),
        QStringLiteral("a0_target"),     QStringLiteral("hue"),
        QStringLiteral("hue_target"),    QStringLiteral("hold_s"),
        QStringLiteral("hold_min_c"),    QStringLiteral("hold_max_c"),
        QStringLiteral("setpoint_c"),    QStringLiteral("hold_target_s"),
        QStringLiteral("verdict"),       QStringLiteral("water_l"),
        QStringLiteral("heater_s"),      QStringLiteral("energy_wh"),
    };
    return fields;
}

FleetMessage ParseFleetMessage(const QByteArray& topic, const QByteArray& payload) {
    // "brovik/k1/state" splits into "brovik", "k1" and "state"; at least two parts are needed, and
    // the first must be "brovik".
    const QList<QByteArray> parts = topic.split('/');
    if (parts.size() < 2 || parts[0] != "brovik") {
        // The topic is cut to 200 bytes so that a long topic cannot flood the log.
        return Reject({}, QStringLiteral("Thema \"%1\" gehört nicht zur Flotte")
                              .arg(QString::fromUtf8(topic.left(200))));
    }
    const QString id = QString::fromUtf8(parts[1]);
    if (!ValidMachineId(id)) {
        return Reject({}, QStringLiteral("Maschinenkennung \"%1\" ungültig (erlaubt: Buchstaben, "
                                         "Ziffern, - und _, höchstens %2 Zeichen)")
                              .arg(id.left(80))
                              .arg(MaxMachineId));
    }
    // A kind exists only with exactly three parts, so "brovik/k1" and "brovik/k1/state/x" fall
    // through to the unknown-topic rejection.
    const QByteArray kind = parts.size() == 3 ? parts[2] : QByteArray();
    // This is checked before the size limit; the payload is not read.
    if (kind == "ack") {
        // The fleet's own acknowledgement (retained), back through its
        // subscription.
        FleetMessage ack;
        ack.kind = FleetMessage::Kind::Ack;
        ack.machineId = id;
        return ack;
    }
    if (kind != "availability" && kind != "state" && kind != "run" && kind != "fault") {
        return Reject(id, QStringLiteral("unbekanntes Thema \"%1\"")
                              .arg(QString::fromUtf8(topic.left(200))));
    }
    // The size is checked before any parsing, against 64 KiB; the id is already valid here, so the
    // rejection names the machine.
    if (payload.size() > MaxPayload) {
        return Reject(id, QStringLiteral("%1: Nachricht zu groß (%2 Bytes, höchstens %3)")
                              .arg(QString::fromLatin1(kind))
                              .arg(payload.size())
                              .arg(MaxPayload));
    }
    FleetMessage message;
    message.machineId = id;
    if (kind == "availability") {
        // Exact bytes: "online\n" or "Online" is rejected.
        if (payload != "online" && payload != "offline") {
            return Reject(id, QStringLiteral("availability: weder \"online\" noch \"offline\""));
        }
        message.kind = FleetMessage::Kind::Availability;
        message.online = payload == "online";
        return message;
    }

    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(payload, &error);
    if (error.error != QJsonParseError::NoError) {
        return Reject(id, QStringLiteral("%1: kein JSON (%2 bei Zeichen %3)")
                              .arg(QString::fromLatin1(kind), error.errorString())
                              .arg(error.offset));
    }
    if (!document.isObject()) {
        return Reject(id, QStringLiteral("%1: kein JSON-Objekt").arg(QString::fromLatin1(kind)));
    }
    message.json = document.object();
    const QJsonValue named = message.json.value(QLatin1String("machine_id"));
    // The payload must name the same machine as its topic, so one machine's topic cannot carry
    // another machine's data.
    if (!named.isString() || named.toString() != id) {
        return Reject(id, QStringLiteral("%1: machine_id fehlt oder passt nicht zum Thema")
                              .arg(QString::fromLatin1(kind)));
    }

    // why holds the first failure; each later check runs only while it is still empty.
    QString why;
    if (kind == "state") {
        message.kind = FleetMessage::Kind::State;
        why = CheckFields(message.json, {
            {"time", Type::Time, true},
            {"operation_mode", Type::Text, false},
            {"program", Type::Text, false},
            {"program_running", Type::Flag, false},
            {"step", Type::Integer, false},
            {"step_count", Type::Integer, false},
            {"temperature_c", Type::Number, false},
            {"setpoint_c", Type::Number, false},
            {"fill_l", Type::Number, false},
            {"outputs", Type::Object, false},
            {"links", Type::Object, false},
            {"fault", Type::Object, false},
        });
        if (why.isEmpty()) {
            // When "fault" is absent, toObject() gives an empty object, and all of its optional
            // fields pass.
            const QJsonObject fault = message.json.value(QLatin1String("fault")).toObject();
            why = CheckFields(fault, {{"latched", Type::Flag, false}, {"tips", Type::Texts, false}});
            if (!why.isEmpty()) {
                why = QStringLiteral("im Objekt \"fault\": ") + why;
            }
        }
        // "time" is required and of type Time, so on success this is never -1.
        message.timeMs = ParseTime(message.json.value(QLatin1String("time")).toString());
    } else if (kind == "run") {
        message.kind = FleetMessage::Kind::Run;
        why = CheckFields(message.json, {
            {"run_id", Type::Integer, true},
            {"start", Type::Time, true},
            {"end", Type::Time, false},
            {"seal", Type::Text, false},
            {"program", Type::Text, false},
            {"program_version", Type::Text, false},
            {"software_version", Type::Text, false},
            {"start_step", Type::Integer, false},
            {"ending", Type::Text, false},
            {"fault_tips", Type::Texts, false},
            {"a0", Type::Number, false},
            {"a0_target", Type::Number, false},
            {"hue", Type::Number, false},
            {"hue_target", Type::Number, false},
            {"hold_s", Type::Number, false},
            {"hold_min_c", Type::Number, false},
            {"hold_max_c", Type::Number, false},
            {"setpoint_c", Type::Number, false},
            {"hold_target_s", Type::Number, false},
            {"verdict", Type::Text, false},
            {"water_l", Type::Number, false},
            {"heater_s", Type::Number, false},
            {"energy_wh", Type::Number, false},
            {"record_id", Type::Text, false},
            {"prev_seal", Type::Text, false},
            {"checkpoint", Type::Object, false},
        });
        // These are read before the result of the check is known; an absent field gives "".
        message.recordId = message.json.value(QLatin1String("record_id")).toString();
        message.seal = message.json.value(QLatin1String("seal")).toString();
        message.prevSeal = message.json.value(QLatin1String("prev_seal")).toString();
        // An empty record_id is allowed; a non-empty one must be 32 lowercase hex digits.
        if (why.isEmpty() && !message.recordId.isEmpty() && !ValidRecordId(message.recordId)) {
            why = QStringLiteral("Feld \"record_id\" ist keine Kennung aus 32 Hexziffern");
        }
        const QJsonValue checkpoint = message.json.value(QLatin1String("checkpoint"));
        // All five checkpoint fields are required; message.checkpoint is set only when every one
        // passes, and otherwise stays empty.
        if (why.isEmpty() && checkpoint.isObject()) {
            const QJsonObject point = checkpoint.toObject();
            why = CheckFields(point, {
                {"seal", Type::Text, true},
                {"prev_seal", Type::Text, true},
                {"removed", Type::Integer, true},
                {"through_run", Type::Integer, true},
                {"through_seal", Type::Text, true},
            });
            if (!why.isEmpty()) {
                why = QStringLiteral("im Objekt \"checkpoint\": ") + why;
            } else {
                RunCheckpoint read;
                read.seal = point.value(QLatin1String("seal")).toString();
                read.prevSeal = point.value(QLatin1String("prev_seal")).toString();
                // Both fields passed the integer check, so toInteger() returns their exact values.
                read.removed = point.value(QLatin1String("removed")).toInteger();
                read.throughRun = point.value(QLatin1String("through_run")).toInteger();
                read.throughSeal = point.value(QLatin1String("through_seal")).toString();
                message.checkpoint = read;
            }
        }
        if (why.isEmpty()) {
            // run_id passed the integer check, so the cast is exact; -1 is rejected, and 0 is
            // allowed.
            const double runId = message.json.value(QLatin1String("run_id")).toDouble();
            if (runId < 0) {
                why = QStringLiteral("Feld \"run_id\" ist negativ");
            }
            message.runId = static_cast<qint64>(runId);
        }
        // "start" is required and of type Time, so on success timeMs is the run's start.
        message.timeMs = ParseTime(message.json.value(QLatin1String("start")).toString());
    } else {
        // Every other kind has already been rejected or returned, so this branch is "fault".
        message.kind = FleetMessage::Kind::Fault;
        why = CheckFields(message.json, {
            {"time", Type::Time, true},
            {"event", Type::Text, true},
            {"tips", Type::Texts, false},
        });
        // An absent event gives "", which the required check has already rejected; "reset" leaves
        // latched false.
        const QString event = message.json.value(QLatin1String("event")).toString();
        if (why.isEmpty() && event != QLatin1String("latched") &&
            event != QLatin1String("reset")) {
            why = QStringLiteral("Feld \"event\" ist weder \"latched\" noch \"reset\"");
        }
        message.latched = event == QLatin1String("latched");
        message.timeMs = ParseTime(message.json.value(QLatin1String("time")).toString());
    }
    if (!why.isEmpty()) {
        // For example: "run: Feld \"run_id\" ist negativ".
        return Reject(id, QStringLiteral("%1: %2").arg(QString::fromLatin1(kind), why));
    }
    return message;
}

} // namespace brovik::fleet
