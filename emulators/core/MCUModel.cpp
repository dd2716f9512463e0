#include "emulators/core/MCUModel.h"

#include "emulators/core/MCUWire.h"

#include <algorithm>
#include <limits>

namespace brovik::emulator {

namespace {

QByteArray Err(int code) { return "ERR " + QByteArray::number(code); }

} // namespace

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
            // This byte and the LF still to come would not fit in a line.
            if (pending_.size() + 2 > mcu::LongestLine) {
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
    const auto request = mcu::ReadRequest(line);
    if (!request) {
        if (!line.isEmpty()) {
            ++rejected;
        }
        return {};
    }
    const QByteArray& word = request->word;
    QByteArray result = "OK";
    if (word == "PING") {
        // There and understanding the host: "OK".
    } else if (word == "TEMP") {
        result = tempFault ? Err(mcu::Error::ValueUnavailable) : QByteArray::number(temp);
    } else if (word == "IN") {
        result = QByteArray::number(counter);
    } else if (word == "WWSTATE") {
        result = wwPressed ? "1" : "0";
    } else if (word == "WWTIME") {
        result = QByteArray::number(wwTime);
    } else if (word == "RESETIN") {
        counter = 0;
    } else if (word == "ENABLEIN") {
        counting = true;
    } else if (word == "DISABLEIN") {
        counting = false;
    } else if (word == "RESETWWTIME") {
        wwTime = 0;
    } else {
        result = Err(mcu::Error::UnknownCommand);
    }
    answered.append(QString::fromLatin1(word));
    QByteArray out = mcu::WriteAnswer(request->seq, word, result);
    if (corrupt) {
        // The check sum's last digit changed: still a well-formed line.
        const qsizetype digit = out.size() - 2;
        out[digit] = out[digit] == '0' ? '1' : '0';
    }
    return out;
}

} // namespace brovik::emulator
