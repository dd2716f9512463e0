#pragma once

// The serial line on Qt's serial port: 8 data bits, no parity, one stop bit,
// no flow control, at the device's baud rate. Blocking on the UI thread for
// at most the exchange's time-out, as the drivers' pauses do.

#include "shared/core/SerialLine.h"

#include <QObject>
#include <QSerialPort>

namespace brovik {

class QtSerialLine : public QObject, public SerialLine {
    Q_OBJECT
public:
    static constexpr qint64 ReadBufferSize = 4096; // bytes, far above any answer

    QtSerialLine(QString portName, qint32 baudRate);
    ~QtSerialLine() override;

    QString portName() const override { return portName_; }
    bool open(QString* reason) override;
    void close() override;
    bool isOpen() const override { return port_.isOpen(); }
    QByteArray exchange(const QByteArray& request, int timeoutMs,
                        const std::function<bool(const QByteArray&)>& complete) override;

    // The text for the user when opening fails with error; systemText is the
    // operating system's own word for it.
    static QString OpenFailureReason(QSerialPort::SerialPortError error, const QString& systemText);

private:
    void onError(QSerialPort::SerialPortError error);
    // Closes the port once it has failed for good (device unplugged).
    void closeIfLost();

    const QString portName_;
    const qint32 baudRate_;
    QSerialPort port_;
    bool lost_ = false;
};

} // namespace brovik
