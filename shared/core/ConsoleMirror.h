#pragma once

// Every line a program shows to its user (log, tips, status, balloons) also
// goes to standard error as "<category>: <kind>: <text>", through the Qt
// logging category "brovik", so that it can be filtered with the usual
// QT_LOGGING_RULES (for example "brovik.info=false").

#include <QLoggingCategory>
#include <QString>

Q_DECLARE_LOGGING_CATEGORY(lcBrovik)

namespace brovik {

void MirrorToConsole(const char* kind, const QString& text);

} // namespace brovik
