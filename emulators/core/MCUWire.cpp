/*
 * Reads and writes the MCU's text lines. ReadRequest checks length, layout, hex fields, word
 * characters and check sum in that order, and yields seq and word. WriteAnswer builds the answer
 * line. Both share XorOf, so requests and answers are summed the same way.
 */
#include "emulators/core/MCUWire.h"

namespace brovik::emulator::mcu {

namespace {

constexpr char Capitals[] = "0123456789ABCDEF";

// 0..15 for a hex digit of either case, -1 otherwise.
int Nibble(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    // Lower-case a to f are lifted to capitals, so "3a" reads as 0x3A just as "3A" does.
    const char upper = (c >= 'a' && c <= 'f') ? static_cast<char>(c - 'a' + 'A') : c;
    return (upper >= 'A' && upper <= 'F') ? upper - 'A' + 10 : -1;
}

std::optional<quint8> HexPair(char high, char low) {
    const int h = Nibble(high);
    const int l = Nibble(low);
    if (h < 0 || l < 0) {
        return std::nullopt;
    }
    return static_cast<quint8>((h << 4) | l);
}

void AppendHex(QByteArray& out, quint8 byte) {
    out.append(Capitals[byte >> 4]);
    out.append(Capitals[byte & 0x0F]);
}

quint8 XorOf(QByteArrayView bytes) {
    quint8 sum = 0;
    for (const char c : bytes) {
        sum ^= static_cast<quint8>(c);
    }
    return sum;
}

bool IsWordChar(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

} // namespace

std::optional<Request> ReadRequest(QByteArrayView line) {
    // The line as it was on the wire, with its LF, must fit.
    if (line.size() + 1 > LongestLine) {
        return std::nullopt;
    }
    if (!line.isEmpty() && line.back() == '\r') {
        line.chop(1);
    }
    // Shortest: "00 X*00".
    if (line.size() < 7) {
        return std::nullopt;
    }
    // The star stands three from the end, before the two sum digits; for "3A TEMP*5E" (length 10)
    // it is index 7, and the word is the slice from 3 of length 4.
    const qsizetype star = line.size() - 3;
    if (line[2] != ' ' || line[star] != '*') {
        return std::nullopt;
    }
    const auto seq = HexPair(line[0], line[1]);
    const auto sum = HexPair(line[star + 1], line[star + 2]);
    if (!seq || !sum) {
        return std::nullopt;
    }
    const QByteArrayView word = line.sliced(3, star - 3);
    for (const char c : word) {
        if (!IsWordChar(c)) {
            return std::nullopt;
        }
    }
    // The sum covers every byte before the star, seq and space included.
    if (XorOf(line.first(star)) != *sum) {
        return std::nullopt;
    }
    return Request{*seq, word.toByteArray()};
}

QByteArray WriteAnswer(quint8 seq, QByteArrayView word, QByteArrayView result) {
    QByteArray line;
    line.reserve(3 + word.size() + 1 + result.size() + 4);
    AppendHex(line, seq);
    line.append(' ');
    line.append(word);
    line.append(' ');
    line.append(result);
    const quint8 sum = XorOf(line);
    line.append('*');
    AppendHex(line, sum);
    line.append('\n');
    return line;
}

} // namespace brovik::emulator::mcu
