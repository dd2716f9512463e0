/*
 * Runs the server's side of the MCU and REL links. Each Link bundles a port, a LinkSession and a
 * MessageStream. open installs the port callbacks, so that data flows from the port through the
 * stream into Process*Command and connection events reach the session. A write broadcasts a framed
 * message on a link and logs it, and MCU writes also tell the poll what went out. MCU replies are
 * offered to the session first, then matched to a poll query and settled. They reach
 * MachineSensors only when they come from the client for a query it was asked.
 */
#include "server/core/ServerLinks.h"

#include "shared/core/Convert.h"

namespace brovik::server {

namespace {

// Compared with a reply's value field.
constexpr Word Error("ERROR");

// Builds the eight tip texts of one link, each prefixed with the link's name and in the order of
// LinkTips' fields. Only "REL" gets the capitalised "Beendet".
LinkTips TipsOf(const char* name) {
    const QString link = QString::fromLatin1(name);
    const bool rel = link == QLatin1String("REL");
    return LinkTips{link + QStringLiteral(" Fehler"),
                    link + (rel ? QStringLiteral(" Beendet") : QStringLiteral(" beendet")),
                    link + QStringLiteral(" Check-Fehler"),
                    link + QStringLiteral(" Antwort-Fehler/anderer Fehler"),
                    link + QStringLiteral(" Verbindung verloren"),
                    link + QStringLiteral(" nicht verbunden"),
                    link + QStringLiteral(" nicht bereit"),
                    link + QStringLiteral(": Meldungen von Verbindung %1 zählen nicht, sie ist "
                                          "nicht der Client")};
}

} // namespace

// The session looks up connection names through a lambda that holds the ServerPort by reference,
// so that port must outlive the Link.
ServerLinks::Link::Link(const char* name, ServerPort& port, OperatorOutput& output)
    : name(name), port(port), session(TipsOf(name), output) {
    session.setConnectionName(
        [&port = this->port](ConnectionId c) { return port.connectionName(c); });
}

// The poll writes already-framed messages through write(mcu_, ...), so they are logged and
// reported back to it like any other MCU write. MCUUpdateTimer is declared after poll_, so it
// binds to a constructed poll.
ServerLinks::ServerLinks(Clock& clock, ServerPort& mcuPort, ServerPort& relPort,
                         OperatorOutput& output, MachineSensors& sensors)
    : output_(output), sensors_(sensors), mcu_("MCU", mcuPort, output),
      rel_("REL", relPort, output),
      poll_(
          clock,
          [this](const QString& message, const QByteArray& frame) { write(mcu_, message, frame); },
          mcu_.session),
      MCUUpdateTimer(poll_.MCUUpdateTimer) {
    const auto report = [this](const QString& text) { output_.ShowError(text); };
    // The streams are made in the body because their handlers reach the Link members. Each message
    // is acted on before its log line is added.
    mcu_.stream = std::make_unique<MessageStream>(
        clock, QStringLiteral("MCU"),
        [this](const QString& m) {
            ProcessMCUCommand(m, mcu_.stream->tag());
            output_.AddLinkLog(mcu_.name, "->: ", m);
        },
        report);
    rel_.stream = std::make_unique<MessageStream>(
        clock, QStringLiteral("REL"),
        [this](const QString& m) {
            ProcessRELCommand(m, rel_.stream->tag());
            output_.AddLinkLog(rel_.name, "->: ", m);
        },
        report);
}

bool ServerLinks::OpenMCU(QString* error) { return open(mcu_, error); }

bool ServerLinks::OpenREL(QString* error) { return open(rel_, error); }

bool ServerLinks::open(Link& link, QString* error) {
    // exists is set before the port opens, so even after a failed open, writes on this link
    // broadcast and log.
    link.exists = true;
    const QString name = QString::fromLatin1(link.name);
    // The handlers hold the Link by reference; it is a member, so they stay valid only while this
    // ServerLinks exists.
    link.port.onData = [&link](ConnectionId from, const QByteArray& block) {
        link.stream->receive(block, from);
    };
    link.port.onConnectionOpened = [&link](ConnectionId c) { link.session.Opened(c); };
    link.port.onConnectionClosed = [&link](ConnectionId c) { link.session.Closed(c); };
    link.port.onError = [this, name](const QString& text) {
        output_.ShowError(name + QStringLiteral(": ") + text);
    };
    // The port has closed the connection already; the operator learns who
    // tried.
    link.port.onPeerRejected = [this, name](const QString& peer) {
        output_.AddTipEntry(name + QStringLiteral(" Verbindung abgelehnt: ") + peer);
    };
    // The error comes back prefixed with the link name, e.g. "MCU: " plus the port's text; with a
    // null error only false is returned.
    if (!link.port.open(error)) {
        if (error) {
            *error = name + QStringLiteral(": ") + *error;
        }
        return false;
    }
    return true;
}

void ServerLinks::Launched(bool relay, std::function<std::optional<qint64>()> pid) {
    Link& link = relay ? rel_ : mcu_;
    // Without pid, the first connection to greet is taken as the client. With pid, the matcher
    // asks pid() on each call and matches nothing once it yields no process.
    if (!pid) {
        link.session.Launched();
        return;
    }
    link.session.Launched([&port = link.port, pid = std::move(pid)](ConnectionId c) {
        const std::optional<qint64> process = pid();
        return process ? port.connectionOfProcess(c, *process) : std::nullopt;
    });
}

void ServerLinks::Close() {
    mcu_.port.close();
    rel_.port.close();
}

void ServerLinks::MCUServerSocketWrite(const QString& message) { write(mcu_, message); }

void ServerLinks::RELServerSocketWrite(const QString& message) { write(rel_, message); }

void ServerLinks::write(Link& link, const QString& message) {
    if (link.exists) {
        write(link, message, FrameServerMessage(message));
    }
}

// Broadcasts even with no client connected. Only MCU writes go to poll_.Sent, so the poll hears of
// every message sent on that link, CHECK included.
void ServerLinks::write(Link& link, const QString& message, const QByteArray& frame) {
    if (!link.exists) {
        return;
    }
    link.port.broadcast(frame);
    if (&link == &mcu_) {
        poll_.Sent(message);
    }
    output_.AddLinkLog(link.name, "<-: ", message);
}

void ServerLinks::MCUServerSocketRead(ConnectionId from, const QByteArray& block) {
    mcu_.stream->receive(block, from);
}

void ServerLinks::RELServerSocketRead(ConnectionId from, const QByteArray& block) {
    rel_.stream->receive(block, from);
}

void ServerLinks::ProcessMCUCommand(const QString& message, ConnectionId from) {
    const MessageFields fields(message);
    // A message the session takes (link protocol) goes no further.
    if (fields.isEmpty() || mcu_.session.Apply(from, fields)) {
        return;
    }
    const std::optional<McuPoll::Query> query = McuPoll::QueryOf(fields[0]);
    if (!query) {
        // Anything else (acknowledgements such as "RESET_IN;OK") only shows
        // in the log.
        return;
    }
    // A reply arrived, whatever it carries: the query it answers is settled
    // before its value is looked at. It counts only from the client, for a
    // query of its generation.
    const std::optional<quint64> answers = mcu_.session.Replied(from, *query);
    // A value reply without its value is outside the protocol, and an ERROR
    // in its place has been handled as a link error.
    if (fields.size() < 2 || fields[1] == Error) {
        return;
    }
    // StrToInt runs before answers is checked, so a malformed value throws ConvertError even from
    // a connection whose reply does not count.
    const qint32 value = StrToInt(fields[1]);
    if (!answers) {
        return; // no reading the server asked this client for
    }
    switch (*query) {
    case McuPoll::Temp:
        sensors_.UpdateTemp(value);
        break;
    case McuPoll::In:
        // An In reading is stored only while its generation is still the poll's current one.
        if (poll_.InCurrent(*answers)) {
            sensors_.UpdateIn(value);
        }
        break;
    case McuPoll::InSum:
        sensors_.UpdateInSum(value);
        break;
    case McuPoll::WWTime:
        sensors_.UpdateWWTime(value);
        break;
    case McuPoll::WWState:
        sensors_.UpdateWWState(value);
        break;
    }
    // Every counted reply settles its query with the poll, whether or not its value was stored.
    poll_.ReadingTaken(*query, *answers);
}

void ServerLinks::ProcessRELCommand(const QString& message, ConnectionId from) {
    const MessageFields fields(message);
    // The REL link carries no readings, so the session's verdict is all that matters and its
    // result is not used.
    if (!fields.isEmpty()) {
        rel_.session.Apply(from, fields);
    }
}

void ServerLinks::CheckLinks() {
    check(mcu_);
    check(rel_);
}

void ServerLinks::check(Link& link) {
    // The session judges; the CHECK goes out before it counts as pending,
    // so that its log line comes first.
    if (!link.session.CheckPending()) {
        write(link, QStringLiteral("CHECK"));
    }
    // Runs on every tick, also right after a CHECK went out, so the session counts it as pending
    // from this tick on.
    link.session.CheckTick();
}

} // namespace brovik::server
