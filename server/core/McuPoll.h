#pragma once

// The MCU poll: the five queries on the sensor link at the interval that
// what runs needs, while the sensor client's session is healthy. Every query
// sent is numbered; the session tells which query a reply answers, so that
// a reading's freshness can be judged and a counter reply to a query sent
// before a RESET_IN is not taken for the next fill.

#include "server/core/LinkSession.h"
#include "shared/core/Clock.h"

#include <QByteArray>
#include <QString>
#include <algorithm>
#include <functional>
#include <optional>

namespace brovik::server {

class McuPoll {
public:
    enum Query { Temp, In, InSum, WWTime, WWState };

    // send: the sensor link's write of a message and its frame, framed
    // once for all polls; session: the sensor link's.
    using Send = std::function<void(const QString& message, const QByteArray& frame)>;
    McuPoll(Clock& clock, Send send, LinkSession& session);

    // The five queries, once, while the sensor client's session is healthy.
    void MCUUpdate();
    // Takes effect only while the sensor link is ready.
    void SetMCUUpdateInterval(int interval);
    void MCUUpdateTimerTimer() { MCUUpdate(); }

    // A message went out on the sensor link.
    void Sent(const QString& message);

    // The query a reply word answers, if it is one.
    static std::optional<Query> QueryOf(QStringView word);
    // A GET_IN reply to query number: false when that query went out before
    // the last RESET_IN (its count belongs to the previous fill).
    bool InCurrent(quint64 number) const { return number > inResetMark_; }
    // A reading was taken from the reply to query number.
    void ReadingTaken(Query query, quint64 number);

    // Readings that answer a query sent after a moment. A mark taken now is
    // passed once a reading of that kind answers a later query (for the
    // diverter: and so the GET_WW_TIME reply sent before it).
    quint64 Mark() const { return sent_; }
    bool WWStateAnsweredSince(quint64 mark) const { return wwAnswered_ > mark; }
    bool InSumAnsweredSince(quint64 mark) const { return sumAnswered_ > mark; }

    Timer MCUUpdateTimer;

private:
    Send send_;
    LinkSession& session_;
    quint64 sent_ = 0;        // the number of the newest query sent
    quint64 inResetMark_ = 0; // the newest query before the last RESET_IN
    quint64 wwAnswered_ = 0;  // the newest query a GET_WW_STATE reading answered
    quint64 sumAnswered_ = 0; // the same for GET_IN_SUM
};

} // namespace brovik::server
