#include "shared/adapters/QtSerialLine.h"

#include <QElapsedTimer>
#include <algorithm>

namespace brovik {

QtSerialLine::QtSerialLine(QString portName, qint32 baudRate)
    : portName_(std::move(portName)), baudRate_(baudRate) {
    connect(&port_, &QSerialPort::errorOccurred, this, &QtSerialLine::onError);
}

QtSerialLine::~QtSerialLine() { close(); }

QString QtSerialLine::OpenFailureReason(QSerialPort::SerialPortError error,
                                        const QString& systemText) {
    switch (error) {
    case QSerialPort::DeviceNotFoundError:
        return QStringLiteral("Gerät nicht gefunden (%1)").arg(systemText);
    case QSerialPort::PermissionError:
        return QStringLiteral("kein Zugriff (%1). Der Benutzer muss zur Gruppe dialout gehören "
                              "(sudo usermod -aG dialout $USER, danach neu anmelden), und kein "
                              "anderes Programm darf den Port belegen")
            .arg(systemText);
    default:
        return QStringLiteral("lässt sich nicht öffnen (%1)").arg(systemText);
    }
}

bool QtSerialLine::open(QString* reason) {
    close();
    lost_ = false;
    port_.setPortName(portName_);
    port_.setBaudRate(baudRate_);
    port_.setDataBits(QSerialPort::Data8);
    port_.setParity(QSerialPort::NoParity);
    port_.setStopBits(QSerialPort::OneStop);
    port_.setFlowControl(QSerialPort::NoFlowControl);
    // A device that babbles between exchanges fills no more than this; the
    // next exchange drops it anyway.
    port_.setReadBufferSize(ReadBufferSize);
    if (!port_.open(QIODevice::ReadWrite)) {
        if (reason) {
            *reason = OpenFailureReason(port_.error(), port_.errorString());
        }
        port_.clearError();
        return false;
    }
    port_.clear();
    return true;
}

void QtSerialLine::close() {
    if (port_.isOpen()) {
        port_.close();
    }
    port_.clearError();
}

void QtSerialLine::onError(QSerialPort::SerialPortError error) {
    switch (error) {
    case QSerialPort::ResourceError:
    case QSerialPort::ReadError:
    case QSerialPort::WriteError:
    case QSerialPort::UnknownError:
        // The device is gone (a hung-up line reads as an endless error).
        // Closed from the event loop, never from inside the port's own call.
        if (port_.isOpen() && !lost_) {
            lost_ = true;
            QMetaObject::invokeMethod(this, &QtSerialLine::closeIfLost, Qt::QueuedConnection);
        }
        break;
    default:
        break;
    }
}

void QtSerialLine::closeIfLost() {
    if (lost_) {
        close();
    }
}

QByteArray QtSerialLine::exchange(const QByteArray& request, int timeoutMs,
                                  const std::function<bool(const QByteArray&)>& complete) {
    QByteArray answer;
    if (!port_.isOpen() || lost_) {
        closeIfLost();
        return answer;
    }
    QElapsedTimer watch;
    watch.start();
    const auto left = [&]() { return static_cast<int>(timeoutMs - watch.elapsed()); };

    // A late answer to an earlier request must not pass for this one's.
    port_.clear(QSerialPort::Input);
    if (port_.write(request) != request.size()) {
        closeIfLost();
        return answer;
    }
    while (port_.bytesToWrite() > 0 && left() > 0 && !lost_) {
        port_.waitForBytesWritten(left());
    }
    // Past the time-out, one last look without waiting: an answer that came
    // in time while this program was kept from running (a busy computer) is
    // still the answer.
    bool lastLook = false;
    while (!complete(answer) && !lost_) {
        if (port_.bytesAvailable() == 0) {
            const int wait = left();
            if (wait <= 0) {
                if (lastLook) {
                    break;
                }
                lastLook = true;
            }
            if (!port_.waitForReadyRead(std::max(wait, 0))) {
                break;
            }
        }
        answer += port_.readAll();
    }
    closeIfLost();
    return answer;
}

} // namespace brovik
