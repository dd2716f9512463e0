#include "shared/core/MessageStream.h"

#include "shared/core/Convert.h"
#include "shared/core/LinkProtocol.h"

#include <QVarLengthArray>
#include <cstring>

namespace brovik {

QString DroppedMessageText(const QByteArray& start, qsizetype length) {
    return QStringLiteral("Nachricht verworfen (%1 Bytes): %2…")
        .arg(length)
        .arg(QString::fromUtf8(start));
}

MessageStream::MessageStream(Clock& clock, QString linkName,
                             std::function<void(const QString&)> handle,
                             std::function<void(const QString&)> report)
    : clock_(clock), linkName_(std::move(linkName)), handle_(std::move(handle)),
      report_(std::move(report)) {}

void MessageStream::reportDrop(const QString& text) {
    report_(linkName_.isEmpty() ? text : linkName_ + QStringLiteral(": ") + text);
}

MessageStream::~MessageStream() { *alive_ = false; }

void MessageStream::receive(const QByteArray& block, quint64 tag) {
    const quint64 id = nextBlock_++;
    if (!handling_ && waiting_.empty() && handleInPlace(block, tag)) {
        return;
    }
    qsizetype dropped = 0;
    QByteArray rest = block;
    while (rest.size() > MaxBlockLength) {
        // Keep what ends before the message the cut falls into; drop from
        // there up to the next message start.
        QByteArray kept = rest.left(MaxBlockLength);
        if (rest.at(MaxBlockLength) != MessageStart) {
            kept.truncate(std::max<qsizetype>(kept.lastIndexOf(MessageStart), 0));
        }
        dropped += enqueue(kept, id, tag);
        const qsizetype next = rest.indexOf(MessageStart, MaxBlockLength);
        rest = next < 0 ? QByteArray() : rest.mid(next);
    }
    dropped += enqueue(rest, id, tag);
    if (dropped > 0) {
        reportDrop(QStringLiteral("%1 Nachrichten verworfen: %2 warten schon")
                       .arg(dropped)
                       .arg(MaxWaiting));
    }
    if (!handling_) {
        handleSlice();
    }
}

namespace {

// Hands take(pos, length) the pieces of a block between message starts, up
// to its first NUL; empty ones are no messages. Stops where take returns
// false, and returns false then.
template <typename Take> bool ForEachPiece(const QByteArray& block, Take take) {
    const char* data = block.constData();
    const auto* nul = static_cast<const char*>(std::memchr(data, '\0', block.size()));
    const qsizetype end = nul ? nul - data : block.size();
    for (qsizetype pos = 0; pos < end;) {
        const auto* start =
            static_cast<const char*>(std::memchr(data + pos, MessageStart, end - pos));
        const qsizetype next = start ? start - data : end;
        if (next > pos && !take(pos, next - pos)) {
            return false;
        }
        pos = next + 1;
    }
    return true;
}

} // namespace

qsizetype MessageStream::enqueue(const QByteArray& block, quint64 id, quint64 tag) {
    qsizetype dropped = 0;
    ForEachPiece(block, [&](qsizetype pos, qsizetype length) {
        if (length > MaxMessageLength) {
            reportDrop(DroppedMessageText(block.mid(pos, 32), length));
        } else if (waiting_.size() < MaxWaiting) {
            waiting_.push_back(Message{block, pos, length, id, tag});
        } else {
            ++dropped;
        }
        return true;
    });
    return dropped;
}

bool MessageStream::handleInPlace(const QByteArray& block, quint64 tag) {
    // The pieces as enqueue() cuts them, each of a legal length and no more
    // than a slice: then handled.
    struct Piece {
        qsizetype pos;
        qsizetype length;
    };
    if (block.size() > MaxBlockLength) {
        return false;
    }
    QVarLengthArray<Piece, 8> pieces;
    const bool fits = ForEachPiece(block, [&](qsizetype pos, qsizetype length) {
        if (length > MaxMessageLength || pieces.size() == SliceLength) {
            return false;
        }
        pieces.append(Piece{pos, length});
        return true;
    });
    if (!fits) {
        return false;
    }
    handling_ = true;
    const quint64 clears = clears_;
    int handled = 0;
    for (const Piece& piece : pieces) {
        if (clears_ != clears) {
            break; // what was still to come is forgotten
        }
        ++handled;
        decode(block.constData() + piece.pos, piece.length);
        tag_ = tag;
        try {
            handle_(text_);
        } catch (const ConvertError& error) {
            // The rest of its block is dropped, as the event would end here.
            report_(error.text());
            break;
        }
    }
    handling_ = false;
    // What came in meanwhile shares the slice.
    if (!waiting_.empty()) {
        handleSlice(SliceLength - handled);
    }
    return true;
}

void MessageStream::handleSlice(int budget) {
    handling_ = true;
    for (int n = 0; n < budget && !waiting_.empty(); ++n) {
        const Message message = std::move(waiting_.front());
        waiting_.pop_front();
        decode(message.bytes.constData() + message.pos, message.length);
        tag_ = message.tag;
        try {
            handle_(text_);
        } catch (const ConvertError& error) {
            // The rest of its block is dropped, as the event would end here.
            while (!waiting_.empty() && waiting_.front().block == message.block) {
                waiting_.pop_front();
            }
            report_(error.text());
        }
    }
    handling_ = false;
    if (!waiting_.empty()) {
        scheduleSlice();
    }
}

void MessageStream::decode(const char* bytes, qsizetype length) {
    // Messages of the protocol are plain ASCII: taken as Latin-1 into the
    // kept buffer; anything else is decoded as UTF-8.
    if (QtPrivate::isAscii(QLatin1String(bytes, length))) {
        text_ = QLatin1String(bytes, length);
    } else {
        text_ = QString::fromUtf8(bytes, length);
    }
}

void MessageStream::scheduleSlice() {
    if (scheduled_) {
        return;
    }
    scheduled_ = true;
    std::weak_ptr<bool> alive = alive_;
    clock_.post([this, alive]() {
        const auto still = alive.lock();
        if (!still || !*still) {
            return;
        }
        scheduled_ = false;
        if (!handling_) {
            handleSlice();
        }
    });
}

} // namespace brovik
