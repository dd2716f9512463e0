#pragma once

// The [MQTT] group of the settings file (<config>/brovik/brovik.ini): host,
// port, machine_id, ca_file, cert_file, key_file, user, password_file,
// keepalive_s. Without a host, publishing is off and nothing is said. A
// value that cannot be used turns publishing off and says why, once; the
// password is read from password_file and never said.

#include "mqtt/core/MqttPublisher.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace brovik::mqtt {

struct MqttSettingsRead {
    std::optional<MqttSettings> settings; // nullopt: publishing off
    QStringList warnings;                 // in the operator's words
};

// file: empty for the user's settings file. hostName: the machine's name,
// the default machine_id.
MqttSettingsRead ReadMqttSettings(const QString& file = {}, const QString& hostName = {});

// A name made fit for a topic: letters, digits, - and _ (others become _).
QString SanitizedMachineId(const QString& name);

} // namespace brovik::mqtt
