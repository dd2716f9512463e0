// The messages as docs/mqtt.md gives them: the state's fields and its
// operation mode, a run with the record's figures, a fault event, and the
// Home Assistant discovery configs against the fields Home Assistant's MQTT
// discovery documents.

#include "mqtt/core/MqttPayloads.h"
#include "tests/support/QtPrinters.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

using namespace brovik;
using namespace brovik::mqtt;
using namespace brovik::record;

namespace {

// Returns an empty object when the text is not valid JSON or not a JSON object; the parse error is
// recorded but the test goes on, so the checks that follow fail on missing fields.
QJsonObject Parse(const QByteArray& json) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << json.toStdString();
    return doc.object();
}

// A set, so key order does not matter, while a missing or an extra field still makes the
// comparison fail.
QSet<QString> Keys(const QJsonObject& o) {
    const QStringList keys = o.keys();
    return QSet<QString>(keys.begin(), keys.end());
}

// The base every state case starts from: the Ready phase with both links up gives the mode ready,
// and the 46 here comes out as step_count.
MqttStateInput Ready() {
    MqttStateInput in;
    in.phase = ServerPhase::Ready;
    in.mcuLink = true;
    in.relayLink = true;
    in.schritte = 46;
    return in;
}

TEST(MqttPayloads, StateHasTheDocumentedFields) {
    MqttStateInput in = Ready();
    in.phase = ServerPhase::Running;
    in.programm = QStringLiteral("Normal 65°C");
    in.programmLaeuft = true;
    in.schritt = 15;
    in.temperatur = 52.3149;
    in.sollTemperatur = 65.0;
    in.fuellstand = 4.5;
    in.outputs.heizung = true;
    in.outputs.umwaelzen = true;
    // StateBody builds the fields from the input and the machine id; StateJson adds the time as
    // milliseconds since the epoch.
    const QJsonObject s = Parse(StateJson(StateBody(in, "spuele-1"), 1767593400000));
    // Exactly these keys, so an added field has to be added here too.
    EXPECT_EQ(Keys(s), (QSet<QString>{"machine_id", "time", "operation_mode", "program",
                                       "program_running", "step", "step_count", "temperature_c",
                                       "setpoint_c", "fill_l", "outputs", "links", "fault"}));
    EXPECT_EQ(s["machine_id"].toString(), "spuele-1");
    // The millisecond count is rendered in UTC as ISO 8601 with milliseconds and a trailing Z.
    EXPECT_EQ(s["time"].toString(), "2026-01-05T06:10:00.000Z");
    // A running program with heizung and umwaelzen on gives heating, the same precedence the
    // Heating mode case checks.
    EXPECT_EQ(s["operation_mode"].toString(), "heating");
    EXPECT_EQ(s["program"].toString(), "Normal 65°C");
    EXPECT_TRUE(s["program_running"].toBool());
    EXPECT_EQ(s["step"].toInt(), 15);
    EXPECT_EQ(s["step_count"].toInt(), 46);
    // 52.3149 arrives as 52.31, so the temperature is given to two decimal places, unlike the
    // run's figures further down.
    EXPECT_DOUBLE_EQ(s["temperature_c"].toDouble(), 52.31);
    EXPECT_DOUBLE_EQ(s["setpoint_c"].toDouble(), 65.0);
    EXPECT_DOUBLE_EQ(s["fill_l"].toDouble(), 4.5);
    EXPECT_EQ(Keys(s["outputs"].toObject()),
              (QSet<QString>{"heater", "inflow", "circulation", "drain", "detergent",
                             "regeneration", "diverter", "alarm"}));
    EXPECT_TRUE(s["outputs"].toObject()["heater"].toBool());
    EXPECT_TRUE(s["outputs"].toObject()["circulation"].toBool());
    EXPECT_FALSE(s["outputs"].toObject()["inflow"].toBool());
    EXPECT_TRUE(s["links"].toObject()["mcu"].toBool());
    EXPECT_TRUE(s["links"].toObject()["relay"].toBool());
    EXPECT_FALSE(s["fault"].toObject()["latched"].toBool());
    EXPECT_TRUE(s["fault"].toObject()["tips"].toArray().isEmpty());

    // Not known: null.
    const QJsonObject idle = Parse(StateJson(StateBody(Ready(), "spuele-1"), 0));
    EXPECT_TRUE(idle["setpoint_c"].isNull());
    EXPECT_TRUE(idle["step"].isNull());
    EXPECT_TRUE(idle["program"].isNull());
}

// name becomes the generated test's suffix through the lambda at the end of the instantiation, so
// it must stay a valid gtest name of letters, digits and underscores.
struct ModeCase {
    const char* name;
    std::function<void(MqttStateInput&)> make;
    const char* mode;
};

class Mode : public ::testing::TestWithParam<ModeCase> {};

// Each case changes a copy of Ready, so only what the lambda sets differs from the base.
TEST_P(Mode, FirstThatApplies) {
    MqttStateInput in = Ready();
    GetParam().make(in);
    EXPECT_EQ(OperationMode(in), GetParam().mode);
}

// The state a running program needs: phase Running and programmLaeuft; the program modes add
// outputs on top of it.
const auto Running = [](MqttStateInput& in) {
    in.phase = ServerPhase::Running;
    in.programmLaeuft = true;
};

// The cases fix the precedence: shutdown, fault (even with a link down) and starting come before
// everything else; manual comes before the program's outputs; zulauf wins over heizung; heizung
// with umwaelzen is heating, umwaelzen alone is washing, ablauf is draining, and a running program
// with no output is running; outputs without a running program leave the mode at ready.
INSTANTIATE_TEST_SUITE_P(
    MqttPayloads, Mode,
    ::testing::Values(
        ModeCase{"Ready", [](MqttStateInput&) {}, "ready"},
        ModeCase{"ShuttingDown",
                 [](MqttStateInput& in) { in.phase = ServerPhase::ShuttingDown; }, "off"},
        ModeCase{"Fault", [](MqttStateInput& in) { in.phase = ServerPhase::Fault; }, "fault"},
        ModeCase{"FaultWithALinkDown",
                 [](MqttStateInput& in) { in.phase = ServerPhase::Fault; in.mcuLink = false; },
                 "fault"},
        ModeCase{"StartingUp", [](MqttStateInput& in) { in.phase = ServerPhase::Starting; },
                 "starting"},
        ModeCase{"RelayLinkNotReady", [](MqttStateInput& in) { in.relayLink = false; },
                 "starting"},
        ModeCase{"ManualBeforeProgram",
                 [](MqttStateInput& in) { in.manual = true; Running(in); }, "manual"},
        ModeCase{"Filling",
                 [](MqttStateInput& in) { Running(in); in.outputs.zulauf = true; in.outputs.heizung = true; },
                 "filling"},
        ModeCase{"Heating",
                 [](MqttStateInput& in) { Running(in); in.outputs.heizung = true; in.outputs.umwaelzen = true; },
                 "heating"},
        ModeCase{"Washing", [](MqttStateInput& in) { Running(in); in.outputs.umwaelzen = true; },
                 "washing"},
        ModeCase{"Draining", [](MqttStateInput& in) { Running(in); in.outputs.ablauf = true; },
                 "draining"},
        ModeCase{"RunningOtherwise", Running, "running"},
        ModeCase{"OutputsWithoutProgram", [](MqttStateInput& in) { in.outputs.heizung = true; },
                 "ready"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MqttPayloads, RunCarriesTheRecordsFigures) {
    RunSummary r;
    r.id = 17;
    r.hash = QStringLiteral("5f0c");
    r.program = QStringLiteral("Normal 65°C");
    r.programVersion = QStringLiteral("6e32f87e501e");
    r.softwareVersion = QStringLiteral("Brovik 2.0");
    r.startMs = 1767592800000;
    r.endMs = 1767598268000;
    r.startStep = 1;
    r.end = RunEnd::Fault;
    r.faultTips = QStringList{"Füllmenge in Zeitrahmen zu klein, Wasserhahn offen?"};
    r.hygiene.a0 = 0.961234;
    r.hygiene.hue = 1323.6;
    r.hygiene.holdSeconds = 26;
    r.hygiene.holdMin = 64.15;
    r.hygiene.holdMax = 65.42;
    r.hygiene.verdict = HygieneVerdict::NotHeld;
    r.targets = {60, 3600, 65, 120};
    r.consumption = {21.127, 4362, 2000, 2423.3};
    // RunJson gets the summary with an empty second part and the machine id.
    const QJsonObject j = Parse(RunJson({r, std::nullopt}, "spuele-1"));
    // The full set of run fields; here, too, any extra or missing key fails.
    EXPECT_EQ(Keys(j), (QSet<QString>{"machine_id", "record_id", "run_id", "seal", "prev_seal",
                                       "program",
                                       "program_version", "software_version", "start", "end",
                                       "start_step", "ending", "fault_tips", "a0", "a0_target",
                                       "hue", "hue_target", "hold_s", "hold_min_c", "hold_max_c",
                                       "setpoint_c", "hold_target_s", "verdict", "water_l",
                                       "heater_s", "energy_wh"}));
    EXPECT_EQ(j["run_id"].toInteger(), 17);
    EXPECT_EQ(j["seal"].toString(), "5f0c");
    // endMs minus startMs is 5,468,000 ms, that is 1 h 31 min 8 s, the same gap as between the
    // start and end strings expected here.
    EXPECT_EQ(j["start"].toString(), "2026-01-05T06:00:00.000Z");
    EXPECT_EQ(j["end"].toString(), "2026-01-05T07:31:08.000Z");
    // Enum values are written in lower case with hyphens: fault here, cut-off and not-held below.
    EXPECT_EQ(j["ending"].toString(), "fault");
    EXPECT_EQ(j["fault_tips"].toArray().at(0).toString(), r.faultTips[0]);
    EXPECT_EQ(j["verdict"].toString(), "not-held");
    // The figures as the record has them, not rounded.
    EXPECT_DOUBLE_EQ(j["a0"].toDouble(), 0.961234);
    EXPECT_DOUBLE_EQ(j["hold_min_c"].toDouble(), 64.15);
    // 120 is the last entry of targets and 2423.3 the last of consumption, so these pin which
    // element feeds which field.
    EXPECT_DOUBLE_EQ(j["hold_target_s"].toDouble(), 120);
    EXPECT_DOUBLE_EQ(j["energy_wh"].toDouble(), 2423.3);

    // Never reached: no hold readings.
    r.hygiene.holdMin.reset();
    r.hygiene.holdMax.reset();
    r.end = RunEnd::CutOff;
    const QJsonObject cut = Parse(RunJson({r, std::nullopt}, "spuele-1"));
    EXPECT_TRUE(cut["hold_min_c"].isNull());
    EXPECT_TRUE(cut["hold_max_c"].isNull());
    EXPECT_EQ(cut["ending"].toString(), "cut-off");
}

TEST(MqttPayloads, FaultEvents) {
    const QJsonObject latched =
        Parse(FaultJson(FaultEvent::Latched, {"a", "b"}, "spuele-1", 1767593520000));
    EXPECT_EQ(Keys(latched), (QSet<QString>{"machine_id", "time", "event", "tips"}));
    EXPECT_EQ(latched["event"].toString(), "latched");
    EXPECT_EQ(latched["time"].toString(), "2026-01-05T06:12:00.000Z");
    EXPECT_EQ(latched["tips"].toArray().size(), 2);
    // A reset is given a tip but sends an empty list, and a time of 0 is accepted.
    const QJsonObject reset = Parse(FaultJson(FaultEvent::Reset, {"a"}, "spuele-1", 0));
    EXPECT_EQ(reset["event"].toString(), "reset");
    EXPECT_TRUE(reset["tips"].toArray().isEmpty());
}

// Home Assistant's MQTT discovery: topic
// <prefix>/<component>/[<node_id>/]<object_id>/config, node and object ids
// of letters, digits, _ and -; every entity with a unique_id, a device
// (identifiers, name, manufacturer, model, sw_version), availability and a
// value_template into the state; sensors with unit, device_class and
// state_class where they measure; a binary_sensor with payload_on/off
// matching what its template gives.
TEST(MqttPayloads, DiscoveryConfigsHaveHomeAssistantsFields) {
    // Exactly four configs: two sensors with units, the enum mode sensor and the fault
    // binary_sensor.
    const std::vector<DiscoveryConfig> configs = DiscoveryConfigs("spuele-1", "Brovik 2.0");
    ASSERT_EQ(configs.size(), 4u);
    // Group 1 is the component, group 2 the node id and group 3 the object id, each limited to the
    // characters the discovery scheme allows.
    const QRegularExpression topic(
        "^homeassistant/(sensor|binary_sensor)/([A-Za-z0-9_-]+)/([A-Za-z0-9_-]+)/config$");
    const QSet<QString> sensorDeviceClasses{"temperature", "volume_storage", "enum"};
    QSet<QString> uniqueIds;
    QSet<QString> objects;
    for (const DiscoveryConfig& c : configs) {
        SCOPED_TRACE(c.topic.toStdString());
        const auto m = topic.match(c.topic);
        ASSERT_TRUE(m.hasMatch());
        // The node id is brovik_ followed by the machine id; the hyphen in spuele-1 is allowed by
        // the pattern.
        EXPECT_EQ(m.captured(2), "brovik_spuele-1");
        objects.insert(m.captured(3));
        const QJsonObject& j = c.config;
        EXPECT_FALSE(j["name"].toString().isEmpty());
        const QString id = j["unique_id"].toString();
        EXPECT_TRUE(id.startsWith("brovik_spuele-1_"));
        // Collected so the size check after the loop proves that no two entities share an id.
        uniqueIds.insert(id);
        const QJsonObject device = j["device"].toObject();
        // One identifier, the node id, so all four entities attach to the same device.
        EXPECT_EQ(device["identifiers"].toArray(), QJsonArray{"brovik_spuele-1"});
        for (const char* key : {"name", "manufacturer", "model", "sw_version"}) {
            EXPECT_FALSE(device[key].toString().isEmpty()) << key;
        }
        EXPECT_EQ(device["sw_version"].toString(), "Brovik 2.0");
        EXPECT_EQ(j["availability_topic"].toString(), "brovik/spuele-1/availability");
        EXPECT_EQ(j["payload_available"].toString(), "online");
        EXPECT_EQ(j["payload_not_available"].toString(), "offline");
        EXPECT_EQ(j["state_topic"].toString(), "brovik/spuele-1/state");
        const QString tmpl = j["value_template"].toString();
        // A Jinja expression that reads the state message's JSON through value_json.
        EXPECT_TRUE(tmpl.startsWith("{{") && tmpl.endsWith("}}")) << tmpl.toStdString();
        EXPECT_TRUE(tmpl.contains("value_json.")) << tmpl.toStdString();
        // Sensors carry a device class from the set and no payload_on; anything else matched by
        // the pattern is the binary_sensor.
        if (m.captured(1) == "sensor") {
            EXPECT_TRUE(sensorDeviceClasses.contains(j["device_class"].toString()));
            EXPECT_FALSE(j.contains("payload_on"));
        } else {
            EXPECT_EQ(j["device_class"].toString(), "problem");
            EXPECT_EQ(j["payload_on"].toString(), "ON");
            EXPECT_EQ(j["payload_off"].toString(), "OFF");
            // The template must produce the same ON and OFF strings that payload_on and
            // payload_off declare, or the state would match neither.
            EXPECT_TRUE(tmpl.contains("'ON'") && tmpl.contains("'OFF'"));
        }
    }
    EXPECT_EQ(uniqueIds.size(), 4);
    // Exactly these object ids, so a renamed or added entity fails here.
    EXPECT_EQ(objects, (QSet<QString>{"temperature", "fill_level", "operation_mode", "fault"}));

    // The measured ones, by object.
    const auto of = [&](const QString& object) {
        // Finds a config by its object id; when none matches it returns an empty object, so the
        // checks below fail on empty strings instead of crashing.
        for (const DiscoveryConfig& c : configs) {
            if (c.topic.endsWith("/" + object + "/config")) {
                return c.config;
            }
        }
        return QJsonObject();
    };
    // Only the measured sensors get a unit and the measurement state class.
    EXPECT_EQ(of("temperature")["unit_of_measurement"].toString(), "°C");
    EXPECT_EQ(of("temperature")["state_class"].toString(), "measurement");
    EXPECT_EQ(of("temperature")["value_template"].toString(), "{{ value_json.temperature_c }}");
    EXPECT_EQ(of("fill_level")["unit_of_measurement"].toString(), "L");
    EXPECT_EQ(of("fill_level")["state_class"].toString(), "measurement");
    EXPECT_EQ(of("fill_level")["value_template"].toString(), "{{ value_json.fill_l }}");
    // An enum sensor lists every state it can have.
    QStringList options;
    // The options array is copied into a list so it can be compared with OperationModes().
    for (const QJsonValue& v : of("operation_mode")["options"].toArray()) {
        options << v.toString();
    }
    // QStringList equality is ordered, so the options must list every mode in the same order.
    EXPECT_EQ(options, OperationModes());
    // An enum sensor carries no unit of measurement.
    EXPECT_FALSE(of("operation_mode").contains("unit_of_measurement"));
}

} // namespace
