#include "sim/core/SimClients.h"

namespace brovik::sim {

SimSensorClient::SimSensorClient(Clock& clock, MemoryServerPort& server, plant::Plant& plant)
    : port_(clock, server), driver_(plant), client_(clock, driver_, console_),
      frame_(clock, port_, console_, client_, end_, client::sensor::SensorProfile()) {
    port_.setKeepWritten(false);
    frame_.FormCreate();
}

SimRelayClient::SimRelayClient(Clock& clock, MemoryServerPort& server, plant::PlantRelays& contacts)
    : port_(clock, server), driver_(clock, console_, &contacts), client_(driver_),
      frame_(clock, port_, console_, client_, end_, client::relay::RelayProfile()) {
    port_.setKeepWritten(false);
    frame_.FormCreate();
}

} // namespace brovik::sim
