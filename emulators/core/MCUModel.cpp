#include "emulators/core/MCUModel.h"

#include "sensor_client/core/MCULine.h"

#include <algorithm>
#include <limits>

namespace brovik::emulator {

using namespace client::sensor;

void MCUModel::addPulses(qint32 pulses) {
    if (!counting) {
        return;
    }
    // The counter stops at the ends of its range instead of wrapping.
    const qint64 sum = static_cast<qint64>(counter) + pulses;
    counter = static_cast<qint32>(std::clamp<qint64>(sum, std::numeric_limits<qint32>::min(),
                                                     std::numeric_limits<qint32>::max()));
}

QByteArray MCUModel::feed(QByteArrayView bytes) {
    if (silent) {
        // A dead MCU: nothing is carried out, nothing answered.
        pending_.clear();
        return {};
    }
    QByteArray out;
    for (const char byte : bytes) {
        if (byte != '\n') {
            if (pending_.size() >= MCUMaxLine) {
                overlong_ = true;
                pending_.clear();
            }
            if (!overlong_) {
                pending_.append(byte);
            }
            continue;
        }
        if (overlong_) {
            ++rejected;
        } else {
            out += answer(pending_);
        }
        pending_.clear();
        overlong_ = false;
    }
    return out;
}

QByteArray MCUModel::answer(const QByteArray& line) {
    const auto request = DecodeMCURequest(line);
    if (!request) {
        if (!line.isEmpty()) {
            ++rejected;
        }
        return {};
    }
    const auto command = MCUCommandFromWord(request->word);
    QByteArray result;
    if (!command) {
        result = "ERR " + QByteArray::number(MCUErrorCode::UnknownCommand);
    } else {
        switch (*command) {
        case MCUCommand::Ping:
            result = "OK";
            break;
        case MCUCommand::Temp:
            result = tempFault ? "ERR " + QByteArray::number(MCUErrorCode::ValueUnavailable)
                               : QByteArray::number(temp);
            break;
        case MCUCommand::In:
            result = QByteArray::number(counter);
            break;
        case MCUCommand::WWState:
            result = wwPressed ? "1" : "0";
            break;
        case MCUCommand::WWTime:
            result = QByteArray::number(wwTime);
            break;
        case MCUCommand::ResetIn:
            counter = 0;
            result = "OK";
            break;
        case MCUCommand::EnableIn:
            counting = true;
            result = "OK";
            break;
        case MCUCommand::DisableIn:
            counting = false;
            result = "OK";
            break;
        case MCUCommand::ResetWWTime:
            wwTime = 0;
            result = "OK";
            break;
        }
    }
    answered.append(QString::fromLatin1(request->word));
    QByteArray out = EncodeMCUAnswer(request->seq, request->word, result);
    if (corrupt) {
        // The checksum's last digit changed: still a well-formed line.
        const qsizetype digit = out.size() - 2;
        out[digit] = out[digit] == '0' ? '1' : '0';
    }
    return out;
}

} // namespace brovik::emulator
