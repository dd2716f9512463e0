#pragma once

// Every line a program shows to its user (log, tips, status, balloons) also
// goes to standard error as "<source>: <kind>: <text>", through a Qt logging
// category named after the program ("brovik.server", "brovik.quint",
// "brovik.tarvo"; "brovik" until one is set), so that the usual
// QT_LOGGING_RULES filter it (for example "brovik.tarvo.info=false").

#include <QLoggingCategory>
#include <QString>

namespace brovik {

// Names the program in every mirrored line. Call once at the very start of
// main, before anything is mirrored; name must be a string literal.
void SetConsoleSource(const char* name);

void MirrorToConsole(const char* kind, const QString& text);

// The console of one program in a process that hosts more than one (the
// simulation): its lines go out under its own name, in the same form.
class ConsoleSource {
public:
    // name must be a string literal, "brovik.tarvo".
    explicit ConsoleSource(const char* name) : category_(name, QtInfoMsg) {}
    void mirror(const char* kind, const QString& text) const;

private:
    QLoggingCategory category_;
};

} // namespace brovik
