/*
 * Sends the five sensor queries while the session is healthy, numbers each query the link reports
 * as sent, and keeps the marks that date readings against a RESET_IN or a later moment. QueryOf
 * turns a word into its Query for Sent and the session; ReadingTaken raises the marks that the
 * AnsweredSince checks compare against.
 */
#include "server/core/McuPoll.h"

#include "shared/core/LinkProtocol.h"

namespace brovik::server {

namespace {

struct Framed {
    explicit Framed(const QString& m) : message(m), frame(FrameServerMessage(m)) {}
    QString message;
    QByteArray frame;
};

constexpr Word QueryWords[] = {Word("GET_TEMP"), Word("GET_IN"), Word("GET_IN_SUM"),
                               Word("GET_WW_TIME"), Word("GET_WW_STATE")};

} // namespace

McuPoll::McuPoll(Clock& clock, Send send, LinkSession& session)
    : MCUUpdateTimer(clock, [this]() { MCUUpdateTimerTimer(); }), send_(std::move(send)),
      session_(session) {}

void McuPoll::MCUUpdate() {
    if (!session_.Healthy()) {
        return;
    }
    // This is a function-local static, so the frames are built on the first healthy poll and
    // shared by every later poll.
    static const Framed queries[] = {
        Framed(QStringLiteral("GET_TEMP")), Framed(QStringLiteral("GET_IN")),
        Framed(QStringLiteral("GET_IN_SUM")), Framed(QStringLiteral("GET_WW_TIME")),
        Framed(QStringLiteral("GET_WW_STATE"))};
    for (const Framed& query : queries) {
        send_(query.message, query.frame);
    }
}

void McuPoll::SetMCUUpdateInterval(int interval) {
    if (session_.Ready()) {
        MCUUpdateTimer.setInterval(interval);
    }
}

std::optional<McuPoll::Query> McuPoll::QueryOf(QStringView word) {
    // The words differ in length: one comparison at most.
    static_assert(std::size(QueryWords) == 5);
    // The switch picks a candidate by length alone, and the comparison confirms it. This needs
    // QueryWords in the order of the Query enum: length 10 gives InSum, which is index 2,
    // "GET_IN_SUM".
    int q = -1;
    switch (word.size()) {
    case 8:
        q = Temp;
        break;
    case 6:
        q = In;
        break;
    case 10:
        q = InSum;
        break;
    case 11:
        q = WWTime;
        break;
    case 12:
        q = WWState;
        break;
    default:
        return std::nullopt;
    }
    if (word != QueryWords[q]) {
        return std::nullopt;
    }
    return static_cast<Query>(q);
}

void McuPoll::Sent(const QString& message) {
    if (const std::optional<Query> query = QueryOf(message)) {
        session_.Sent(*query, ++sent_);
    } else if (message == Word("RESET_IN")) {
        // RESET_IN takes no number of its own. The mark is the newest query before it, so with
        // queries 1 to 5 sent, a GET_IN reply to query 5 is not current, but one to query 6 is.
        inResetMark_ = sent_;
    }
}

void McuPoll::ReadingTaken(Query query, quint64 number) {
    if (query == WWState) {
        // std::max keeps the mark from going back when a reply to an older query is taken after a
        // newer one.
        wwAnswered_ = std::max(wwAnswered_, number);
    } else if (query == InSum) {
        sumAnswered_ = std::max(sumAnswered_, number);
    }
}

} // namespace brovik::server
