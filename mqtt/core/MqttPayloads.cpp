/*
 * Builds the MQTT payloads and topic names of one machine as JSON from plain inputs, and keeps no
 * state of its own. StateBody turns an MqttStateInput into the state object without a time, so a
 * caller can compare two bodies to see whether anything changed; StateJson adds the time only when
 * the message goes out. RunJson and FaultJson render a finished run and a fault event, and
 * ParseFleetAck reads the fleet's confirmation of sent runs back in. DiscoveryConfigs describes
 * four Home Assistant entities that all read their values from the state topic through value
 * templates. Times are ISO 8601 in UTC with milliseconds.
 */
#include "mqtt/core/MqttPayloads.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <cmath>

namespace brovik::mqtt {

namespace {

// Measured values to the hundredth: the probe reads no finer, and the state
// does not change with noise below that.
double Hundredths(double value) { return std::isfinite(value) ? std::round(value * 100.0) / 100.0 : 0.0; }

// NaN and infinity have no JSON number, so they become null; every finite value passes unchanged.
QJsonValue Number(double value) {
    return std::isfinite(value) ? QJsonValue(value) : QJsonValue(QJsonValue::Null);
}

// An absent value and a non-finite one both come out as null, so a reader of the JSON cannot tell
// them apart.
QJsonValue Optional(const std::optional<double>& value) {
    return value ? Number(*value) : QJsonValue(QJsonValue::Null);
}

QJsonArray Texts(const QStringList& texts) { return QJsonArray::fromStringList(texts); }

// Compact form, with no spaces or line breaks, keeps each broker payload as small as the JSON
// allows.
QByteArray Compact(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

// Each topic is brovik/<machineId>/<kind>. For machine id "k1" the state topic is
// "brovik/k1/state". The id goes in as given, with no escaping.
MqttTopics::MqttTopics(const QString& machineId)
    : availability(QStringLiteral("brovik/%1/availability").arg(machineId)),
      state(QStringLiteral("brovik/%1/state").arg(machineId)),
      run(QStringLiteral("brovik/%1/run").arg(machineId)),
      fault(QStringLiteral("brovik/%1/fault").arg(machineId)),
      ack(QStringLiteral("brovik/%1/ack").arg(machineId)) {}

// Reads the wall time as milliseconds since the epoch and shows it in UTC whatever the local zone.
// For example, 0 gives "1970-01-01T00:00:00.000Z".
QString MqttTime(qint64 wallMs) {
    return QDateTime::fromMSecsSinceEpoch(wallMs, Qt::UTC).toString(Qt::ISODateWithMs);
}

// The phase decides first, and only Ready or Running go on to the links, the manual panel and the
// program. While a program runs, the outputs are checked in a fixed order. With inflow and heater
// both on, the mode is "filling". A running program with none of those four outputs on is
// "running".
QString OperationMode(const MqttStateInput& input) {
    const MqttStateInput::Outputs& o = input.outputs;
    switch (input.phase) {
    case ServerPhase::ShuttingDown:
        return QStringLiteral("off");
    case ServerPhase::Fault:
        return QStringLiteral("fault");
    case ServerPhase::Starting:
        return QStringLiteral("starting");
    case ServerPhase::Ready:
    case ServerPhase::Running:
        break;
    }
    // Either link down reads as "starting" even when the phase is already Ready or Running.
    if (!input.mcuLink || !input.relayLink) {
        return QStringLiteral("starting");
    }
    if (input.manual) {
        return QStringLiteral("manual");
    }
    if (!input.programmLaeuft) {
        return QStringLiteral("ready");
    }
    if (o.zulauf) {
        return QStringLiteral("filling");
    }
    if (o.heizung) {
        return QStringLiteral("heating");
    }
    if (o.umwaelzen) {
        return QStringLiteral("washing");
    }
    if (o.ablauf) {
        return QStringLiteral("draining");
    }
    return QStringLiteral("running");
}

// Holds each of the ten values OperationMode can return. DiscoveryConfigs sends this list as the
// options of the enum sensor, so a mode added above must be added here too.
QStringList OperationModes() {
    return {QStringLiteral("off"),     QStringLiteral("fault"),   QStringLiteral("starting"),
            QStringLiteral("manual"),  QStringLiteral("filling"), QStringLiteral("heating"),
            QStringLiteral("washing"), QStringLiteral("draining"), QStringLiteral("running"),
            QStringLiteral("ready")};
}

QJsonObject StateBody(const MqttStateInput& input, const QString& machineId) {
    const MqttStateInput::Outputs& o = input.outputs;
    QJsonObject outputs{
        {QStringLiteral("heater"), o.heizung},
        {QStringLiteral("inflow"), o.zulauf},
        {QStringLiteral("circulation"), o.umwaelzen},
        {QStringLiteral("drain"), o.ablauf},
        {QStringLiteral("detergent"), o.reiniger},
        {QStringLiteral("regeneration"), o.regenerieren},
        {QStringLiteral("diverter"), o.wasserweiche},
        {QStringLiteral("alarm"), o.alarm},
    };
    QJsonObject links{{QStringLiteral("mcu"), input.mcuLink},
                      {QStringLiteral("relay"), input.relayLink}};
    // Tips go out only while the phase is Fault. In any other phase the list is empty, even if
    // faultTips still holds entries.
    const bool faultLatched = input.phase == ServerPhase::Fault;
    QJsonObject fault{{QStringLiteral("latched"), faultLatched},
                      {QStringLiteral("tips"), Texts(faultLatched ? input.faultTips
                                                                  : QStringList())}};
    // The set-point is known while the heating runs.
    const QJsonValue setpoint = input.sollTemperatur
                                    ? Number(Hundredths(*input.sollTemperatur))
                                    : QJsonValue(QJsonValue::Null);
    // An empty program name becomes null. The step is null unless a program runs, so a leftover
    // step number is not shown. step_count is sent as it stands.
    return QJsonObject{
        {QStringLiteral("machine_id"), machineId},
        {QStringLiteral("operation_mode"), OperationMode(input)},
        {QStringLiteral("program"), input.programm.isEmpty() ? QJsonValue(QJsonValue::Null)
                                                             : QJsonValue(input.programm)},
        {QStringLiteral("program_running"), input.programmLaeuft},
        {QStringLiteral("step"), input.programmLaeuft ? QJsonValue(input.schritt)
                                                      : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("step_count"), input.schritte},
        {QStringLiteral("temperature_c"), Number(Hundredths(input.temperatur))},
        {QStringLiteral("setpoint_c"), setpoint},
        {QStringLiteral("fill_l"), Number(Hundredths(input.fuellstand))},
        {QStringLiteral("outputs"), outputs},
        {QStringLiteral("links"), links},
        {QStringLiteral("fault"), fault},
    };
}

// Takes the body by value, so the caller's copy, which is kept for comparing, stays without the
// time field.
QByteArray StateJson(QJsonObject body, qint64 wallMs) {
    body.insert(QStringLiteral("time"), MqttTime(wallMs));
    return Compact(body);
}

// Empty version strings become null, start and end are UTC times, and hold_min_c and hold_max_c
// are null when the summary has no value. The seal and prev_seal fields let the receiver chain
// this run to the one before it.
QByteArray RunJson(const record::OutgoingRun& outgoing, const QString& machineId) {
    const record::RunSummary& run = outgoing.summary;
    const record::Hygiene& h = run.hygiene;
    QJsonObject json{
        {QStringLiteral("machine_id"), machineId},
        {QStringLiteral("record_id"), run.recordId},
        {QStringLiteral("run_id"), run.id},
        {QStringLiteral("seal"), run.hash},
        {QStringLiteral("prev_seal"), run.prevHash},
        {QStringLiteral("program"), run.program},
        {QStringLiteral("program_version"), run.programVersion.isEmpty()
                                                ? QJsonValue(QJsonValue::Null)
                                                : QJsonValue(run.programVersion)},
        {QStringLiteral("software_version"), run.softwareVersion.isEmpty()
                                                 ? QJsonValue(QJsonValue::Null)
                                                 : QJsonValue(run.softwareVersion)},
        {QStringLiteral("start"), MqttTime(run.startMs)},
        {QStringLiteral("end"), MqttTime(run.endMs)},
        {QStringLiteral("start_step"), run.startStep},
        {QStringLiteral("ending"), record::RunEndKey(run.end)},
        {QStringLiteral("fault_tips"), Texts(run.faultTips)},
        {QStringLiteral("a0"), Number(h.a0)},
        {QStringLiteral("a0_target"), Number(run.targets.a0)},
        {QStringLiteral("hue"), Number(h.hue)},
        {QStringLiteral("hue_target"), Number(run.targets.hue)},
        {QStringLiteral("hold_s"), Number(h.holdSeconds)},
        {QStringLiteral("hold_min_c"), Optional(h.holdMin)},
        {QStringLiteral("hold_max_c"), Optional(h.holdMax)},
        {QStringLiteral("setpoint_c"), Number(run.targets.setpoint)},
        {QStringLiteral("hold_target_s"), Number(run.targets.holdS)},
        {QStringLiteral("verdict"), record::HygieneVerdictKey(h.verdict)},
        {QStringLiteral("water_l"), Number(run.consumption.waterL)},
        {QStringLiteral("heater_s"), Number(run.consumption.heaterS)},
        {QStringLiteral("energy_wh"), Number(run.consumption.energyWh)},
    };
    // A checkpoint object is added only when the outgoing run carries one, and it holds its own
    // seal and the run and seal it reaches through.
    if (outgoing.checkpoint) {
        const record::ChainCheckpoint& cp = *outgoing.checkpoint;
        json.insert(QStringLiteral("checkpoint"),
                    QJsonObject{{QStringLiteral("seal"), cp.hash},
                                {QStringLiteral("prev_seal"), cp.prevHash},
                                {QStringLiteral("removed"), cp.removed},
                                {QStringLiteral("through_run"), cp.throughRun},
                                {QStringLiteral("through_seal"), cp.throughSeal}});
    }
    return Compact(json);
}

// Returns nullopt when the payload is not valid JSON, not an object, or lacks a string record_id
// or a runs array. A valid message whose entries are all unusable still yields an ack, with an
// empty run list.
std::optional<FleetAck> ParseFleetAck(const QByteArray& payload) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(payload, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        return std::nullopt;
    }
    const QJsonObject json = doc.object();
    const QJsonValue record = json.value(QLatin1String("record_id"));
    const QJsonValue runs = json.value(QLatin1String("runs"));
    if (!record.isString() || !runs.isArray()) {
        return std::nullopt;
    }
    FleetAck ack;
    ack.recordId = record.toString();
    // An entry that is not an object reads as an empty object, so both of its values are undefined
    // and it is skipped. The upper bound 9.0e15 lies below 2^53 (about 9.007e15), and every whole
    // number up to 2^53 is exact in a double, so the cast to qint64 gives the id exactly. Ids such
    // as 0, 3.5 or "7" are dropped.
    for (const QJsonValue& entry : runs.toArray()) {
        const QJsonValue id = entry.toObject().value(QLatin1String("run_id"));
        const QJsonValue seal = entry.toObject().value(QLatin1String("seal"));
        // An id that is no whole number in range is no run of ours.
        if (!id.isDouble() || !seal.isString() || id.toDouble() < 1 ||
            id.toDouble() > 9.0e15 || id.toDouble() != std::floor(id.toDouble())) {
            continue;
        }
        ack.runs.emplace_back(static_cast<qint64>(id.toDouble()), seal.toString());
    }
    return ack;
}

// A reset carries an empty tips list whatever tips is passed. Only a latched event sends them.
QByteArray FaultJson(FaultEvent event, const QStringList& tips, const QString& machineId,
                     qint64 wallMs) {
    return Compact(QJsonObject{
        {QStringLiteral("machine_id"), machineId},
        {QStringLiteral("time"), MqttTime(wallMs)},
        {QStringLiteral("event"),
         event == FaultEvent::Latched ? QStringLiteral("latched") : QStringLiteral("reset")},
        {QStringLiteral("tips"), Texts(event == FaultEvent::Latched ? tips : QStringList())},
    });
}

// All entities share one device object whose identifier is brovik_<machineId>, which groups the
// four entities under one device in Home Assistant.
std::vector<DiscoveryConfig> DiscoveryConfigs(const QString& machineId,
                                              const QString& softwareVersion) {
    const MqttTopics topics(machineId);
    const QString node = QStringLiteral("brovik_%1").arg(machineId);
    const QJsonObject device{
        {QStringLiteral("identifiers"), QJsonArray{node}},
        {QStringLiteral("name"), QStringLiteral("Brovik %1").arg(machineId)},
        {QStringLiteral("manufacturer"), QStringLiteral("Brovik")},
        {QStringLiteral("model"), QStringLiteral("Spülmaschine")},
        {QStringLiteral("sw_version"), softwareVersion},
    };
    // Each topic is homeassistant/<component>/brovik_<id>/<object>/config. For id "k1" the
    // temperature sensor's topic is "homeassistant/sensor/brovik_k1/temperature/config" and its
    // unique_id is "brovik_k1_temperature". The availability payloads "online" and "offline" match
    // what the publisher sends on the availability topic.
    const auto entity = [&](const char* component, const char* object, const QString& name,
                            const QString& valueTemplate) {
        DiscoveryConfig c;
        c.topic = QStringLiteral("homeassistant/%1/%2/%3/config")
                      .arg(QLatin1String(component), node, QLatin1String(object));
        c.config = QJsonObject{
            {QStringLiteral("name"), name},
            {QStringLiteral("unique_id"), QStringLiteral("%1_%2").arg(node, QLatin1String(object))},
            {QStringLiteral("device"), device},
            {QStringLiteral("availability_topic"), topics.availability},
            {QStringLiteral("payload_available"), QStringLiteral("online")},
            {QStringLiteral("payload_not_available"), QStringLiteral("offline")},
            {QStringLiteral("state_topic"), topics.state},
            {QStringLiteral("value_template"), valueTemplate},
        };
        return c;
    };
    std::vector<DiscoveryConfig> configs;
    DiscoveryConfig temperature = entity("sensor", "temperature", QStringLiteral("Temperatur"),
                                         QStringLiteral("{{ value_json.temperature_c }}"));
    temperature.config.insert(QStringLiteral("unit_of_measurement"), QStringLiteral("°C"));
    temperature.config.insert(QStringLiteral("device_class"), QStringLiteral("temperature"));
    temperature.config.insert(QStringLiteral("state_class"), QStringLiteral("measurement"));
    configs.push_back(temperature);
    DiscoveryConfig fill = entity("sensor", "fill_level", QStringLiteral("Füllstand"),
                                  QStringLiteral("{{ value_json.fill_l }}"));
    fill.config.insert(QStringLiteral("unit_of_measurement"), QStringLiteral("L"));
    fill.config.insert(QStringLiteral("device_class"), QStringLiteral("volume_storage"));
    fill.config.insert(QStringLiteral("state_class"), QStringLiteral("measurement"));
    configs.push_back(fill);
    DiscoveryConfig mode = entity("sensor", "operation_mode", QStringLiteral("Betriebsart"),
                                  QStringLiteral("{{ value_json.operation_mode }}"));
    mode.config.insert(QStringLiteral("device_class"), QStringLiteral("enum"));
    mode.config.insert(QStringLiteral("options"), QJsonArray::fromStringList(OperationModes()));
    configs.push_back(mode);
    // The template maps fault.latched of the state message to ON or OFF, and these match
    // payload_on and payload_off below.
    DiscoveryConfig fault =
        entity("binary_sensor", "fault", QStringLiteral("Störung"),
               QStringLiteral("{{ 'ON' if value_json.fault.latched else 'OFF' }}"));
    fault.config.insert(QStringLiteral("device_class"), QStringLiteral("problem"));
    fault.config.insert(QStringLiteral("payload_on"), QStringLiteral("ON"));
    fault.config.insert(QStringLiteral("payload_off"), QStringLiteral("OFF"));
    configs.push_back(fault);
    return configs;
}

} // namespace brovik::mqtt
