#include "shared/core/LinkProtocol.h"

#include <algorithm>

namespace brovik {

namespace {

// Where separator occurs in view from pos on, or -1. Messages are short: a
// plain scan for the one-character separator of the protocol.
qsizetype Find(QStringView view, QChar separator, qsizetype pos) {
    const QChar* data = view.data();
    for (qsizetype i = pos; i < view.size(); ++i) {
        if (data[i] == separator) {
            return i;
        }
    }
    return -1;
}

qsizetype Find(QStringView view, QStringView separator, qsizetype pos) {
    return view.indexOf(separator, pos);
}

// One pass to count the fields, one to cut them: the list is allocated once.
template <typename Separator>
TSTringdynarray Split(const QString& text, QStringView view, Separator separator,
                      qsizetype separatorSize, int count) {
    TSTringdynarray result;
    qsizetype fields = 1;
    for (qsizetype pos = Find(view, separator, 0); pos >= 0 && pos + separatorSize < view.size();
         pos = Find(view, separator, pos + separatorSize)) {
        ++fields;
    }
    if (fields == 1) {
        // One field: the text itself, up to a separator at its very end.
        const qsizetype end = view.endsWith(separator) ? view.size() - separatorSize : view.size();
        result.append(end == text.size() ? text : view.left(end).toString());
        return result;
    }
    result.reserve(count > 0 && fields > count ? count : fields);
    qsizetype pos = 0;
    while (pos < view.size()) {
        qsizetype end = Find(view, separator, pos);
        const bool lastAllowed = count > 0 && result.size() + 1 == count;
        if (end < 0 || lastAllowed) {
            end = view.size();
        }
        result.append(view.mid(pos, end - pos).toString());
        if (end == view.size()) {
            break;
        }
        pos = end + separatorSize;
    }
    return result;
}

} // namespace

TSTringdynarray SplitFields(const QString& separator, const QString& text, int count) {
    if (text.isEmpty() || count < 0) {
        return {};
    }
    if (separator.isEmpty()) {
        return {text};
    }
    const qsizetype nul = Find(text, QChar(u'\0'), 0);
    const QStringView view = nul < 0 ? QStringView(text) : QStringView(text).left(nul);
    if (view.isEmpty()) {
        return {};
    }
    if (count == 1) {
        return {view.size() == text.size() ? text : view.toString()};
    }
    if (separator.size() == 1) {
        return Split(text, view, separator.front(), 1, count);
    }
    return Split(text, view, QStringView(separator), separator.size(), count);
}

namespace {

// The start mark, the message in UTF-8 and an optional end, in one
// allocation when the message is plain ASCII (every message of the
// protocol is).
QByteArray Frame(QStringView message, bool withEnd) {
    const qsizetype size = message.size();
    QByteArray frame(size + 1 + (withEnd ? 1 : 0), Qt::Uninitialized);
    char* out = frame.data();
    *out++ = MessageStart;
    const QChar* in = message.constData();
    for (qsizetype i = 0; i < size; ++i) {
        if (in[i].unicode() >= 0x80) {
            frame.resize(1);
            frame.append(message.toUtf8());
            if (withEnd) {
                frame.append(FieldSeparator);
            }
            return frame;
        }
        *out++ = static_cast<char>(in[i].unicode());
    }
    if (withEnd) {
        *out = FieldSeparator;
    }
    return frame;
}

} // namespace

QByteArray FrameServerMessage(QStringView message) { return Frame(message, true); }

QByteArray FrameClientMessage(QStringView message) { return Frame(message, false); }

TSTringdynarray SplitBlock(const QByteArray& block) {
    TSTringdynarray messages =
        SplitFields(QString(QChar(MessageStart)), QString::fromUtf8(block), 0);
    messages.removeIf([](const QString& piece) { return piece.isEmpty(); });
    return messages;
}

ValueText::ValueText(QStringView word, qint64 value) {
    // The digits backwards into a buffer first.
    char16_t digits[20];
    int n = 0;
    quint64 magnitude = value < 0 ? 0 - static_cast<quint64>(value) : static_cast<quint64>(value);
    do {
        digits[n++] = static_cast<char16_t>(u'0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    text_.resize(word.size() + 1 + (value < 0 ? 1 : 0) + n);
    char16_t* out = text_.data();
    out = std::copy(word.utf16(), word.utf16() + word.size(), out);
    *out++ = FieldSeparator;
    if (value < 0) {
        *out++ = u'-';
    }
    while (n > 0) {
        *out++ = digits[--n];
    }
}

QString ValueMessage(const QString& word, qint64 value) {
    return ValueText(word, value).view().toString();
}

TSTringdynarray SplitMessage(const QString& message) {
    static const QString separator = QString(QChar(FieldSeparator));
    return SplitFields(separator, message, 0);
}

MessageFields::MessageFields(QStringView message) {
    // One pass up to the first NUL, a field ending at every separator; a
    // separator at the very end gives no empty last field.
    const char16_t* text = message.utf16();
    qsizetype end = message.size();
    qsizetype start = 0;
    for (qsizetype i = 0; i < end; ++i) {
        if (text[i] == FieldSeparator) {
            fields_.append(QStringView(text + start, i - start));
            start = i + 1;
        } else if (text[i] == u'\0') {
            end = i;
        }
    }
    if (start < end) {
        fields_.append(QStringView(text + start, end - start));
    }
}

} // namespace brovik
