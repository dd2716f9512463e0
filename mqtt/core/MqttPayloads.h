#pragma once

// What the server publishes over MQTT, as JSON: the machine's state (from the
// console's state), a finished run (as the record has it), a fault event and
// the Home Assistant discovery configs. Pure functions of their inputs; the
// topics and fields are the contract with BrovikFleet (docs/mqtt.md).

#include "record/core/RecordStore.h"
#include "record/core/RunRecord.h"
#include "shared/core/ServerPhase.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>
#include <vector>

namespace brovik::mqtt {

// What the state message is made of: the machine as the control shows it.
struct MqttStateInput {
    ServerPhase phase = ServerPhase::Starting;
    bool mcuLink = false;  // the links are ready
    bool relayLink = false;
    bool manual = false;   // the manual panel is released
    QString programm;      // the program's name; empty: none shown
    bool programmLaeuft = false;
    int schritt = 0;       // the step the program is in (0: none)
    int schritte = 0;      // the program's steps
    double temperatur = 0.0;
    double fuellstand = 0.0;
    std::optional<double> sollTemperatur; // while the heating runs
    struct Outputs {
        bool heizung = false;
        bool zulauf = false;
        bool umwaelzen = false;
        bool ablauf = false;
        bool reiniger = false;
        bool regenerieren = false;
        bool wasserweiche = false;
        bool alarm = false;
    } outputs;
    QStringList faultTips; // of the faults latched since the last reset
};

// The topics of one machine.
struct MqttTopics {
    explicit MqttTopics(const QString& machineId);
    QString availability;
    QString state;
    QString run;
    QString fault;
    QString ack; // the fleet's confirmations, to the machine
};
inline constexpr const char* HomeAssistantStatusTopic = "homeassistant/status";

// "2026-01-05T06:00:05.000Z".
QString MqttTime(qint64 wallMs);

// "off" (shutting down), "fault", "starting" (starting, or a link not
// ready), "manual", then by the outputs while a program runs ("filling",
// "heating", "washing", "draining", "running"), else "ready": the first that
// applies.
QString OperationMode(const MqttStateInput& input);
// All operation modes, in the order of the rule above.
QStringList OperationModes();

// The state without its time: what tells a change.
QJsonObject StateBody(const MqttStateInput& input, const QString& machineId);
// The message: the body with "time".
QByteArray StateJson(QJsonObject body, qint64 wallMs);

// A finished run with its seal, the seal before it (and the removal
// checkpoint between, if any) and the record it is of.
QByteArray RunJson(const record::OutgoingRun& run, const QString& machineId);

// The fleet's confirmation on the ack topic: the runs of one record that it
// holds, by id and seal. nullopt: not such a message.
struct FleetAck {
    QString recordId;
    std::vector<std::pair<qint64, QString>> runs; // id, seal
};
std::optional<FleetAck> ParseFleetAck(const QByteArray& payload);

enum class FaultEvent { Latched, Reset };
QByteArray FaultJson(FaultEvent event, const QStringList& tips, const QString& machineId,
                     qint64 wallMs);

// A Home Assistant discovery config: its topic and its JSON.
struct DiscoveryConfig {
    QString topic;
    QJsonObject config;
};
std::vector<DiscoveryConfig> DiscoveryConfigs(const QString& machineId,
                                              const QString& softwareVersion);

} // namespace brovik::mqtt
