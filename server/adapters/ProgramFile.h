#pragma once

// A wash program as a JSON file (docs/programs.md): read into the control's
// data, with every key and type checked, and written from it. Errors name
// the field as the file spells it, the step and why, as the check of the
// program's content (server/core/ProgrammPruefung) does.

#include "server/core/ProgrammPruefung.h"
#include "server/core/Waschprogramm.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace brovik::server {

struct ProgramFileResult {
    std::optional<Waschprogramm> program; // set when the file parsed without error
    QList<ProgrammFehler> errors;
};

// A program file is small; a larger one is refused before it is read.
inline constexpr qint64 MaxProgramFileBytes = 1024 * 1024;

// The program in json: keys and types only, not whether it may run.
ProgramFileResult ParseProgram(const QByteArray& json);

// Reads and parses the file at path.
ProgramFileResult ReadProgramFile(const QString& path);

// Reads, parses and checks (PruefeProgramm) the file at path: the program
// when it may run, else every error found.
ProgramFileResult CheckProgramFile(const QString& path);

// The program as its file holds it.
QByteArray ProgramToJson(const Waschprogramm& program);

} // namespace brovik::server
