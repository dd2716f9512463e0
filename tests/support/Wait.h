#pragma once

// Helpers for tests that talk to real sockets and real programs. A test
// waits on what a program says or sends, never for a fixed time: the bound
// of each wait is only a guard against a hang, and a loaded or sanitizer
// build just takes longer. Speed is the benchmarks' business.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTimer>
#include <functional>

namespace brovik::test {

// Generous: a bound against hangs, never a measure of speed.
inline constexpr int Patience = 15000; // ms

namespace detail {

// Runs the event loop, looking at the condition every 10 ms, until it holds
// or the deadline has passed. It sleeps while no event comes rather than
// spinning, so that the programs under test get the machine.
inline void RunUntil(const std::function<bool()>& condition, QDeadlineTimer deadline) {
    if (condition() || deadline.hasExpired()) {
        return;
    }
    QEventLoop loop;
    QTimer look;
    look.setInterval(10);
    QObject::connect(&look, &QTimer::timeout, &loop, [&]() {
        if (condition() || deadline.hasExpired()) {
            loop.quit();
        }
    });
    look.start();
    loop.exec();
}

} // namespace detail

// Runs the event loop until the condition holds or ms have passed; returns
// whether it holds.
inline bool WaitFor(const std::function<bool()>& condition, int ms = Patience) {
    detail::RunUntil(condition, QDeadlineTimer(ms));
    return condition();
}

// The one wait of a fixed length: a check that something does NOT happen
// (no fault, no reply) must watch for the whole of the time it names. Runs
// the event loop for ms on purpose and returns whether the condition stayed
// false throughout. A loaded machine makes the check weaker, never wrong.
inline bool NeverWithin(int ms, const std::function<bool()>& condition) {
    bool happened = false;
    detail::RunUntil(
        [&]() {
            happened = happened || condition();
            return happened;
        },
        QDeadlineTimer(ms));
    return !happened;
}

// True once the program has ended: also when it ended while a wait ran the
// event loop, where waitForFinished() alone would say false.
inline bool Ended(QProcess& process, int ms = Patience) {
    return process.state() == QProcess::NotRunning || process.waitForFinished(ms);
}

// The environment for a program started by a test: no display needed, its
// single-instance guards and its data (the run record) in runtimeDir (a
// private folder of the test), and console lines in their plain form.
inline QProcessEnvironment ProgramEnvironment(const QString& runtimeDir) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_RUNTIME_DIR", runtimeDir);
    env.insert("XDG_DATA_HOME", runtimeDir + "/data");
    env.remove("QT_LOGGING_RULES");
    env.remove("QT_MESSAGE_PATTERN");
    return env;
}

} // namespace brovik::test
