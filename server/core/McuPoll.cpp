#include "server/core/McuPoll.h"

#include "shared/core/LinkProtocol.h"

namespace brovik::server {

namespace {

struct Query {
    QString message;
    QByteArray frame;
};

Query Framed(const QString& message) { return Query{message, FrameServerMessage(message)}; }

} // namespace

McuPoll::McuPoll(Clock& clock, Send send, std::function<bool()> ready,
                 std::function<int()> connections)
    : MCUUpdateTimer(clock, [this]() { MCUUpdateTimerTimer(); }), send_(std::move(send)),
      ready_(std::move(ready)), connections_(std::move(connections)) {}

void McuPoll::MCUUpdate() {
    if (!ready_()) {
        return;
    }
    static const Query queries[] = {
        Framed(QStringLiteral("GET_TEMP")), Framed(QStringLiteral("GET_IN")),
        Framed(QStringLiteral("GET_IN_SUM")), Framed(QStringLiteral("GET_WW_TIME")),
        Framed(QStringLiteral("GET_WW_STATE"))};
    for (const Query& query : queries) {
        send_(query.message, query.frame);
    }
}

void McuPoll::SetMCUUpdateInterval(int interval) {
    if (ready_()) {
        MCUUpdateTimer.setInterval(interval);
    }
}

void McuPoll::Sent(const QString& message) {
    if (message == Word("GET_IN")) {
        inPolls_.sent(connections_());
    } else if (message == Word("GET_WW_STATE")) {
        wwPolls_.sent(connections_());
    } else if (message == Word("RESET_IN")) {
        inResetMark_ = inPolls_.newest();
    }
}

void McuPoll::ClientStarted() {
    inPolls_.forget();
    wwPolls_.forget();
}

} // namespace brovik::server
