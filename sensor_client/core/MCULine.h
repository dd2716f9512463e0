#pragma once

// The MCU's line protocol (docs/mcu-protocol.md, the contract with its
// firmware): the host sends one request line, the MCU answers with one
// line. Every line carries the request's sequence number and the command
// word, and ends in a checksum, so that a garbled, half or stale line is
// never taken for an answer.
//
//   request:  <seq> " " <word> "*" <checksum> LF          "3A TEMP*5E\n"
//   answer:   <seq> " " <word> " " <result> "*" <checksum> LF  "3A TEMP 561*4C\n"
//
// seq: two hex digits; checksum: two hex digits, the XOR of every byte
// before the "*". A CR before the LF is ignored.

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>
#include <optional>

namespace brovik::client::sensor {

enum class MCUCommand {
    Ping,
    Temp,
    In,
    WWState,
    WWTime,
    ResetIn,
    EnableIn,
    DisableIn,
    ResetWWTime
};

// Error codes the MCU answers with ("ERR 2").
namespace MCUErrorCode {
inline constexpr int UnknownCommand = 1;
inline constexpr int ValueUnavailable = 2; // e.g. the temperature sensor is broken
} // namespace MCUErrorCode

inline constexpr int MCUMaxLine = 48; // bytes, LF included

QByteArray MCUCommandWord(MCUCommand command);
std::optional<MCUCommand> MCUCommandFromWord(QByteArrayView word);

// A request or answer line without its checksum and LF.
struct MCULine {
    quint8 seq = 0;
    QByteArray word;
    QByteArray result; // empty in requests
    bool operator==(const MCULine&) const = default;
};

// The XOR of the bytes, as the checksum of a line.
quint8 MCUChecksum(QByteArrayView bytes);

// Whole lines, LF included.
QByteArray EncodeMCURequest(quint8 seq, MCUCommand command);
QByteArray EncodeMCUAnswer(quint8 seq, QByteArrayView word, QByteArrayView result);

// One line without its LF (a CR at its end is allowed). Nothing when its
// form or checksum is wrong.
std::optional<MCULine> DecodeMCURequest(QByteArrayView line);
std::optional<MCULine> DecodeMCUAnswer(QByteArrayView line);

// The value of a result: a decimal 32-bit integer, optional "-", no blanks
// or "+"; nothing otherwise.
std::optional<qint32> MCUValue(QByteArrayView result);
// The error code of an "ERR <code>" result.
std::optional<int> MCUError(QByteArrayView result);

} // namespace brovik::client::sensor
