/*
 * Numbers polls and matches each reply to the oldest poll that still owes one, keeping what is
 * owed for two polls at most.
 */
#include "server/core/PollLedger.h"

namespace brovik::server {

quint64 PollLedger::sent(int connections) {
    while (owed_.size() > 1) {
        owed_.pop_front();
    }
    ++newest_;
    if (connections > 0) {
        owed_.push_back({newest_, connections});
    }
    return newest_;
}

quint64 PollLedger::replied() {
    if (owed_.empty()) {
        return newest_ + 1;
    }
    Owed& oldest = owed_.front();
    const quint64 poll = oldest.poll;
    if (--oldest.replies == 0) {
        owed_.pop_front();
    }
    return poll;
}

} // namespace brovik::server
