#include "shared/core/ConsoleMirror.h"

namespace brovik {

namespace {

const char* sourceName = "brovik";

const QLoggingCategory& ConsoleCategory() {
    // Created on first use, with the name set by then.
    static const QLoggingCategory category(sourceName, QtInfoMsg);
    return category;
}

} // namespace

void SetConsoleSource(const char* name) { sourceName = name; }

void MirrorToConsole(const char* kind, const QString& text) {
    qCInfo(ConsoleCategory).noquote().nospace() << kind << ": " << text;
}

void ConsoleSource::mirror(const char* kind, const QString& text) const {
    qCInfo(category_).noquote().nospace() << kind << ": " << text;
}

} // namespace brovik
