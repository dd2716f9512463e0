#pragma once

// Wire format of the control links between the server and its two clients.
//
// A message is a text of fields separated by ";"; field 1 is the command word.
// The server frames a message as ":" + message + ";", a client as ":" + message.
// A receiver cuts every block it reads at ":" into messages (empty pieces are
// skipped) and each message at ";" into fields. Nothing carries over between
// blocks.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QVarLengthArray>
#include <cstddef>

namespace brovik {

// The field list: index 0 holds field 1 (the command word).
using TSTringdynarray = QStringList;

// Splits text at every occurrence of separator.
// count == 0: no limit; count > 0: at most count fields, the last holding the
// rest of the text; count < 0: empty list. An empty text gives no field, an
// empty separator one field with the whole text. A separator at the very end
// gives no empty last field. The text is read up to its first NUL character.
TSTringdynarray SplitFields(const QString& separator, const QString& text, int count);

inline constexpr char MessageStart = ':';
inline constexpr char FieldSeparator = ';';

QByteArray FrameServerMessage(QStringView message);
QByteArray FrameClientMessage(QStringView message);
inline QByteArray FrameServerMessage(const QString& message) {
    return FrameServerMessage(QStringView(message));
}
inline QByteArray FrameClientMessage(const QString& message) {
    return FrameClientMessage(QStringView(message));
}

// Cuts a received block into its non-empty messages, in order.
TSTringdynarray SplitBlock(const QByteArray& block);

// "word;value", the value in decimal: a value reply.
QString ValueMessage(const QString& word, qint64 value);

// Cuts one message into its fields.
TSTringdynarray SplitMessage(const QString& message);

// The fields of one message as views into its text, cut as SplitMessage
// cuts them; valid while the text lives and is not changed. A message of
// the protocol has few fields: they are kept without a heap allocation.
class MessageFields {
public:
    explicit MessageFields(QStringView message);

    qsizetype size() const { return fields_.size(); }
    bool isEmpty() const { return fields_.isEmpty(); }
    QStringView operator[](qsizetype i) const { return fields_[i]; }
    QStringView at(qsizetype i) const { return fields_.at(i); }
    // The field, or an empty view past the last one.
    QStringView value(qsizetype i) const { return i < size() ? fields_[i] : QStringView(); }

private:
    QVarLengthArray<QStringView, 8> fields_;
};

// A word of the protocol, plain ASCII, compared with a received field in
// place (receivers compare the command word of every message).
class Word {
public:
    constexpr Word() = default;
    template <std::size_t N>
    constexpr Word(const char (&text)[N]) : text_(text), size_(N - 1) {} // NOLINT: a literal

    constexpr bool isEmpty() const { return size_ == 0; }

    friend constexpr bool operator==(QStringView field, Word word) noexcept {
        if (field.size() != word.size_) {
            return false;
        }
        const char16_t* in = field.utf16();
        for (qsizetype i = 0; i < word.size_; ++i) {
            if (in[i] != static_cast<char16_t>(word.text_[i])) {
                return false;
            }
        }
        return true;
    }
    friend constexpr bool operator!=(QStringView field, Word word) noexcept {
        return !(field == word);
    }

private:
    const char* text_ = "";
    qsizetype size_ = 0;
};

// A value reply ("word;value") built in place, for a sender that passes it
// on at once.
class ValueText {
public:
    ValueText(QStringView word, qint64 value);
    QStringView view() const { return QStringView(text_.constData(), text_.size()); }

private:
    QVarLengthArray<char16_t, 48> text_;
};

} // namespace brovik
