#pragma once

// A device on one end of a pseudo-terminal pair: the driver opens the other
// end (its full /dev/pts/N path) as it would a serial port. A thread of its
// own answers the driver while the driver's thread blocks waiting for the
// answer.

#include <QByteArray>
#include <QString>
#include <functional>
#include <mutex>
#include <thread>

namespace brovik::emulator {

class PtyDevice {
public:
    // Bytes the driver sent; returns the bytes to send back. Called on the
    // device's thread, under the device's lock.
    using Handler = std::function<QByteArray(const QByteArray& received)>;

    explicit PtyDevice(Handler handler);
    ~PtyDevice();
    PtyDevice(const PtyDevice&) = delete;
    PtyDevice& operator=(const PtyDevice&) = delete;

    // Opens a new pseudo-terminal pair in raw mode and starts serving it.
    // With linkPath, that path becomes a symbolic link to the terminal, so
    // that a device "plugged in again" is found where it was; a link already
    // there is replaced, any other file is left alone (and open fails).
    bool open(QString* error, const QString& linkPath = {});
    // Unplugs the device: the driver's end hangs up; the link is removed.
    void close();
    bool isOpen() const { return master_ >= 0; }
    // The terminal's path, "/dev/pts/3".
    QString path() const { return path_; }

    // Runs fn while the handler is not running (to read or change the
    // device's state from another thread).
    template <class Fn> auto locked(Fn&& fn) {
        std::lock_guard<std::mutex> lock(mutex_);
        return fn();
    }

private:
    void serve();

    Handler handler_;
    std::mutex mutex_;
    std::thread thread_;
    int master_ = -1;
    int slave_ = -1; // kept open, so that the driver's closing does not hang up
    int wake_[2] = {-1, -1};
    QString path_;
    QString link_;
};

} // namespace brovik::emulator
