/*
 * Turns MCU commands into checksummed request lines and parses request and answer lines back.
 * Encoding builds the body "<seq> <word>[ <result>]" and has WithChecksum append "*", the
 * two-digit XOR and LF. Decoding runs CheckedBody first, which strips a CR and checks the length,
 * the star and the checksum. SplitBody then checks the sequence number, the word and, for answers,
 * the result. MCUValue and MCUError read numbers out of a result.
 */
#include "sensor_client/core/MCULine.h"

#include <array>
#include <limits>
#include <utility>

namespace brovik::client::sensor {

namespace {

// Both lookups scan this table: a command not listed encodes as an empty word, and a word not
// listed, or one in a different case, gives nothing.
constexpr std::array<std::pair<MCUCommand, const char*>, 9> Words{{
    {MCUCommand::Ping, "PING"},
    {MCUCommand::Temp, "TEMP"},
    {MCUCommand::In, "IN"},
    {MCUCommand::WWState, "WWSTATE"},
    {MCUCommand::WWTime, "WWTIME"},
    {MCUCommand::ResetIn, "RESETIN"},
    {MCUCommand::EnableIn, "ENABLEIN"},
    {MCUCommand::DisableIn, "DISABLEIN"},
    {MCUCommand::ResetWWTime, "RESETWWTIME"},
}};

// Accepts hex digits in either case and returns -1 for any other character.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// Needs exactly two digits: "3A" gives 3 × 16 + 10 = 58.
std::optional<quint8> HexByte(QByteArrayView two) {
    if (two.size() != 2) {
        return std::nullopt;
    }
    const int high = HexDigit(two[0]);
    const int low = HexDigit(two[1]);
    if (high < 0 || low < 0) {
        return std::nullopt;
    }
    return static_cast<quint8>(high * 16 + low);
}

// Always two upper-case digits: 5 gives "5", which is padded to "05".
QByteArray Hex(quint8 byte) {
    return QByteArray::number(byte, 16).toUpper().rightJustified(2, '0');
}

// Words allow only capitals and digits; results may also contain '-' and blanks, as in "-12" or
// "ERR 2".
bool WordChar(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool ResultChar(char c) { return WordChar(c) || c == '-' || c == ' '; }

QByteArray WithChecksum(const QByteArray& body) {
    return body + '*' + Hex(MCUChecksum(body)) + '\n';
}

// The body of a line ("3A TEMP 561") when its checksum holds.
std::optional<QByteArrayView> CheckedBody(QByteArrayView line) {
    if (line.endsWith('\r')) {
        line.chop(1);
    }
    // The LF is already gone, so it counts as the +1 against MCUMaxLine. Fewer than 3 bytes cannot
    // hold "*XX".
    if (line.size() + 1 > MCUMaxLine || line.size() < 3) {
        return std::nullopt;
    }
    // The star sits three bytes from the end: "3A TEMP*5E" has size 10, so the star is at 7.
    const qsizetype star = line.size() - 3;
    if (line[star] != '*') {
        return std::nullopt;
    }
    const QByteArrayView body = line.first(star);
    const auto checksum = HexByte(line.sliced(star + 1));
    if (!checksum || *checksum != MCUChecksum(body)) {
        return std::nullopt;
    }
    return body;
}

// "<seq> <word>" with the rest after the word (empty, or after one blank).
std::optional<MCULine> SplitBody(QByteArrayView body, bool withResult) {
    // The shortest body is two sequence digits, a blank and a one-character word.
    if (body.size() < 4 || body[2] != ' ') {
        return std::nullopt;
    }
    const auto seq = HexByte(body.first(2));
    if (!seq) {
        return std::nullopt;
    }
    QByteArrayView rest = body.sliced(3);
    // Only the first blank ends the word; the result may contain more blanks.
    const qsizetype blank = rest.indexOf(' ');
    const QByteArrayView word = blank < 0 ? rest : rest.first(blank);
    if (word.isEmpty()) {
        return std::nullopt;
    }
    for (const char c : word) {
        if (!WordChar(c)) {
            return std::nullopt;
        }
    }
    MCULine line{*seq, word.toByteArray(), {}};
    if (!withResult) {
        // A request must end at its word.
        return blank < 0 ? std::optional(line) : std::nullopt;
    }
    // An answer needs a non-empty result after the blank, so "3A TEMP " is rejected.
    if (blank < 0 || blank + 1 >= rest.size()) {
        return std::nullopt;
    }
    const QByteArrayView result = rest.sliced(blank + 1);
    for (const char c : result) {
        if (!ResultChar(c)) {
            return std::nullopt;
        }
    }
    line.result = result.toByteArray();
    return line;
}

} // namespace

QByteArray MCUCommandWord(MCUCommand command) {
    for (const auto& [c, word] : Words) {
        if (c == command) {
            return QByteArray(word);
        }
    }
    return {};
}

std::optional<MCUCommand> MCUCommandFromWord(QByteArrayView word) {
    for (const auto& [command, w] : Words) {
        if (word == QByteArrayView(w)) {
            return command;
        }
    }
    return std::nullopt;
}

// XOR does not depend on order; an empty body gives 0.
quint8 MCUChecksum(QByteArrayView bytes) {
    quint8 sum = 0;
    for (const char c : bytes) {
        sum ^= static_cast<quint8>(c);
    }
    return sum;
}

QByteArray EncodeMCURequest(quint8 seq, MCUCommand command) {
    return WithChecksum(Hex(seq) + ' ' + MCUCommandWord(command));
}

// The word and result are not checked here, and the word need not be in the table.
QByteArray EncodeMCUAnswer(quint8 seq, QByteArrayView word, QByteArrayView result) {
    return WithChecksum(Hex(seq) + ' ' + word.toByteArray() + ' ' + result.toByteArray());
}

std::optional<MCULine> DecodeMCURequest(QByteArrayView line) {
    const auto body = CheckedBody(line);
    return body ? SplitBody(*body, false) : std::nullopt;
}

std::optional<MCULine> DecodeMCUAnswer(QByteArrayView line) {
    const auto body = CheckedBody(line);
    return body ? SplitBody(*body, true) : std::nullopt;
}

// Ten digits at most still fit in 64 bits, which lets 2147483648 be rejected while -2147483648
// passes; "-" alone, "+5" and " 5" give nothing, and "-0" gives 0.
std::optional<qint32> MCUValue(QByteArrayView result) {
    const bool negative = result.startsWith('-');
    const QByteArrayView digits = negative ? result.sliced(1) : result;
    if (digits.isEmpty() || digits.size() > 10) {
        return std::nullopt;
    }
    qint64 value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    value = negative ? -value : value;
    if (value < std::numeric_limits<qint32>::min() || value > std::numeric_limits<qint32>::max()) {
        return std::nullopt;
    }
    return static_cast<qint32>(value);
}

// "ERR 2" gives 2; a negative code such as "ERR -1" gives nothing.
std::optional<int> MCUError(QByteArrayView result) {
    if (!result.startsWith("ERR ")) {
        return std::nullopt;
    }
    const auto code = MCUValue(result.sliced(4));
    if (!code || *code < 0) {
        return std::nullopt;
    }
    return *code;
}

} // namespace brovik::client::sensor
