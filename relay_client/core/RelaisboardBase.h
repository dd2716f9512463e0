#pragma once

// What every relay board driver does the same way: the held relay byte of
// each board, the status texts, the relay display and the pause after each
// operation that reaches the board. A driver adds only how it reaches the
// board: the simulation reaches nothing, the serial driver the relay cards.

#include "relay_client/core/TRelaisboardDriver.h"
#include "shared/core/Clock.h"

#include <QtGlobal>
#include <array>

namespace brovik::client::relay {

class RelaisboardBase : public TRelaisboardDriver {
public:
    RelaisboardBase(Clock& clock, RelaisboardReport& report);

    bool BoardSetRelais(int board, int relay, int state) final;
    bool BoardSetRelaisDummy(int board, int relay, int state) final;
    bool BoardResumeDummy(int board) final;
    bool BoardZerobyte(int board) final;
    bool BoardNopTest() final;

    // The held relay byte of board 1 or 2 (bit r-1 = relay r); 0 otherwise.
    quint8 BoardState(int board) const;

protected:
    // Switches board 1 or 2 to the whole relay byte; true once the board
    // has confirmed it.
    virtual bool WriteBoard(int board, quint8 relays) = 0;
    // A harmless exchange with the board that switches nothing; true when
    // the board answered.
    virtual bool NopExchange() = 0;
    // The board took the driver's last operations and is there for the next
    // one, as far as is known without an exchange.
    virtual bool Reachable() const = 0;

private:
    void UpdateHeldByte(int board, int relay, int state);
    static QString SetRelaisText(int board, int relay, int state);

    Clock& clock_;
    RelaisboardReport& report_;
    std::array<quint8, BoardCount> boardState_{};
};

} // namespace brovik::client::relay
