#pragma once

// The simulation driver of the relay board: keeps the held byte of each
// board, reports every operation and pauses after each one that would reach
// the board, as the hardware does. Never fails. Given contacts, every byte
// that reaches a board switches them (a simulated machine's actuators).

#include "relay_client/core/TRelaisboardDriver.h"
#include "shared/core/Clock.h"

#include <QtGlobal>
#include <array>

namespace brovik::client::relay {

class RS232_Relaisboard : public TRelaisboardDriver {
public:
    RS232_Relaisboard(Clock& clock, RelaisboardReport& report,
                      RelaisboardContacts* contacts = nullptr);

    void BoardInit() override {}
    bool BoardDetect() override { return true; }
    bool BoardSetRelais(int board, int relay, int state) override;
    void BoardSetRelaisDummy(int board, int relay, int state) override;
    bool BoardResumeDummy(int board) override;
    bool BoardZerobyte(int board) override;
    bool BoardNopTest() override;
    void BoardClose() override {}

    // The held relay byte of board 1 or 2 (bit r-1 = relay r); 0 otherwise.
    quint8 BoardState(int board) const;

private:
    void UpdateHeldByte(int board, int relay, int state);
    static QString SetRelaisText(int board, int relay, int state);
    // The board takes its held byte.
    void Switch(int board);

    Clock& clock_;
    RelaisboardReport& report_;
    RelaisboardContacts* contacts_;
    std::array<quint8, BoardCount> boardState_{};
};

} // namespace brovik::client::relay
