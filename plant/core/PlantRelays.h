#pragma once

// The relay boards' contacts wired to the simulated machine, as the machine
// is wired: board 1 switches heater (relay 1), detergent dispenser (2), drain
// pump (3), motor start-up (6), alarm (7) and fan (8); board 2 switches its
// actuators through relay pairs, each on only while both relays are closed:
// circulation pump (1+2), regeneration (3+4), inflow valve (5+6) and
// diverter drive (7+8). Relays 4 and 5 of board 1 are not wired.

#include "plant/core/Plant.h"
#include "relay_client/core/TRelaisboardDriver.h"

namespace brovik::plant {

class PlantRelays : public client::relay::RelaisboardContacts {
public:
    explicit PlantRelays(Plant& plant) : plant_(plant) {}
    void BoardSwitched(int board, quint8 byte) override;
    // The relays of a board (1 or 2) as they stand, one bit each; all open
    // at first.
    quint8 Relays(int board) const { return board == 1 || board == 2 ? relays_[board - 1] : 0; }

private:
    Plant& plant_;
    quint8 relays_[2] = {0, 0};
};

} // namespace brovik::plant
