#pragma once

// The serial protocol of the chainable 8-relay cards: 19200 baud, 8N1, no
// flow control. Every frame is four bytes: command, card address, data and
// the XOR of the three. A card answers a command addressed to it with 255
// minus the command in the first byte (NOP 255, SETUP 254, SET PORT 252);
// address 0 reaches every card and is not answered.
//
// The cards sit in a ring: the host sends to card 1, each card passes on
// what is not for it, the last card sends back to the host. SETUP numbers
// the ring: card 1 takes the address in the frame, answers, and passes a
// SETUP with the next address on; so the host receives one answer per card
// and at last the forwarded SETUP, whose address is the number of cards
// plus one.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QtGlobal>
#include <optional>

namespace brovik::client::relay {

namespace CardCommand {
inline constexpr quint8 Nop = 0;
inline constexpr quint8 Setup = 1;
inline constexpr quint8 GetPort = 2;
inline constexpr quint8 SetPort = 3; // the whole relay byte
inline constexpr quint8 GetOption = 4;
inline constexpr quint8 SetOption = 5;
inline constexpr quint8 SetSingle = 6; // switch on the relays set in data
inline constexpr quint8 DelSingle = 7; // switch off the relays set in data
inline constexpr quint8 Toggle = 8;
inline constexpr quint8 Last = Toggle;
} // namespace CardCommand

inline constexpr int CardFrameSize = 4;
inline constexpr quint8 BroadcastAddress = 0;

constexpr quint8 AnswerCode(quint8 command) { return static_cast<quint8>(255 - command); }

struct CardFrame {
    quint8 command = 0;
    quint8 address = 0;
    quint8 data = 0;
    bool operator==(const CardFrame&) const = default;
};

constexpr quint8 CardChecksum(const CardFrame& frame) {
    return static_cast<quint8>(frame.command ^ frame.address ^ frame.data);
}

QByteArray EncodeCardFrame(const CardFrame& frame);
// The frame in exactly four bytes whose checksum holds; nothing otherwise.
std::optional<CardFrame> DecodeCardFrame(QByteArrayView bytes);

// "SET PORT" and the like, for console lines.
QString CardCommandName(quint8 command);
// Bytes as hex pairs, "03 01 05 07", for console lines.
QString HexBytes(QByteArrayView bytes);

} // namespace brovik::client::relay
