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

// What a hardware driver tells about its line, in one place: a line that
// cannot be opened says why; a line that was open and is lost says so
// once, until it is open again. Every line goes out as
// "<device> an <port>: <text>".
class LineWatch {
public:
    LineWatch(SerialLine& line, QString device, std::function<void(const QString&)> portLog)
        : line_(line), device_(std::move(device)), portLog_(std::move(portLog)) {}

    // Opens the line, or tells why it could not.
    bool Open() {
        QString reason;
        if (!line_.open(&reason)) {
            Log(reason);
            return false;
        }
        opened_ = true;
        lostReported_ = false;
        return true;
    }
    // The line is open; else its loss is told, once.
    bool Usable() {
        if (line_.isOpen()) {
            return true;
        }
        if (opened_ && !lostReported_) {
            lostReported_ = true;
            Log(QStringLiteral("Verbindung verloren"));
        }
        return false;
    }
    void Log(const QString& text) const {
        if (portLog_) {
            portLog_(QStringLiteral("%1 an %2: %3").arg(device_, line_.portName(), text));
        }
    }

private:
    SerialLine& line_;
    const QString device_;
    std::function<void(const QString&)> portLog_;
    bool opened_ = false; // the line was open once: its loss is worth telling
    bool lostReported_ = false;
};

} // namespace brovik
