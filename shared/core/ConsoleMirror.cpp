#include "ConsoleMirror.h"

Q_LOGGING_CATEGORY(lcBrovik, "brovik", QtInfoMsg)

namespace brovik {

void MirrorToConsole(const char* kind, const QString& text) {
    qCInfo(lcBrovik).noquote().nospace() << kind << ": " << text;
}

} // namespace brovik
