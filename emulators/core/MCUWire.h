#pragma once

// The MCU's end of its serial line, as its firmware sees it (after
// docs/mcu-protocol.md). Written apart from the sensor client's driver on
// purpose: the emulator checks the driver, so a slip in one codec must not
// be shared by the other.
//
//   request from the host:  "3A TEMP*5E" LF           (a CR before the LF is allowed)
//   answer to the host:     "3A TEMP 561*4C" LF
//
// The answer copies the request's seq and word; both hex fields are written
// in capitals; the check sum is the XOR of every byte before the "*".

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>
#include <optional>

namespace brovik::emulator::mcu {

// The longest line, CR and LF included.
inline constexpr qsizetype LongestLine = 48;

// The codes of an "ERR <code>" result.
namespace Error {
inline constexpr int UnknownCommand = 1;
inline constexpr int ValueUnavailable = 2;
} // namespace Error

struct Request {
    quint8 seq = 0;
    QByteArray word;
    bool operator==(const Request&) const = default;
};

// One received line without its LF. Nothing when it is not well formed: a
// part missing or extra, a field that is not hex, a word that is not capital
// letters and digits, a wrong check sum, or longer than a line may be.
std::optional<Request> ReadRequest(QByteArrayView line);

// The whole answer line, LF included.
QByteArray WriteAnswer(quint8 seq, QByteArrayView word, QByteArrayView result);

} // namespace brovik::emulator::mcu
