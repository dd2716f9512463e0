#include "shared/core/LinkProtocol.h"

namespace brovik {

TSTringdynarray SplitFields(const QString& separator, const QString& text, int count) {
    TSTringdynarray result;
    if (text.isEmpty() || count < 0) {
        return result;
    }
    if (separator.isEmpty()) {
        result.append(text);
        return result;
    }
    const qsizetype nul = text.indexOf(QChar(u'\0'));
    const QStringView view = nul < 0 ? QStringView(text) : QStringView(text).left(nul);

    qsizetype pos = 0;
    while (pos < view.size()) {
        qsizetype end = view.indexOf(separator, pos);
        const bool lastAllowed = count > 0 && result.size() + 1 == count;
        if (end < 0 || lastAllowed) {
            end = view.size();
        }
        result.append(view.mid(pos, end - pos).toString());
        if (end == view.size()) {
            break;
        }
        pos = end + separator.size();
    }
    return result;
}

QByteArray FrameServerMessage(const QString& message) {
    QByteArray frame;
    frame.reserve(message.size() + 2);
    frame.append(MessageStart).append(message.toUtf8()).append(FieldSeparator);
    return frame;
}

QByteArray FrameClientMessage(const QString& message) {
    QByteArray frame;
    frame.reserve(message.size() + 1);
    frame.append(MessageStart).append(message.toUtf8());
    return frame;
}

TSTringdynarray SplitBlock(const QByteArray& block) {
    TSTringdynarray messages =
        SplitFields(QString(QChar(MessageStart)), QString::fromUtf8(block), 0);
    messages.removeIf([](const QString& piece) { return piece.isEmpty(); });
    return messages;
}

TSTringdynarray SplitMessage(const QString& message) {
    return SplitFields(QString(QChar(FieldSeparator)), message, 0);
}

} // namespace brovik
