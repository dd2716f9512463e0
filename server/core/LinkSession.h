#pragma once

// One link's session with its client: whether the client is there, and
// whether what it answers counts. Driven by the port's connection events and
// by the link messages.
//
// The client is the connection that last greeted (WELCOME), or said READY
// without a greeting (or answered a CHECK with OK while there was none);
// every new client and every greeting begins a new generation. The link
// flags (ready, error, check OK, check pending) follow the link messages
// from any connection, and the check cycle. A client whose connection ends
// is no longer ready, whatever other connection stays: the operator is told
// unless it had said goodbye (EXIT).
//
// The replies owed: each connection answers what it is sent in order, one
// reply per command, so a reply answers the oldest query of its word that
// its connection still owes; older queries it skipped were lost on the way.
// A reply counts only from the client, for a query sent to it in the
// current generation.

#include "server/core/OperatorOutput.h"
#include "shared/core/LinkPort.h"
#include "shared/core/LinkProtocol.h"

#include <QString>
#include <deque>
#include <functional>
#include <map>
#include <optional>

namespace brovik::server {

enum class LinkState {
    Down,      // no connection of a client
    Connected, // a connection, but no client that greeted (or one that said goodbye)
    Welcomed,  // the client greeted and is not ready yet
    Ready,     // the client is ready and nothing is wrong
    Faulty,    // the client reported an error, or a check went unanswered
};

// The link's tips for the operator.
struct LinkTips {
    QString error;      // "MCU Fehler"
    QString ended;      // "MCU beendet"
    QString checkError; // "MCU Check-Fehler"
    QString noAnswer;   // "MCU Antwort-Fehler/anderer Fehler"
    QString lost;       // "MCU Verbindung verloren"
    QString notConnected; // "MCU nicht verbunden"
    QString notReady;     // "MCU nicht bereit"
};

class LinkSession {
public:
    using ConnectionId = ServerPort::ConnectionId;
    // Queries a connection may owe a reply to, at most; the oldest are
    // written off beyond (a connection that far behind fails its check).
    static constexpr std::size_t MaxOwed = 1024;

    LinkSession(LinkTips tips, OperatorOutput& output);

    // The port's events.
    void Opened(ConnectionId connection);
    void Closed(ConnectionId connection);

    // Whether the connection is open: what an ended connection still
    // delivers changes nothing.
    bool IsOpen(ConnectionId connection) const { return owed_.count(connection) != 0; }

    // A message from an open connection: the link's own messages (WELCOME,
    // READY, ERROR, EXIT, CHECK) and the rule that any reply carrying ERROR
    // marks the link faulty. Returns true when the message was one of the
    // link's own (nothing more to do with it).
    bool Apply(ConnectionId from, const MessageFields& fields);

    // One tick of the check cycle. Returns true when a CHECK is to be sent
    // now; otherwise the pending check was judged (an answer that did not
    // come back OK marks the link faulty).
    bool CheckTick();

    // A query went out to every open connection: which one (the caller's
    // index of its word), and its number.
    void Sent(int query, quint64 number);
    // A reply to that query came from a connection: the number of the query
    // it answers, when it counts (from the client, for its generation).
    std::optional<quint64> Replied(ConnectionId from, int query);

    LinkState State() const;
    bool Healthy() const { return State() == LinkState::Ready; }
    // Why it is not healthy: the tips of what made it so since it last was,
    // or, without any, what it is not (connected, ready); nothing while it
    // is healthy.
    QStringList Reason() const;
    // Whether that reason was told the operator already (as tips).
    bool ReasonTold() const { return !reason_.isEmpty(); }
    // Told whenever the session becomes healthy or stops being so, at the
    // end of the event that did it.
    void setOnHealthChange(std::function<void(bool healthy)> onChange) {
        onHealthChange_ = std::move(onChange);
    }
    // Grows with every greeting.
    quint64 Generation() const { return generation_; }
    int Connections() const { return static_cast<int>(owed_.size()); }
    // The client's connection, while it is open.
    std::optional<ConnectionId> Client() const { return client_; }

    // The link flags. Ready: the client reported ready, has not failed or
    // ended since, and its connection is open.
    bool Ready() const { return flags_.ready && client_.has_value(); }
    bool Error() const { return flags_.error; }
    bool CheckOK() const { return flags_.checkOK; }
    bool CheckPending() const { return flags_.checkPending; }

private:
    struct Owed {
        int query;
        quint64 number;
        quint64 generation;
    };
    struct Flags {
        bool ready = false;
        bool error = false;
        bool checkOK = false;
        bool checkPending = false;
    };

    void becomeClient(ConnectionId connection, bool greeted);
    // A tip for the operator, kept as the reason when it made the session
    // unhealthy (see settle).
    void tip(const QString& text);
    // The end of an event: a healthy session has no reason; one that is not
    // keeps the tips of the event that made it so.
    void settle();

    LinkTips tips_;
    OperatorOutput& output_;
    Flags flags_;
    std::map<ConnectionId, std::deque<Owed>> owed_; // one entry per open connection
    std::optional<ConnectionId> client_;
    bool greeted_ = false; // the client said WELCOME
    bool ended_ = false;   // the client said EXIT
    quint64 generation_ = 0;
    QStringList told_;  // the tips of the event under way
    QStringList reason_;
    bool healthy_ = false; // as last told
    std::function<void(bool)> onHealthChange_;
};

} // namespace brovik::server
