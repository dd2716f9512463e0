#pragma once

// The simulation driver of the relay board: keeps the held byte of each
// board, reports every operation and pauses after each one that would reach
// the board, as the hardware does. Never fails.

#include "relay_client/core/RelaisboardBase.h"

namespace brovik::client::relay {

class RS232_Relaisboard : public RelaisboardBase {
public:
    using RelaisboardBase::RelaisboardBase;

    void BoardInit() override {}
    bool BoardDetect() override { return true; }
    void BoardClose() override {}

protected:
    bool WriteBoard(int, quint8) override { return true; }
    bool NopExchange() override { return true; }
};

} // namespace brovik::client::relay
