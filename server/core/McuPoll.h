#pragma once

// The MCU poll: the five queries on the sensor link at the interval that
// what runs needs, and which poll each reply answers, so that a reading's
// freshness can be judged and a counter reply owed from before a reset is
// not taken for the next fill.

#include "server/core/PollLedger.h"
#include "shared/core/Clock.h"

#include <QByteArray>
#include <QString>
#include <algorithm>
#include <functional>

namespace brovik::server {

class McuPoll {
public:
    // send: the sensor link's write of a message and its frame, framed
    // once for all polls; ready: the sensor link is ready; connections: how
    // many connections a query reaches.
    using Send = std::function<void(const QString& message, const QByteArray& frame)>;
    McuPoll(Clock& clock, Send send, std::function<bool()> ready, std::function<int()> connections);

    // The five queries, once, while the sensor link is ready.
    void MCUUpdate();
    // Takes effect only while the sensor link is ready.
    void SetMCUUpdateInterval(int interval);
    void MCUUpdateTimerTimer() { MCUUpdate(); }

    // A message went out on the sensor link.
    void Sent(const QString& message);
    // A client (re)started: what its predecessor owed never comes.
    void ClientStarted();
    // A GET_IN reply came; false when it answers a poll sent before the last
    // RESET_IN (its count belongs to the previous fill).
    bool InReplyCurrent() { return inPolls_.replied() > inResetMark_; }
    // A GET_WW_STATE reply came: the poll it answers, and, once its reading
    // was taken, that poll's readings are fresh.
    quint64 WWReplied() { return wwPolls_.replied(); }
    void WWReadingTaken(quint64 poll) { wwAnswered_ = std::max(wwAnswered_, poll); }

    // Diverter readings that answer a query sent after a moment. A mark
    // taken now is passed once a GET_WW_STATE reply to a later poll (and so
    // the GET_WW_TIME reply sent before it) has arrived; a reply that never
    // comes delays that by one poll at most.
    quint64 WWStateMark() const { return wwPolls_.newest(); }
    bool WWStateAnsweredSince(quint64 mark) const { return wwAnswered_ > mark; }

    Timer MCUUpdateTimer;

private:
    Send send_;
    std::function<bool()> ready_;
    std::function<int()> connections_;
    PollLedger inPolls_;
    PollLedger wwPolls_;
    quint64 inResetMark_ = 0; // the newest GET_IN poll before the last RESET_IN
    quint64 wwAnswered_ = 0;  // the newest poll a GET_WW_STATE reading answered
};

} // namespace brovik::server
