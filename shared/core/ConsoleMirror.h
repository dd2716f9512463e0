#pragma once

// Every line a program shows to its user (log, tips, status, balloons) also
// goes to standard error as "<source>: <kind>: <text>", through a Qt logging
// category named after the program ("brovik.server", "brovik.quint",
// "brovik.tarvo"; "brovik" until one is set), so that the usual
// QT_LOGGING_RULES filter it (for example "brovik.tarvo.info=false").
// Errors and the single-instance refusal go out at warning level, so that
// quieting a program's routine lines never hides them.

#include <QHash>
#include <QLoggingCategory>
#include <QString>
#include <QStringList>

namespace brovik {

// Names the program in every mirrored line. Call once at the very start of
// main, before anything is mirrored; name must be a string literal.
void SetConsoleSource(const char* name);

void MirrorToConsole(const char* kind, const QString& text);
// Whether a line of this kind would be written at all (the logging rules, a
// capture that drops the lines).
bool ConsoleWrites(const char* kind);

// Keeps the console quiet about what did not change: a line is news when
// its text differs from the last one given under the same key.
class RepeatFilter {
public:
    bool isNews(const QString& key, const QString& text);

private:
    QHash<QString, QString> last_;
};

// Which status bar texts go to the console: not one that did not change,
// nor the heartbeat of periodic work (routine texts, shown but not written).
class StatusMirror {
public:
    explicit StatusMirror(QStringList routine = {}) : routine_(std::move(routine)) {}
    bool worthWriting(const QString& text) {
        if (text == last_ || routine_.contains(text)) {
            return false;
        }
        last_ = text;
        return true;
    }

private:
    QStringList routine_;
    QString last_;
};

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
