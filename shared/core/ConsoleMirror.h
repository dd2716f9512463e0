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

namespace brovik {

// Names the program in every mirrored line. Call once at the very start of
// main, before anything is mirrored; name must be a string literal.
void SetConsoleSource(const char* name);

void MirrorToConsole(const char* kind, const QString& text);

// Keeps the console quiet about what did not change: a line is news when
// its text differs from the last one given under the same key.
class RepeatFilter {
public:
    bool isNews(const QString& key, const QString& text);

private:
    QHash<QString, QString> last_;
};

} // namespace brovik
