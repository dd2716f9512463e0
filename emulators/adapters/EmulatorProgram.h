#pragma once

// What both emulator programs share. The device sits on a pseudo-terminal;
// the terminal's path is the first line of standard output, and each device
// event a line after it. Standard input takes control commands, one per
// line, each answered with "ok" or an error; "quit", SIGINT and SIGTERM end
// the program (and remove the --link).

#include "emulators/adapters/PtyDevice.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace brovik::emulator {

struct EmulatorProgram {
    const char* name;  // "RelayCardEmulator"
    const char* usage; // the program's own options and commands
    // An option of the program's own ("--cards", "3"): empty when taken,
    // else an error text.
    std::function<QString(const QString& option, const QString& value)> option;
    PtyDevice::Handler device;
    // A control command, split into words; returns the reply. Runs under
    // the device's lock.
    std::function<QString(const QStringList& words)> control;
};

int RunEmulator(int argc, char** argv, const EmulatorProgram& program);

// Writes one line to standard output at once (device and control threads
// share it).
void PrintLine(const QString& line);

// "on"/"off", a decimal 32-bit number: nothing when the word is not one.
std::optional<bool> OnOff(const QString& word);
std::optional<qint32> Number(const QString& word);

} // namespace brovik::emulator
