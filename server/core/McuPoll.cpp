#include "server/core/McuPoll.h"

namespace brovik::server {

McuPoll::McuPoll(Clock& clock, std::function<void(const QString&)> send,
                 std::function<bool()> ready, std::function<int()> connections)
    : MCUUpdateTimer(clock, [this]() { MCUUpdateTimerTimer(); }), send_(std::move(send)),
      ready_(std::move(ready)), connections_(std::move(connections)) {}

void McuPoll::MCUUpdate() {
    if (!ready_()) {
        return;
    }
    static const QString queries[] = {QStringLiteral("GET_TEMP"), QStringLiteral("GET_IN"),
                                      QStringLiteral("GET_IN_SUM"), QStringLiteral("GET_WW_TIME"),
                                      QStringLiteral("GET_WW_STATE")};
    for (const QString& query : queries) {
        send_(query);
    }
}

void McuPoll::SetMCUUpdateInterval(int interval) {
    if (ready_()) {
        MCUUpdateTimer.setInterval(interval);
    }
}

void McuPoll::Sent(const QString& message) {
    if (message == QLatin1String("GET_IN")) {
        inPolls_.sent(connections_());
    } else if (message == QLatin1String("GET_WW_STATE")) {
        wwPolls_.sent(connections_());
    } else if (message == QLatin1String("RESET_IN")) {
        inResetMark_ = inPolls_.newest();
    }
}

void McuPoll::ClientStarted() {
    inPolls_.forget();
    wwPolls_.forget();
}

} // namespace brovik::server
