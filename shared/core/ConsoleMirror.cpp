/*
 * Writes a program's lines to standard error through a Qt logging category, at warning level for
 * the kinds "error" and "guard" and at info level for all others.
 */
#include "shared/core/ConsoleMirror.h"

#include <cstring>

namespace brovik {

namespace {

// Only the pointer is kept, which is why the name must be a literal.
const char* sourceName = "brovik";

const QLoggingCategory& ConsoleCategory() {
    // Created on first use, with the name set by then.
    static const QLoggingCategory category(sourceName, QtInfoMsg);
    return category;
}

bool IsWarning(const char* kind) {
    // Asked for every link message: the first letter rules out most kinds.
    return (kind[0] == 'e' && std::strcmp(kind, "error") == 0) ||
           (kind[0] == 'g' && std::strcmp(kind, "guard") == 0);
}

void Mirror(const QLoggingCategory& category, const char* kind, const QString& text) {
    if (IsWarning(kind)) {
        qCWarning(category).noquote().nospace() << kind << ": " << text;
    } else {
        qCInfo(category).noquote().nospace() << kind << ": " << text;
    }
}

} // namespace

void SetConsoleSource(const char* name) { sourceName = name; }

bool ConsoleWrites(const char* kind) {
    return IsWarning(kind) ? ConsoleCategory().isWarningEnabled()
                           : ConsoleCategory().isInfoEnabled();
}

void MirrorToConsole(const char* kind, const QString& text) {
    Mirror(ConsoleCategory(), kind, text);
}

bool RepeatFilter::isNews(const QString& key, const QString& text) {
    auto it = last_.find(key);
    // The first text under a key is always news; after that only a changed text is, and it
    // replaces the stored one.
    if (it != last_.end() && *it == text) {
        return false;
    }
    last_.insert(key, text);
    return true;
}

void ConsoleSource::mirror(const char* kind, const QString& text) const {
    Mirror(category_, kind, text);
}

} // namespace brovik
