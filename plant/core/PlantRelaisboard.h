#pragma once

// The relay cards of the simulated machine behind the relay client: every
// byte that reaches a card switches the machine's contacts. With their cable
// pulled the cards answer nothing, as the serial driver finds them, and
// their relays stay as they are.

#include "plant/core/PlantRelays.h"
#include "relay_client/core/RelaisboardBase.h"

namespace brovik::plant {

class PlantRelaisboard : public client::relay::RelaisboardBase {
public:
    PlantRelaisboard(Clock& clock, client::relay::RelaisboardReport& report, Plant& plant,
                    PlantRelays& contacts)
        : RelaisboardBase(clock, report), plant_(plant), contacts_(contacts) {}

    // A board that answers starts with every relay off.
    void BoardInit() override {
        if (there()) {
            for (int board = 1; board <= client::relay::BoardCount; ++board) {
                contacts_.BoardSwitched(board, 0);
            }
        }
    }
    bool BoardDetect() override { return there(); }
    void BoardClose() override {}

protected:
    bool WriteBoard(int board, quint8 relays) override {
        if (!there()) {
            return false;
        }
        contacts_.BoardSwitched(board, relays);
        return true;
    }
    bool NopExchange() override { return there(); }
    bool Reachable() const override { return there(); }

private:
    bool there() const { return !plant_.hasFault(PlantFault::RelaisboardUnplugged); }

    Plant& plant_;
    PlantRelays& contacts_;
};

} // namespace brovik::plant
