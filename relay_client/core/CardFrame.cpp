/*
 * Turns card frames into the four bytes sent on the wire and back, checking the XOR checksum on
 * the way in, and names commands and formats bytes for console lines.
 */
#include "relay_client/core/CardFrame.h"

#include <QStringList>

namespace brovik::client::relay {

QByteArray EncodeCardFrame(const CardFrame& frame) {
    QByteArray bytes(CardFrameSize, '\0');
    bytes[0] = static_cast<char>(frame.command);
    bytes[1] = static_cast<char>(frame.address);
    bytes[2] = static_cast<char>(frame.data);
    bytes[3] = static_cast<char>(CardChecksum(frame));
    return bytes;
}

std::optional<CardFrame> DecodeCardFrame(QByteArrayView bytes) {
    // Any other length, short or long, is refused before indexing, so bytes[3] below is always in
    // range.
    if (bytes.size() != CardFrameSize) {
        return std::nullopt;
    }
    const CardFrame frame{static_cast<quint8>(bytes[0]), static_cast<quint8>(bytes[1]),
                          static_cast<quint8>(bytes[2])};
    // For command 03, address 01 and data 05 the checksum is 03^01^05 = 07, so 03 01 05 07 decodes
    // and 03 01 05 06 does not.
    if (CardChecksum(frame) != static_cast<quint8>(bytes[3])) {
        return std::nullopt;
    }
    return frame;
}

QString CardCommandName(quint8 command) {
    static const char* const names[] = {"NOP",        "SETUP",      "GET PORT",
                                        "SET PORT",   "GET OPTION", "SET OPTION",
                                        "SET SINGLE", "DEL SINGLE", "TOGGLE"};
    // Commands 0 to 8 index the nine names; anything higher, such as the answer code 252, is shown
    // by its number.
    if (command <= CardCommand::Last) {
        return QString::fromLatin1(names[command]);
    }
    return QStringLiteral("Befehl %1").arg(command);
}

QString HexBytes(QByteArrayView bytes) {
    QStringList pairs;
    for (const char byte : bytes) {
        // The cast to unsigned keeps 0xFF from printing as a negative number; the width pads
        // single digits to two.
        pairs.append(QStringLiteral("%1").arg(static_cast<quint8>(byte), 2, 16, QLatin1Char('0')));
    }
    return pairs.join(u' ').toUpper();
}

} // namespace brovik::client::relay
