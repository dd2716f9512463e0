/*
 * Turns each byte written to a relay card into actuator states. The byte is stored as that board's
 * relays, then every wire of that board switches its actuator. An actuator is on only when all the
 * bits of its mask are set.
 */
#include "plant/core/PlantRelays.h"

namespace brovik::plant {

namespace {

struct Wire {
    int board;
    quint8 mask; // every relay in it closed: the actuator is on
    Actuator actuator;
};

constexpr Wire Wiring[] = {
    {1, 0x01, Actuator::Heater},      {1, 0x02, Actuator::Detergent},
    {1, 0x04, Actuator::Drain},       {1, 0x20, Actuator::MotorStart},
    {1, 0x40, Actuator::Alarm},       {1, 0x80, Actuator::Fan},
    {2, 0x03, Actuator::Circulation}, {2, 0x0c, Actuator::Regeneration},
    {2, 0x30, Actuator::Inflow},      {2, 0xc0, Actuator::DiverterDrive},
};

static_assert(std::size(Wiring) == ActuatorCount);

} // namespace

void PlantRelays::BoardSwitched(int board, quint8 byte) {
    if (board == 1 || board == 2) {
        relays_[board - 1] = byte;
    }
    for (const Wire& wire : Wiring) {
        if (wire.board == board) {
            // Board 2 with byte 0x10 closes only half of Inflow's 0x30 pair, so the valve stays
            // off.
            plant_.setActuator(wire.actuator, (byte & wire.mask) == wire.mask);
        }
    }
}

} // namespace brovik::plant
