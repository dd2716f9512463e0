#pragma once

// The receiving end of one link: blocks as they arrive become messages, and
// the messages are worked off a slice at a time. Whatever a peer sends, one
// turn of the event loop handles at most a slice, so that timers and the
// other link keep running during a flood; what waits is bounded, and so is
// the size of a message and of a block. The order of the messages never
// changes.

#include "shared/core/Clock.h"

#include <QByteArray>
#include <QString>
#include <deque>
#include <functional>
#include <memory>

namespace brovik {

class MessageStream {
public:
    // Bytes; the longest message that can be legal has 22
    // ("SET_RELAIS_DUMMY;2;1;1", "GET_IN_SUM;-2147483648").
    static constexpr int MaxMessageLength = 256;
    // A block beyond this is cut there, and the message the cut falls into
    // is dropped.
    static constexpr int MaxBlockLength = 64 * 1024;
    // Messages handled per turn of the event loop.
    static constexpr int SliceLength = 64;
    // Messages that may wait; more are dropped.
    static constexpr int MaxWaiting = 1024;

    // handle: one message, without its start mark; may throw ConvertError,
    // which drops the rest of its block. report: a text for the error display
    // (a conversion error; a drop, after the link's name when it has one).
    MessageStream(Clock& clock, QString linkName, std::function<void(const QString&)> handle,
                  std::function<void(const QString&)> report);
    ~MessageStream();
    MessageStream(const MessageStream&) = delete;
    MessageStream& operator=(const MessageStream&) = delete;

    // Takes one received block. Handles a first slice at once; the rest
    // follows in later turns of the event loop. tag: where the block came
    // from (a connection), as tag() tells while its messages are handled.
    void receive(const QByteArray& block, quint64 tag = 0);
    // The tag of the block whose message is being handled.
    quint64 tag() const { return tag_; }
    // Forgets everything that waits (the program is ending).
    void clear() {
        waiting_.clear();
        ++clears_;
    }

    std::size_t waiting() const { return waiting_.size(); }

private:
    // A message waits as its place in the block it came in (shared, not
    // copied); it becomes text when its turn comes.
    struct Message {
        QByteArray bytes;
        qsizetype pos;
        qsizetype length;
        quint64 block;
        quint64 tag;
    };

    // Returns how many messages found no room.
    qsizetype enqueue(const QByteArray& block, quint64 id, quint64 tag);
    // Handles waiting messages, at most budget of them.
    void handleSlice(int budget = SliceLength);
    // A block that fits in one slice, none of its messages too long, while
    // nothing waits: its messages are handled from where they lie, as the
    // queue would have handled them. Returns false for any other block.
    bool handleInPlace(const QByteArray& block, quint64 tag);
    // A message's text into text_, which keeps its buffer from one message
    // to the next.
    void decode(const char* bytes, qsizetype length);
    void scheduleSlice();

    void reportDrop(const QString& text);

    Clock& clock_;
    const QString linkName_;
    std::function<void(const QString&)> handle_;
    std::function<void(const QString&)> report_;
    std::deque<Message> waiting_;
    QString text_;
    quint64 nextBlock_ = 1;
    quint64 tag_ = 0;
    quint64 clears_ = 0; // a block handled in place ends at a clear()
    bool scheduled_ = false;
    bool handling_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// How the error display names a message it dropped: its start and its length.
QString DroppedMessageText(const QByteArray& start, qsizetype length);

} // namespace brovik
