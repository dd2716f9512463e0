/*
 * Runs one emulated device on a pseudo-terminal. open creates the pair in raw mode, can point a
 * symbolic link at the slave's path, and starts a thread. The thread reads what the driver writes
 * on the master side, hands each chunk to the handler under mutex_ and writes the answer back.
 * close stops the thread through a wake pipe, removes the link while it still points here and
 * closes every descriptor; open and the destructor both call it, so an instance can be opened
 * again. The handler gets bytes in the chunks read returns, up to 512 at a time, not in whole
 * frames.
 */
#include "emulators/adapters/PtyDevice.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace brovik::emulator {

namespace {

// Setting -1 makes a second close of the same descriptor do nothing.
void CloseFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// Nothing of the device leaks into programs a test starts.
void KeepPrivate(int fd) { ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC); }

QString SystemError() { return QString::fromLocal8Bit(std::strerror(errno)); }

} // namespace

PtyDevice::PtyDevice(Handler handler) : handler_(std::move(handler)) {}

PtyDevice::~PtyDevice() { close(); }

bool PtyDevice::open(QString* error, const QString& linkPath) {
    // Leaves any earlier terminal, thread and link before a new one is made.
    close();
    // Undoes what open has set up so far, so a failed open leaves the instance closed.
    const auto fail = [&](const QString& text) {
        if (error) {
            *error = text;
        }
        close();
        return false;
    };
    termios raw{};
    ::cfmakeraw(&raw);
    char name[256] = {};
    // With raw settings the slave neither echoes nor edits lines, so bytes pass unchanged in both
    // directions.
    if (::openpty(&master_, &slave_, name, &raw, nullptr) != 0) {
        return fail(QStringLiteral("openpty: %1").arg(SystemError()));
    }
    // The slave's name is the path the driver opens and the one printed first.
    path_ = QString::fromLocal8Bit(name);
    KeepPrivate(master_);
    KeepPrivate(slave_);
    // Answers the driver does not read are dropped, never block the device.
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    // The thread polls the read end; one byte from close wakes it to end.
    if (::pipe2(wake_, O_CLOEXEC) != 0) {
        return fail(QStringLiteral("pipe: %1").arg(SystemError()));
    }
    if (!linkPath.isEmpty()) {
        const QFileInfo existing(linkPath);
        // exists() follows links, so a dangling link counts only through isSymLink. A regular file
        // at the path is refused rather than removed.
        if (existing.exists() || existing.isSymLink()) {
            if (!existing.isSymLink()) {
                return fail(QStringLiteral("%1 ist keine symbolische Verknüpfung").arg(linkPath));
            }
            QFile::remove(linkPath);
        }
        if (!QFile::link(path_, linkPath)) {
            return fail(QStringLiteral("Verknüpfung %1 lässt sich nicht anlegen").arg(linkPath));
        }
        link_ = linkPath;
    }
    // The thread starts last, once every descriptor it polls is open.
    thread_ = std::thread([this]() { serve(); });
    return true;
}

void PtyDevice::close() {
    // Only an open that succeeded leaves a joinable thread.
    if (thread_.joinable()) {
        const char stop = 0;
        // The byte's value does not matter: any event on the wake pipe ends serve.
        [[maybe_unused]] const ssize_t written = ::write(wake_[1], &stop, 1);
        thread_.join();
    }
    if (!link_.isEmpty()) {
        // Only our own link: a newer device may have taken the path.
        if (QFileInfo(link_).symLinkTarget() == path_) {
            QFile::remove(link_);
        }
        link_.clear();
    }
    // Descriptors are closed only after the join, so the thread never polls a closed one.
    CloseFd(master_);
    CloseFd(slave_);
    CloseFd(wake_[0]);
    CloseFd(wake_[1]);
}

void PtyDevice::serve() {
    char buffer[512];
    for (;;) {
        pollfd fds[2] = {{master_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        // A timeout of -1 waits without limit; only data or the wake pipe moves the loop on.
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        // The wake pipe comes first: pending input is dropped once close asks to stop.
        if (fds[1].revents != 0) {
            return;
        }
        if ((fds[0].revents & POLLIN) == 0) {
            // A hang-up without data: wait for the next event, not in a spin.
            if (fds[0].revents != 0) {
                ::poll(fds + 1, 1, 10);
            }
            continue;
        }
        // The master is non-blocking, so a read with nothing left returns -1 and the loop polls
        // again.
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n <= 0) {
            continue;
        }
        QByteArray answer;
        {
            // mutex_ keeps the handler from running at the same time as anything else that holds
            // the device's lock.
            std::lock_guard<std::mutex> lock(mutex_);
            answer = handler_(QByteArray(buffer, static_cast<qsizetype>(n)));
        }
        qsizetype sent = 0;
        // Partial writes continue from where the last one stopped.
        while (sent < answer.size()) {
            const ssize_t w = ::write(master_, answer.constData() + sent,
                                      static_cast<size_t>(answer.size() - sent));
            // With the master non-blocking, a full buffer makes write fail, and the rest of the
            // answer is dropped.
            if (w <= 0) {
                break; // nobody reads: dropped, as on a real line
            }
            sent += w;
        }
    }
}

} // namespace brovik::emulator
