#pragma once

// A serial line whose device is a model in the test process: each request
// goes straight to the model and its answer comes back at once, so driver
// logic runs deterministically in virtual time. The test can garble the
// answers and unplug and replug the device.

#include "shared/core/SerialLine.h"

#include <QByteArrayList>
#include <functional>

namespace brovik::test {

class ModelLine : public SerialLine {
public:
    using Device = std::function<QByteArray(const QByteArray& request)>;

    explicit ModelLine(Device device, QString name = QStringLiteral("/dev/ttyTEST"))
        : device_(std::move(device)), name_(std::move(name)) {}

    QString portName() const override { return name_; }
    bool open(QString* reason) override {
        ++opens;
        if (!plugged) {
            if (reason) {
                *reason = QStringLiteral("Gerät nicht gefunden (No such file or directory)");
            }
            return false;
        }
        open_ = true;
        return true;
    }
    void close() override { open_ = false; }
    bool isOpen() const override { return open_; }
    QByteArray exchange(const QByteArray& request, int,
                        const std::function<bool(const QByteArray&)>& complete) override {
        if (!open_) {
            return {};
        }
        requests.append(request);
        QByteArray answer = device_(request);
        if (tamper) {
            answer = tamper(request, answer);
        }
        if (!complete(answer)) {
            ++timeouts; // a real line would wait out the time-out here
        }
        return answer;
    }

    // The device goes away: the line closes, opening fails until replug().
    void unplug() {
        plugged = false;
        open_ = false;
    }
    void replug() { plugged = true; }

    bool plugged = true;
    // Changes the device's answer to a request on its way back.
    std::function<QByteArray(const QByteArray& request, const QByteArray& answer)> tamper;
    QByteArrayList requests;
    int opens = 0;
    int timeouts = 0;

private:
    Device device_;
    QString name_;
    bool open_ = false;
};

} // namespace brovik::test
