#include "sim/core/SimClients.h"

namespace brovik::sim {

void LossyClientPort::loseReplies(quint64 seed, int oneIn) {
    random_ = SplitMix64(seed);
    oneIn_ = oneIn;
}

void LossyClientPort::write(const QByteArray& bytes) {
    // One message per write, framed ":" + message.
    if (oneIn_ > 0 && bytes.startsWith(":GET_") &&
        random_.below(static_cast<quint64>(oneIn_)) == 0) {
        return;
    }
    if (onSent && isActive()) {
        onSent(bytes);
    }
    MemoryClientPort::write(bytes);
}

SimSensorClient::SimSensorClient(Clock& clock, MemoryServerPort& server, plant::Plant& plant)
    : plant_(plant), port_(clock, server), driver_(plant), client_(clock, driver_, console_),
      frame_(clock, port_, console_, client_, end_, client::sensor::SensorProfile()) {
    port_.setKeepWritten(false);
    frame_.FormCreate();
}

SimRelayClient::SimRelayClient(Clock& clock, MemoryServerPort& server, plant::Plant& plant,
                               plant::PlantRelays& contacts)
    : plant_(plant), port_(clock, server), driver_(clock, console_, plant, contacts),
      client_(driver_),
      frame_(clock, port_, console_, client_, end_, client::relay::RelayProfile()) {
    port_.setKeepWritten(false);
    frame_.FormCreate();
}

} // namespace brovik::sim
