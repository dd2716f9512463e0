#pragma once

// Helpers for tests that talk to real sockets and real programs.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcessEnvironment>
#include <QString>
#include <functional>

namespace brovik::test {

// Generous: a bound against hangs, never a measure of speed.
inline constexpr int Patience = 15000; // ms

// Runs the event loop until the condition holds or ms have passed; returns
// whether it holds.
inline bool WaitFor(const std::function<bool()>& condition, int ms = Patience) {
    QElapsedTimer watch;
    watch.start();
    while (!condition() && watch.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return condition();
}

// The environment for a program started by a test: no display needed, its
// single-instance guards in runtimeDir (a private folder of the test), and
// console lines in their plain form.
inline QProcessEnvironment ProgramEnvironment(const QString& runtimeDir) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_RUNTIME_DIR", runtimeDir);
    env.remove("QT_LOGGING_RULES");
    env.remove("QT_MESSAGE_PATTERN");
    return env;
}

} // namespace brovik::test
