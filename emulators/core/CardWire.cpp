/*
 * Encodes and decodes the card's four-byte frames. ToWire appends the three fields and then their
 * XOR. FromWire accepts only a four-byte view whose bytes XOR to zero and passes it to Fields,
 * which reads the fields without any check. CommandName turns a command byte into the label used
 * in event lines.
 */
#include "emulators/core/CardWire.h"

#include <array>

namespace brovik::emulator::card {

QByteArray ToWire(const Frame& frame) {
    const std::array<quint8, 3> fields{frame.command, frame.address, frame.data};
    QByteArray bytes;
    bytes.reserve(FrameLength);
    // Starting from zero, the check byte ends as the XOR of the three fields: command 3, address
    // 1, data 5 gives 3^1^5 = 7, so the frame 03 01 05 07 XORs to zero.
    quint8 check = 0;
    for (const quint8 field : fields) {
        bytes.append(static_cast<char>(field));
        check ^= field;
    }
    bytes.append(static_cast<char>(check));
    return bytes;
}

std::optional<Frame> FromWire(QByteArrayView bytes) {
    if (bytes.size() != FrameLength) {
        return std::nullopt;
    }
    // A whole frame XORs to zero, the check byte included.
    quint8 all = 0;
    for (const char byte : bytes) {
        all ^= static_cast<quint8>(byte);
    }
    if (all != 0) {
        return std::nullopt;
    }
    return Fields(bytes);
}

Frame Fields(QByteArrayView bytes) {
    Frame frame;
    // Shorter input leaves the zeroed defaults, so Fields of an empty view yields command 0,
    // address 0, data 0.
    if (bytes.size() >= 3) {
        frame.command = static_cast<quint8>(bytes[0]);
        frame.address = static_cast<quint8>(bytes[1]);
        frame.data = static_cast<quint8>(bytes[2]);
    }
    return frame;
}

QString CommandName(quint8 command) {
    switch (command) {
    case Command::Nop:
        return QStringLiteral("NOP");
    case Command::Setup:
        return QStringLiteral("SETUP");
    case Command::GetPort:
        return QStringLiteral("GET PORT");
    case Command::SetPort:
        return QStringLiteral("SET PORT");
    case Command::GetOption:
        return QStringLiteral("GET OPTION");
    case Command::SetOption:
        return QStringLiteral("SET OPTION");
    case Command::SetSingle:
        return QStringLiteral("SET SINGLE");
    case Command::DelSingle:
        return QStringLiteral("DEL SINGLE");
    case Command::Toggle:
        return QStringLiteral("TOGGLE");
    default:
        // Any other byte, answers included, is shown as its number.
        return QStringLiteral("Befehl %1").arg(command);
    }
}

} // namespace brovik::emulator::card
