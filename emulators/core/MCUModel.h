#pragma once

// The MCU as the sensor client's serial driver sees it: request lines in,
// answer lines out, after the contract in docs/mcu-protocol.md, in lines of
// its own (emulators/core/MCUWire.h), not the driver's. Its readings are
// plain settable values.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <functional>

namespace brovik::emulator {

class MCUModel {
public:
    // Bytes from the host; returns the answer lines. A line is handled once
    // its LF has arrived; a line that is garbled, too long or has a wrong
    // checksum is not answered.
    QByteArray feed(QByteArrayView bytes);

    // Readings.
    qint32 temp = 561; // raw, as the server converts it (561: about 57.4 °C)
    qint32 counter = 0;
    bool counting = true;
    bool wwPressed = false;
    qint32 wwTime = 0; // 10 ms units
    // Inflow pulses, counted only while counting is enabled.
    void addPulses(qint32 pulses);

    // Faults. silent: nothing is carried out or answered. corrupt: every answer carries a
    // wrong checksum. tempFault: TEMP is answered with error 2.
    bool silent = false;
    bool corrupt = false;
    bool tempFault = false;

    // The command word of every request answered, in order.
    QStringList answered;
    // Lines that were not answered because they were garbled.
    int rejected = 0;

private:
    QByteArray answer(const QByteArray& line);

    QByteArray pending_;
    bool overlong_ = false;
};

} // namespace brovik::emulator
