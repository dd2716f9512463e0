#include "server/core/LinkSession.h"

#include <algorithm>

namespace brovik::server {

namespace {

constexpr Word ErrorWord("ERROR");

// A flag a message sets, clears or leaves.
enum class Set { Keep, False, True };
enum class Tip { None, Error, Ended, CheckError };

// The link messages and what each does to the link's flags. A message of
// the table is handled by it alone; "CHECK" with anything else as its second
// field (or none) is outside the protocol and changes nothing.
struct Transition {
    Word command;
    Word second; // empty: any
    Set ready, error, checkOK, checkPending;
    Tip tip;
};

constexpr Transition Transitions[] = {
    {Word("WELCOME"), {}, Set::False, Set::False, Set::Keep, Set::Keep, Tip::None},
    {Word("READY"), {}, Set::True, Set::False, Set::True, Set::False, Tip::None},
    {Word("ERROR"), {}, Set::False, Set::True, Set::Keep, Set::Keep, Tip::Error},
    {Word("EXIT"), {}, Set::False, Set::False, Set::Keep, Set::Keep, Tip::Ended},
    {Word("CHECK"), Word("OK"), Set::True, Set::False, Set::True, Set::Keep, Tip::None},
    {Word("CHECK"), Word("ERROR"), Set::Keep, Set::True, Set::False, Set::Keep, Tip::CheckError},
    {Word("CHECK"), {}, Set::Keep, Set::Keep, Set::Keep, Set::Keep, Tip::None},
};

void SetFlag(Set set, bool& flag) {
    if (set != Set::Keep) {
        flag = set == Set::True;
    }
}

} // namespace

LinkSession::LinkSession(LinkTips tips, OperatorOutput& output)
    : tips_(std::move(tips)), output_(output) {}

void LinkSession::tip(const QString& text) {
    output_.AddTipEntry(text);
    told_.append(text);
}

void LinkSession::settle() {
    const bool healthy = Healthy();
    if (healthy) {
        reason_.clear();
    } else if (reason_.isEmpty()) {
        reason_ = told_;
    }
    told_.clear();
    if (healthy != healthy_) {
        healthy_ = healthy;
        if (onHealthChange_) {
            onHealthChange_(healthy);
        }
    }
}

QStringList LinkSession::Reason() const {
    if (!reason_.isEmpty() || Healthy()) {
        return reason_;
    }
    switch (State()) {
    case LinkState::Down:
    case LinkState::Connected:
        return {tips_.notConnected};
    default:
        return {tips_.notReady};
    }
}

void LinkSession::Opened(ConnectionId connection) { owed_[connection]; }

void LinkSession::Closed(ConnectionId connection) {
    toldNotClient_.erase(connection);
    if (owed_.erase(connection) == 0 || client_ != connection) {
        return;
    }
    client_.reset();
    flags_.ready = false;
    if (!ended_) {
        tip(tips_.lost);
    }
    greeted_ = false;
    ended_ = false;
    silent_ = false;
    settle();
}

void LinkSession::becomeClient(ConnectionId connection, bool greeted) {
    client_ = connection;
    ++generation_;
    greeted_ = greeted;
    ended_ = false;
    silent_ = false;
    startDone_ = false;
    if (greeted) {
        greetingAwaited_ = false;
        greetedSinceLaunch_ = true;
    }
}

bool LinkSession::admits(ConnectionId connection, QStringView command) const {
    // A client that said goodbye holds its place no longer.
    const bool vacant = !client_ || ended_;
    if (command == Word("WELCOME")) {
        if (!vacant && !greetingAwaited_) {
            return false;
        }
        // Where the port can tell: the launched process's own connection?
        const std::optional<bool> launched =
            launchedPeer_ ? launchedPeer_(connection) : std::nullopt;
        if (greetingAwaited_) {
            return launched.value_or(true);
        }
        // A link whose client is gone takes a new one by a greeting after
        // the next launch, or from the launched process itself (a client
        // that reconnects): a greeting on the port in between is no client.
        return !greetedSinceLaunch_ || launched == true;
    }
    // Ready without a greeting: only where no greeting comes.
    return command == Word("READY") && vacant && !greetingAwaited_ && !greetedSinceLaunch_;
}

void LinkSession::notClient(ConnectionId connection) {
    if (!toldNotClient_.insert(connection).second) {
        return;
    }
    const QString name =
        connectionName_ ? connectionName_(connection) : QString::number(connection);
    // Not a reason the link is unhealthy: told, not kept.
    output_.AddTipEntry(tips_.notClient.arg(name));
}

bool LinkSession::Apply(ConnectionId from, const MessageFields& fields) {
    if (fields.isEmpty() || !IsOpen(from)) {
        return true;
    }
    const QStringView command = fields[0];
    if (client_ != from) {
        if (!admits(from, command)) {
            notClient(from);
            return true;
        }
        becomeClient(from, command == Word("WELCOME"));
    } else if (command == Word("WELCOME")) {
        becomeClient(from, true); // greeted again: a new generation
    }
    struct Settle {
        LinkSession& s;
        ~Settle() { s.settle(); }
    } settleAtEnd{*this};
    silent_ = false;
    heardSinceCheck_ = true;
    // Any reply whose second field is ERROR marks the link faulty.
    if (fields.size() >= 2 && fields[1] == ErrorWord) {
        flags_.ready = false;
        flags_.error = true;
        tip(tips_.error);
    }
    if (command == Word("EXIT")) {
        ended_ = true;
    } else if (command == Word("READY") || (command == ErrorWord && fields.size() == 1)) {
        startDone_ = true;
    }
    for (const Transition& t : Transitions) {
        if (command != t.command ||
            (!t.second.isEmpty() && !(fields.size() >= 2 && fields[1] == t.second))) {
            continue;
        }
        SetFlag(t.ready, flags_.ready);
        SetFlag(t.error, flags_.error);
        SetFlag(t.checkOK, flags_.checkOK);
        SetFlag(t.checkPending, flags_.checkPending);
        switch (t.tip) {
        case Tip::Error:
            tip(tips_.error);
            break;
        case Tip::Ended:
            tip(tips_.ended);
            break;
        case Tip::CheckError:
            tip(tips_.checkError);
            break;
        case Tip::None:
            break;
        }
        return true;
    }
    return false;
}

bool LinkSession::CheckTick() {
    if (!flags_.checkPending) {
        flags_.checkOK = false;
        flags_.checkPending = true;
        heardSinceCheck_ = false;
        return true;
    }
    if (!flags_.checkOK) {
        flags_.error = true;
        tip(tips_.noAnswer);
    }
    if (!heardSinceCheck_) {
        silent_ = true; // until the client says anything
    }
    flags_.checkPending = false;
    settle();
    return false;
}

void LinkSession::Sent(int query, quint64 number) {
    for (auto& [connection, owed] : owed_) {
        if (owed.size() >= MaxOwed) {
            owed.pop_front();
        }
        owed.push_back({query, number, generation_});
    }
}

std::optional<quint64> LinkSession::Replied(ConnectionId from, int query) {
    const auto it = owed_.find(from);
    if (it == owed_.end()) {
        return std::nullopt;
    }
    std::deque<Owed>& owed = it->second;
    const auto match = std::find_if(owed.begin(), owed.end(),
                                    [query](const Owed& o) { return o.query == query; });
    if (match == owed.end()) {
        return std::nullopt; // a reply nobody asked for
    }
    // Whatever this connection was asked before, and has not answered, it
    // never will: it answers in order.
    owed.erase(owed.begin(), match);
    const Owed answered = owed.front();
    owed.pop_front();
    if (client_ != from || answered.generation != generation_) {
        return std::nullopt;
    }
    return answered.number;
}

LinkState LinkSession::State() const {
    if (!client_) {
        return owed_.empty() ? LinkState::Down : LinkState::Connected;
    }
    if (flags_.error) {
        return LinkState::Faulty;
    }
    if (flags_.ready) {
        return LinkState::Ready;
    }
    return greeted_ && !ended_ ? LinkState::Welcomed : LinkState::Connected;
}

} // namespace brovik::server
