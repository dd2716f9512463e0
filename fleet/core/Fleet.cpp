#include "fleet/core/Fleet.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace brovik::fleet {

namespace {

QByteArray Compact(const QJsonObject& json) {
    return QJsonDocument(json).toJson(QJsonDocument::Compact);
}

QByteArray Compact(const QJsonArray& json) {
    return QJsonDocument(json).toJson(QJsonDocument::Compact);
}

QJsonObject Object(const QByteArray& text) {
    return text.isEmpty() ? QJsonObject() : QJsonDocument::fromJson(text).object();
}

std::optional<double> Number(const QJsonObject& json, const char* name) {
    const QJsonValue value = json.value(QLatin1String(name));
    if (!value.isDouble()) {
        return std::nullopt;
    }
    return value.toDouble();
}

std::optional<int> Integer(const QJsonObject& json, const char* name) {
    const std::optional<double> value = Number(json, name);
    if (!value) {
        return std::nullopt;
    }
    return static_cast<int>(*value);
}

} // namespace

Fleet::Fleet(FleetStore& store, Log log) : store_(store), log_(std::move(log)) {
    machines_ = store_.machines();
    for (int i = 0; i < static_cast<int>(machines_.size()); ++i) {
        index_.insert(machines_[i].machineId, i);
    }
}

MachineRecord& Fleet::machine(const QString& id, int* index) {
    auto found = index_.constFind(id);
    if (found != index_.cend()) {
        *index = *found;
        return machines_[*found];
    }
    *index = static_cast<int>(machines_.size());
    index_.insert(id, *index);
    MachineRecord record;
    record.machineId = id;
    machines_.push_back(record);
    return machines_.back();
}

void Fleet::tell(int index) {
    if (changed_) {
        changed_(index);
    }
}

void Fleet::receive(const QByteArray& topic, const QByteArray& payload, qint64 nowMs,
                    qsizetype size) {
    ++counts_.received;
    const FleetMessage message = ParseFleetMessage(topic, payload);
    if (message.kind == FleetMessage::Kind::Rejected) {
        ++counts_.rejected;
        log_(QStringLiteral("Nachricht verworfen (%1, %2 Bytes): %3")
                 .arg(QString::fromUtf8(topic.left(120)))
                 .arg(size >= 0 ? size : payload.size())
                 .arg(message.why));
        return;
    }
    int index = -1;
    MachineRecord& record = machine(message.machineId, &index);
    const MachineRecord before = record;
    record.lastSeenMs = nowMs;

    switch (message.kind) {
    case FleetMessage::Kind::Availability: {
        const QString now = message.online ? QStringLiteral("online") : QStringLiteral("offline");
        if (record.availability != now) {
            record.availability = now;
            record.availabilitySinceMs = nowMs;
        }
        break;
    }
    case FleetMessage::Kind::State: {
        const QJsonObject old = Object(record.state);
        const qint64 oldTime = ParseTime(old.value(QLatin1String("time")).toString());
        if (message.timeMs < oldTime) {
            break; // an older state than the one kept (a retained one, late)
        }
        record.state = Compact(message.json);
        // The state says whether a fault is latched now: the window follows
        // it also when the fault's own message came before the fleet started.
        const QJsonObject fault = message.json.value(QLatin1String("fault")).toObject();
        const QJsonValue latched = fault.value(QLatin1String("latched"));
        if (latched.isBool()) {
            if (!latched.toBool()) {
                record.faultSinceMs = 0;
                record.faultTips.clear();
            } else if (record.faultSinceMs == 0) {
                record.faultSinceMs = message.timeMs;
                record.faultTips = Compact(fault.value(QLatin1String("tips")).toArray());
            }
        }
        break;
    }
    case FleetMessage::Kind::Run: {
        if (store_.addRun(message.machineId, message.runId, message.timeMs, message.json)) {
            ++counts_.runsStored;
        } else if (!store_.failure()) {
            ++counts_.runsDuplicate;
        }
        const QJsonObject last = Object(record.lastRun);
        if (last.isEmpty() || message.runId >= last.value(QLatin1String("run_id")).toInteger()) {
            record.lastRun = Compact(message.json);
        }
        break;
    }
    case FleetMessage::Kind::Fault: {
        const QJsonArray tips = message.json.value(QLatin1String("tips")).toArray();
        store_.addFault(message.machineId, message.timeMs, message.latched, Compact(tips));
        if (message.latched) {
            if (record.faultSinceMs == 0 || message.timeMs >= record.faultSinceMs) {
                record.faultSinceMs = message.timeMs;
                record.faultTips = Compact(tips);
            }
        } else if (record.faultSinceMs != 0 && message.timeMs >= record.faultSinceMs) {
            record.faultSinceMs = 0;
            record.faultTips.clear();
        }
        break;
    }
    case FleetMessage::Kind::Rejected:
        break;
    }
    // lastSeen alone changes on every message: the record takes it with
    // the next change that matters, the window shows it at once.
    MachineRecord withoutSeen = record;
    withoutSeen.lastSeenMs = before.lastSeenMs;
    if (!(withoutSeen == before) || before.machineId.isEmpty() || before.lastSeenMs == 0) {
        store_.saveMachine(record);
    }
    if (store_.failure() && !storeFailureTold_) {
        storeFailureTold_ = true;
        log_(QStringLiteral("Flottenaufzeichnung gestört, es wird nichts mehr gespeichert: %1")
                 .arg(*store_.failure()));
    }
    tell(index);
}

MachineView ViewOf(const MachineRecord& record) {
    MachineView view;
    view.machineId = record.machineId;
    view.online = record.availability == QLatin1String("online")    ? 1
                  : record.availability == QLatin1String("offline") ? 0
                                                                     : -1;
    view.sinceMs = record.availabilitySinceMs;
    const QJsonObject state = Object(record.state);
    view.operationMode = state.value(QLatin1String("operation_mode")).toString();
    view.program = state.value(QLatin1String("program")).toString();
    view.step = Integer(state, "step");
    view.stepCount = Integer(state, "step_count");
    view.temperatureC = Number(state, "temperature_c");
    view.setpointC = Number(state, "setpoint_c");
    view.stateTimeMs = std::max<qint64>(0, ParseTime(state.value(QLatin1String("time")).toString()));
    const QJsonObject run = Object(record.lastRun);
    view.hasRun = !run.isEmpty();
    if (view.hasRun) {
        view.runId = run.value(QLatin1String("run_id")).toInteger();
        view.runEndMs = std::max<qint64>(0, ParseTime(run.value(QLatin1String("end")).toString()));
        view.a0 = Number(run, "a0");
        view.a0Target = Number(run, "a0_target");
        view.hue = Number(run, "hue");
        view.hueTarget = Number(run, "hue_target");
        view.holdS = Number(run, "hold_s");
        view.holdMinC = Number(run, "hold_min_c");
        view.holdMaxC = Number(run, "hold_max_c");
        view.runSetpointC = Number(run, "setpoint_c");
        view.verdict = run.value(QLatin1String("verdict")).toString();
        view.ending = run.value(QLatin1String("ending")).toString();
    }
    view.faultSinceMs = record.faultSinceMs;
    const QJsonArray tips = QJsonDocument::fromJson(record.faultTips).array();
    for (const QJsonValue& tip : tips) {
        view.faultTips << tip.toString();
    }
    return view;
}

QString OperationModeText(const QString& mode) {
    static const QHash<QString, QString> words = {
        {QStringLiteral("starting"), QStringLiteral("Startet")},
        {QStringLiteral("ready"), QStringLiteral("Bereit")},
        {QStringLiteral("filling"), QStringLiteral("Füllen")},
        {QStringLiteral("heating"), QStringLiteral("Heizen")},
        {QStringLiteral("washing"), QStringLiteral("Umwälzen")},
        {QStringLiteral("draining"), QStringLiteral("Abpumpen")},
        {QStringLiteral("running"), QStringLiteral("Programm läuft")},
        {QStringLiteral("manual"), QStringLiteral("Handbetrieb")},
        {QStringLiteral("fault"), QStringLiteral("Störung")},
        {QStringLiteral("off"), QStringLiteral("Aus")},
    };
    return words.value(mode, mode);
}

QString VerdictText(const QString& verdict, std::optional<double> setpointC) {
    const QString set = setpointC ? QStringLiteral("%1 °C").arg(*setpointC, 0, 'g', 4)
                                  : QStringLiteral("Sollwert");
    if (verdict == QLatin1String("held")) {
        return QStringLiteral("%1 erreicht und gehalten").arg(set);
    }
    if (verdict == QLatin1String("not-reached")) {
        return QStringLiteral("%1 nicht erreicht").arg(set);
    }
    if (verdict == QLatin1String("not-held")) {
        return QStringLiteral("%1 nicht gehalten").arg(set);
    }
    if (verdict == QLatin1String("none")) {
        return QStringLiteral("ohne Reinigen");
    }
    return verdict;
}

QString EndingText(const QString& ending) {
    static const QHash<QString, QString> words = {
        {QStringLiteral("finished"), QStringLiteral("fertig")},
        {QStringLiteral("stopped"), QStringLiteral("gestoppt")},
        {QStringLiteral("fault"), QStringLiteral("Fehler")},
        {QStringLiteral("cut-off"), QStringLiteral("abgebrochen")},
    };
    return words.value(ending, ending);
}

QString DurationText(qint64 ms) {
    const qint64 minutes = std::max<qint64>(0, ms) / 60000;
    if (minutes < 60) {
        return QStringLiteral("%1 min").arg(minutes);
    }
    const qint64 hours = minutes / 60;
    if (hours < 24) {
        return QStringLiteral("%1 h %2 min").arg(hours).arg(minutes % 60, 2, 10, QLatin1Char('0'));
    }
    const qint64 days = hours / 24;
    return QStringLiteral("%1 %2 %3 h")
        .arg(days)
        .arg(days == 1 ? QStringLiteral("Tag") : QStringLiteral("Tage"))
        .arg(hours % 24);
}

} // namespace brovik::fleet
