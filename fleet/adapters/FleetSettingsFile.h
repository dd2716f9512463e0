#pragma once

// The fleet's settings from the settings file (<config>/brovik/brovik.ini,
// group [Fleet]): host, port, ca_file, user, password_file, client_id, db,
// pg. Never a password: a key "password" is refused with a warning.

#include "fleet/adapters/FleetDatabase.h"
#include "fleet/adapters/MqttSubscriber.h"

#include <QStringList>

namespace brovik::fleet {

struct FleetSettings {
    BrokerSettings broker;
    DatabaseTarget database;
    QStringList warnings; // in the operator's words
};

// file: empty for the user's settings file.
FleetSettings ReadFleetSettings(const QString& file = {});

} // namespace brovik::fleet
