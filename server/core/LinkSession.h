#pragma once

// One link's session with its client: whether the client is there, and
// whether what it answers counts. Driven by the port's connection events and
// by the link messages.
//
// Only the client's own connection counts. The client is the connection
// that greeted (WELCOME) first after its program was launched (where the
// port can tell processes, only the launched process's connection), or the
// launched process's own when it connects again; before any client greeted
// (since the last launch), the first that greets; where no greeting comes
// (none since the last launch, and no launch waiting for one), the first
// connection that says READY. A link whose client is gone takes no other
// greeting until the next launch. Every new client and every greeting begins a new
// generation. The link flags (ready, error, check OK, check pending) follow
// the client's messages and the check cycle; what any other connection
// says (READY, CHECK;OK, ERROR, a reply) changes nothing, and the operator
// is told so once per connection. A client whose connection ends is no
// longer ready, whatever other connection stays: the operator is told
// unless it had said goodbye (EXIT). A client whose connection stays open
// but that left a CHECK unanswered and has said nothing since is silent: a
// hung process, which the client watch ends.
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
#include <set>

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
    // "MCU: Meldungen von Verbindung %1 zählen nicht, sie ist nicht der Client"
    QString notClient;
};

class LinkSession {
public:
    using ConnectionId = ServerPort::ConnectionId;
    // Queries a connection may owe a reply to, at most; the oldest are
    // written off beyond (a connection that far behind fails its check).
    static constexpr std::size_t MaxOwed = 1024;

    LinkSession(LinkTips tips, OperatorOutput& output);

    // Whether a connection is the launched program's own: yes, no, or not
    // known (the process gone, a port that cannot tell).
    using LaunchedPeer = std::function<std::optional<bool>(ConnectionId)>;
    // The client's program was launched: the first connection that greets
    // from now on is its client, whatever connection is the client now;
    // where the launched process can be told, only its own connection.
    void Launched(LaunchedPeer launchedPeer = {}) {
        greetingAwaited_ = true;
        greetedSinceLaunch_ = false;
        launchedPeer_ = std::move(launchedPeer);
    }
    // How the operator is told which connection is meant (the port's own
    // name for it; without one, its number).
    void setConnectionName(std::function<QString(ConnectionId)> name) {
        connectionName_ = std::move(name);
    }

    // The port's events.
    void Opened(ConnectionId connection);
    void Closed(ConnectionId connection);

    // Whether the connection is open: what an ended connection still
    // delivers changes nothing.
    bool IsOpen(ConnectionId connection) const { return owed_.count(connection) != 0; }

    // A message from an open connection: the link's own messages (WELCOME,
    // READY, ERROR, EXIT, CHECK) and the rule that any reply carrying ERROR
    // marks the link faulty. Returns true when the message was one of the
    // link's own or came from a connection that is not the client (nothing
    // more to do with it).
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
    // The client of this generation reported the end of its start-up: READY,
    // or ERROR when it found no device. What it is told before, its start
    // may undo (a relay client's switches every relay off); a CHECK it
    // answers before says nothing of that.
    bool StartDone() const { return client_.has_value() && startDone_; }
    // The client's connection is open, but it said nothing between the
    // last CHECK judged and its judgement, nor since.
    bool Silent() const { return client_.has_value() && silent_; }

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
    // Whether a message from a connection that is not the client makes it
    // the client.
    bool admits(ConnectionId connection, QStringView command) const;
    // A message of a connection that is not the client: it counts for
    // nothing, and the operator is told so once per connection.
    void notClient(ConnectionId connection);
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
    bool greetingAwaited_ = false;   // launched; nobody has greeted since
    bool greetedSinceLaunch_ = false;
    bool heardSinceCheck_ = false; // the client said anything since the last CHECK
    bool silent_ = false;        // see Silent()
    bool startDone_ = false;     // see StartDone()
    std::set<ConnectionId> toldNotClient_;
    std::function<QString(ConnectionId)> connectionName_;
    LaunchedPeer launchedPeer_;
    quint64 generation_ = 0;
    QStringList told_;  // the tips of the event under way
    QStringList reason_;
    bool healthy_ = false; // as last told
    std::function<void(bool)> onHealthChange_;
};

} // namespace brovik::server
