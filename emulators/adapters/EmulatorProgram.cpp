/*
 * Parses the command line, opens the pseudo-terminal device and prints its path as the first
 * output line. A detached thread then reads control commands from standard input while the main
 * thread waits for SIGINT or SIGTERM. The device thread and the control thread share standard
 * output through PrintLine's mutex, and the device model through the device's lock. "quit" sends
 * SIGTERM to the process itself, so every ending takes the same path: sigwait, close the device,
 * flush, _exit(0).
 */
#include "emulators/adapters/EmulatorProgram.h"

#include <csignal>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace brovik::emulator {

namespace {

// Serialises whole lines between the device thread and the control thread.
std::mutex outputMutex;

constexpr const char* CommonUsage =
    "  --link PATH    also reach the device through the symbolic link PATH\n"
    "  --help         this text\n"
    "Commands on standard input: quit, and\n";

} // namespace

void PrintLine(const QString& line) {
    std::lock_guard<std::mutex> lock(outputMutex);
    std::fputs(qPrintable(line), stdout);
    std::fputc('\n', stdout);
    // Flushed line by line, so a program reading the pipe gets the path and each event at once.
    std::fflush(stdout);
}

std::optional<bool> OnOff(const QString& word) {
    // "1" and "0" count as on and off as well.
    if (word == u"on" || word == u"1") {
        return true;
    }
    if (word == u"off" || word == u"0") {
        return false;
    }
    return std::nullopt;
}

std::optional<qint32> Number(const QString& word) {
    bool ok = false;
    // toInt in base 10 fails on an empty word, on non-digits and outside the int range, and these
    // give nothing.
    const int value = word.toInt(&ok, 10);
    return ok ? std::optional<qint32>(value) : std::nullopt;
}

int RunEmulator(int argc, char** argv, const EmulatorProgram& program) {
    QString link;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        // Help prints the common usage, then the program's own, and exits 0 before anything is
        // opened.
        if (arg == u"--help" || arg == u"-h") {
            std::printf("%s [options]: a device on a pseudo-terminal; its path is the first line "
                        "of output.\n%s%s",
                        program.name, CommonUsage, program.usage);
            return 0;
        }
        QString option = arg;
        QString value;
        const qsizetype equals = arg.indexOf(u'=');
        // "--cards=3" splits at the first '='. equals > 0 keeps a leading '=' from splitting.
        // Otherwise the next argument is taken as the value and skipped, as in "--cards 3".
        if (equals > 0) {
            option = arg.first(equals);
            value = arg.sliced(equals + 1);
        } else if (i + 1 < argc) {
            value = QString::fromLocal8Bit(argv[++i]);
        }
        QString error;
        if (option == u"--link") {
            link = value;
        } else {
            error = program.option ? program.option(option, value)
                                   : QStringLiteral("unknown option %1").arg(option);
        }
        // Every option needs a non-empty value: "--link" last on the line, or "--cards=", ends
        // with "needs a value" and exit code 2.
        if (!error.isEmpty() || value.isEmpty()) {
            std::fprintf(stderr, "%s: %s\n", program.name,
                         qPrintable(error.isEmpty() ? QStringLiteral("%1 needs a value").arg(option)
                                                    : error));
            return 2;
        }
    }

    // Signals are taken by the main thread alone; a read from a terminal in
    // the background fails instead of stopping the device.
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGINT);
    sigaddset(&ending, SIGTERM);
    // Blocked before any thread is created, so the device and control threads inherit the mask and
    // only sigwait in this thread receives these signals.
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);
    // A closed output pipe then makes writes fail instead of killing the process.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGTTIN, SIG_IGN);

    PtyDevice device(program.device);
    QString error;
    if (!device.open(&error, link)) {
        std::fprintf(stderr, "%s: %s\n", program.name, qPrintable(error));
        return 1;
    }
    // The path must be the first line; callers read it to find the device.
    PrintLine(device.path());

    std::thread control([&]() {
        std::string line;
        while (std::getline(std::cin, line)) {
            const QStringList words = QString::fromLocal8Bit(line).split(u' ', Qt::SkipEmptyParts);
            if (words.isEmpty()) {
                continue;
            }
            if (words.constFirst() == u"quit") {
                ::kill(::getpid(), SIGTERM);
                return;
            }
            // The control callback runs under the device's lock, so it never changes the model
            // while the device thread is feeding it.
            PrintLine(device.locked([&]() { return program.control(words); }));
        }
        // End of input: the device goes on until a signal ends it.
    });
    control.detach();

    int signal = 0;
    sigwait(&ending, &signal);
    // close joins the device thread and removes the --link before the process exits.
    device.close();
    std::fflush(stdout);
    // The control thread may still wait on standard input.
    ::_exit(0);
}

} // namespace brovik::emulator
