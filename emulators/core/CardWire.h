#pragma once

// The card's end of the serial ring, as the firmware of a chainable 8-relay
// card sees it. Written apart from the relay client's driver on purpose: the
// emulator checks the driver, so a slip in one codec must not be shared by
// the other.
//
// A frame is four bytes: command, address, data, and a check byte chosen so
// that the XOR of all four is zero. The first byte tells commands (0 to 8)
// from answers (255 minus the command: the card answers NOP with 255, SETUP
// with 254). Address 0 reaches every card and is answered by none.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QtGlobal>
#include <optional>

namespace brovik::emulator::card {

inline constexpr qsizetype FrameLength = 4;
inline constexpr quint8 EveryCard = 0;

namespace Command {
inline constexpr quint8 Nop = 0;
inline constexpr quint8 Setup = 1;
inline constexpr quint8 GetPort = 2;
inline constexpr quint8 SetPort = 3;
inline constexpr quint8 GetOption = 4;
inline constexpr quint8 SetOption = 5;
inline constexpr quint8 SetSingle = 6;
inline constexpr quint8 DelSingle = 7;
inline constexpr quint8 Toggle = 8;
} // namespace Command

struct Frame {
    quint8 command = 0;
    quint8 address = 0;
    quint8 data = 0;
    bool operator==(const Frame&) const = default;
};

// A first byte the card carries out (an answer of a card before it is
// passed on untouched).
constexpr bool IsCommand(quint8 first) { return first <= Command::Toggle; }
// The first byte of the card's answer to a command.
constexpr quint8 AnswerTo(quint8 command) { return static_cast<quint8>(0xFF - command); }

// The four bytes on the wire, check byte last.
QByteArray ToWire(const Frame& frame);
// Four bytes whose XOR is zero; nothing for any other length or a broken
// check byte.
std::optional<Frame> FromWire(QByteArrayView bytes);
// The first three bytes as they are, checked or not (a card must route a
// frame before it knows whether the frame is whole).
Frame Fields(QByteArrayView bytes);

// "SET PORT", for event lines.
QString CommandName(quint8 command);

} // namespace brovik::emulator::card
