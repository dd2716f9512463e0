#pragma once

// The relay board driver's interface: two boards of eight relays. The
// simulation driver and a serial hardware driver implement it.

#include <QString>
#include <QtGlobal>

namespace brovik::client::relay {

inline constexpr int RelaisDelay = 10; // ms, pause after each operation that reaches the board
inline constexpr int BoardCount = 2;
inline constexpr int RelaysPerBoard = 8;

constexpr bool ValidBoard(int board) { return board >= 1 && board <= BoardCount; }
constexpr bool ValidRelay(int relay) { return relay >= 1 && relay <= RelaysPerBoard; }

// Display codes of a relay panel.
inline constexpr int RelaisOff = 0;
inline constexpr int RelaisOn = 1;
inline constexpr int RelaisStagedOff = 2;
inline constexpr int RelaisStagedOn = 3;

// How a driver reports what it does: status text and relay display. The
// relay window implements it; tests implement it with a recorder.
class RelaisboardReport {
public:
    virtual ~RelaisboardReport() = default;
    virtual void StatusMessage(const QString& text) = 0;
    // Paints the panel of one relay in the colour of the display code.
    virtual void SetRelaisGUIState(int board, int relay, int displayCode) = 0;
    // Paints all sixteen panels red.
    virtual void SetRelaisGUIStateZerobyte() = 0;
};

// What the relays of a board switch. The simulation driver of the relay
// client switches nothing; on a simulated machine they switch its
// actuators.
class RelaisboardContacts {
public:
    virtual ~RelaisboardContacts() = default;
    // The relays of board 1 or 2 now stand as byte (bit r-1 = relay r).
    virtual void BoardSwitched(int board, quint8 byte) = 0;
};

// Boards are 1 or 2, relays 1 to 8; a non-zero state means on. Operations
// outside these ranges change nothing and report failure where they can.
class TRelaisboardDriver {
public:
    virtual ~TRelaisboardDriver() = default;
    virtual void BoardInit() = 0;
    virtual bool BoardDetect() = 0;
    virtual bool BoardSetRelais(int board, int relay, int state) = 0;
    // Records the change in the board's held byte without switching; true
    // when the board is there to take it at the resume (as far as the
    // driver knows without asking it).
    virtual bool BoardSetRelaisDummy(int board, int relay, int state) = 0;
    // Switches the board to its held byte in one operation.
    virtual bool BoardResumeDummy(int board) = 0;
    virtual bool BoardZerobyte(int board) = 0;
    virtual bool BoardNopTest() = 0;
    virtual void BoardClose() = 0;
};

} // namespace brovik::client::relay
