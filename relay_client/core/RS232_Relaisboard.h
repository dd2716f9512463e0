#pragma once

// The simulation driver of the relay board: keeps the held byte of each
// board, reports every operation and pauses after each one that would reach
// the board, as the hardware does. Never fails. Given contacts, every byte
// that reaches a board switches them (a simulated machine's actuators).

#include "relay_client/core/RelaisboardBase.h"

namespace brovik::client::relay {

class RS232_Relaisboard : public RelaisboardBase {
public:
    RS232_Relaisboard(Clock& clock, RelaisboardReport& report,
                      RelaisboardContacts* contacts = nullptr);

    // The board starts with every relay off.
    void BoardInit() override;
    bool BoardDetect() override { return true; }
    void BoardClose() override {}

protected:
    // The board takes the byte at once; contacts behind it (a simulated
    // machine) learn of it.
    bool WriteBoard(int board, quint8 relays) override;
    bool NopExchange() override { return true; }
    bool Reachable() const override { return true; }

private:
    RelaisboardContacts* contacts_;
};

} // namespace brovik::client::relay
