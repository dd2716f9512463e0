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

QByteArray FrameServerMessage(const QString& message);
QByteArray FrameClientMessage(const QString& message);

// Cuts a received block into its non-empty messages, in order.
TSTringdynarray SplitBlock(const QByteArray& block);

// "word;value", the value in decimal: a value reply.
QString ValueMessage(const QString& word, qint64 value);

// Cuts one message into its fields.
TSTringdynarray SplitMessage(const QString& message);

} // namespace brovik
