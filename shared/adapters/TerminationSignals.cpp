/*
 * Turns SIGTERM and SIGINT into calls of onSignal from the event loop. The handler writes one byte
 * per signal into a process-wide pipe, a QSocketNotifier watches the pipe's read end, and drain
 * makes one call for each byte it reads. Only the first instance sets this up; a later one finds
 * the pipe open and stays uninstalled.
 */
#include "shared/adapters/TerminationSignals.h"

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace brovik {

namespace {

// Shared by the handler and the owning instance; both ends are -1 while no instance owns a pipe.
int signalPipe[2] = {-1, -1};

void OnTerminationSignal(int signalNumber) {
    const int savedErrno = errno;
    const char byte = static_cast<char>(signalNumber);
    // Async-signal-safe; a full pipe already holds a pending wake-up.
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
    errno = savedErrno;
}

bool MakePipe() {
    // Non-blocking, so the handler never waits on a full pipe and drain's loop ends once the pipe
    // is empty.
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        signalPipe[0] = signalPipe[1] = -1;
        return false;
    }
    return true;
}

bool InstallHandler(int signalNumber) {
    struct sigaction action = {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets system calls interrupted by the signal resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    return ::sigaction(signalNumber, &action, nullptr) == 0;
}

void RestoreDefault(int signalNumber) {
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signalNumber, &action, nullptr);
}

} // namespace

TerminationSignals::TerminationSignals(std::function<void()> onSignal, QObject* parent)
    : QObject(parent), onSignal_(std::move(onSignal)) {
    if (signalPipe[0] >= 0 || !MakePipe()) {
        return;
    }
    notifier_ = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TerminationSignals::drain);
    installed_ = InstallHandler(SIGTERM) && InstallHandler(SIGINT);
}

TerminationSignals::~TerminationSignals() {
    if (notifier_ == nullptr) {
        return;
    }
    // The default actions come back before the pipe closes, so no later signal writes to a closed
    // descriptor.
    RestoreDefault(SIGTERM);
    RestoreDefault(SIGINT);
    delete notifier_;
    ::close(signalPipe[0]);
    ::close(signalPipe[1]);
    signalPipe[0] = signalPipe[1] = -1;
}

void TerminationSignals::drain() {
    char bytes[16];
    ssize_t count = 0;
    while ((count = ::read(signalPipe[0], bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < count; ++i) {
            if (onSignal_) {
                onSignal_();
            }
        }
    }
}

} // namespace brovik
