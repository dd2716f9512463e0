#pragma once

// Which poll a reply answers. A query of the MCU poll reaches every
// connection of the sensor link, and each connection answers its queries in
// order; a reply is taken as answering the oldest poll that still owes one.
// What a poll still owes once a second later poll goes out is written off,
// so that a reply that never comes (a connection that says nothing, a reply
// lost or dropped) shifts the bookkeeping by one poll at most, never for
// good.

#include <QtGlobal>
#include <deque>

namespace brovik::server {

class PollLedger {
public:
    // A poll went out to this many connections; returns its number (from 1).
    quint64 sent(int connections);
    // A reply came: the number of the poll it answers. A reply that no poll
    // owes counts as newer than every poll sent.
    quint64 replied();
    // The number of the newest poll sent (0: none yet).
    quint64 newest() const { return newest_; }
    // A client (re)started: what its predecessor owed never comes.
    void forget() { owed_.clear(); }

private:
    struct Owed {
        quint64 poll;
        int replies;
    };
    std::deque<Owed> owed_; // at most the previous poll and the newest
    quint64 newest_ = 0;
};

} // namespace brovik::server
