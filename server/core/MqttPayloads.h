#pragma once

// What the server publishes over MQTT, as JSON: the machine's state (from the
// console's state), a finished run (as the record has it), a fault event and
// the Home Assistant discovery configs. Pure functions of their inputs; the
// topics and fields are the contract with BrovikFleet (docs/mqtt.md).

#include "server/core/ConsoleState.h"
#include "server/core/RecordStore.h"
#include "server/core/RunRecord.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>
#include <vector>

namespace brovik::server {

// What the state message is made of.
struct MqttStateInput {
    ConsoleState console;
    bool programmLaeuft = false;
    int schritt = 0;       // the step the program is in (0: none)
    int schritte = 0;      // the program's steps
    bool faultLatched = false;
    QStringList faultTips; // of the faults latched since the last reset
    bool ending = false;   // the server ends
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

// "off", "fault", "starting", "manual", then by the outputs while a program
// runs ("filling", "heating", "washing", "draining", "running"), else
// "ready": the first that applies.
QString OperationMode(const MqttStateInput& input);
// All operation modes, in the order of the rule above.
QStringList OperationModes();

// The state without its time: what tells a change.
QJsonObject StateBody(const MqttStateInput& input, const QString& machineId);
// The message: the body with "time".
QByteArray StateJson(QJsonObject body, qint64 wallMs);

// A finished run with its seal, the seal before it (and the removal
// checkpoint between, if any) and the record it is of.
QByteArray RunJson(const OutgoingRun& run, const QString& machineId);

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

} // namespace brovik::server
