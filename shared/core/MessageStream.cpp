#include "shared/core/MessageStream.h"

#include "shared/core/Convert.h"
#include "shared/core/LinkProtocol.h"

namespace brovik {

QString DroppedMessageText(const QString& message) {
    return QStringLiteral("Nachricht verworfen (%1 Zeichen): %2…")
        .arg(message.size())
        .arg(message.left(32));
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

void MessageStream::receive(const QByteArray& block) {
    const quint64 id = nextBlock_++;
    QByteArray rest = block;
    while (rest.size() > MaxBlockLength) {
        // Keep what ends before the message the cut falls into; drop from
        // there up to the next message start.
        QByteArray kept = rest.left(MaxBlockLength);
        if (rest.at(MaxBlockLength) != MessageStart) {
            kept.truncate(std::max<qsizetype>(kept.lastIndexOf(MessageStart), 0));
        }
        enqueue(kept, id);
        const qsizetype next = rest.indexOf(MessageStart, MaxBlockLength);
        rest = next < 0 ? QByteArray() : rest.mid(next);
    }
    enqueue(rest, id);
    if (!handling_) {
        handleSlice();
    }
}

void MessageStream::enqueue(const QByteArray& block, quint64 id) {
    qsizetype dropped = 0;
    for (const QString& message : SplitBlock(block)) {
        if (message.size() > MaxMessageLength) {
            reportDrop(DroppedMessageText(message));
        } else if (waiting_.size() >= MaxWaiting) {
            ++dropped;
        } else {
            waiting_.push_back(Message{message, id});
        }
    }
    if (dropped > 0) {
        reportDrop(QStringLiteral("%1 Nachrichten verworfen: %2 warten schon")
                       .arg(dropped)
                       .arg(MaxWaiting));
    }
}

void MessageStream::handleSlice() {
    handling_ = true;
    for (int n = 0; n < SliceLength && !waiting_.empty(); ++n) {
        const Message message = std::move(waiting_.front());
        waiting_.pop_front();
        try {
            handle_(message.text);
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
