#pragma once

// A serial line to one device, as the hardware drivers use it: a request,
// then the device's answer within a time-out. No call waits longer than its
// time-out, so a silent or vanished device never hangs the UI thread.

#include <QByteArray>
#include <QString>
#include <functional>

namespace brovik {

class SerialLine {
public:
    virtual ~SerialLine() = default;

    // The device's path as the user set it ("/dev/ttyUSB0").
    virtual QString portName() const = 0;
    // Opens the line. On failure returns false and sets reason to a text for
    // the user (what went wrong and, where it helps, what to do).
    virtual bool open(QString* reason) = 0;
    virtual void close() = 0;
    // False before open, after close, and once the device has gone away.
    virtual bool isOpen() const = 0;
    // Drops whatever input is waiting, sends request, and collects the
    // answer until complete(answer) holds or timeoutMs have passed. Returns
    // what arrived, complete or not. A device that goes away closes the line.
    virtual QByteArray exchange(const QByteArray& request, int timeoutMs,
                                const std::function<bool(const QByteArray&)>& complete) = 0;
};

} // namespace brovik
