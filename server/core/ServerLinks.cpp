#include "server/core/ServerLinks.h"

#include "shared/core/Convert.h"

#include <algorithm>

namespace brovik::server {

namespace {
constexpr Word Error("ERROR");
} // namespace

ServerLinks::ServerLinks(Clock& clock, ServerPort& mcuPort, ServerPort& relPort,
                         OperatorOutput& output, MachineSensors& sensors)
    : output_(output), sensors_(sensors), mcu_{"MCU",
                                               mcuPort,
                                               QStringLiteral("MCU Fehler"),
                                               QStringLiteral("MCU beendet"),
                                               QStringLiteral("MCU Check-Fehler"),
                                               QStringLiteral("MCU Antwort-Fehler/anderer Fehler"),
                                               false,
                                               {},
                                               nullptr},
      rel_{"REL",
           relPort,
           QStringLiteral("REL Fehler"),
           QStringLiteral("REL Beendet"),
           QStringLiteral("REL Check-Fehler"),
           QStringLiteral("REL Antwort-Fehler/anderer Fehler"),
           false,
           {},
           nullptr},
      poll_(
          clock,
          [this](const QString& message, const QByteArray& frame) { write(mcu_, message, frame); },
          [this]() { return MCUReady(); }, [this]() { return mcu_.port.connectionCount(); }),
      MCUUpdateTimer(poll_.MCUUpdateTimer) {
    const auto report = [this](const QString& text) { output_.ShowError(text); };
    mcu_.stream = std::make_unique<MessageStream>(
        clock, QStringLiteral("MCU"),
        [this](const QString& m) { handle(mcu_, m, &ServerLinks::ProcessMCUCommand); }, report);
    rel_.stream = std::make_unique<MessageStream>(
        clock, QStringLiteral("REL"),
        [this](const QString& m) { handle(rel_, m, &ServerLinks::ProcessRELCommand); }, report);
}

bool ServerLinks::OpenMCU(QString* error) {
    return open(mcu_, error, &ServerLinks::MCUServerSocketRead);
}

bool ServerLinks::OpenREL(QString* error) {
    return open(rel_, error, &ServerLinks::RELServerSocketRead);
}

bool ServerLinks::open(Link& link, QString* error, void (ServerLinks::*read)(const QByteArray&)) {
    link.exists = true;
    const QString name = QString::fromLatin1(link.name);
    link.port.onData = [this, read](const QByteArray& block) { (this->*read)(block); };
    link.port.onError = [this, name](const QString& text) {
        output_.ShowError(name + QStringLiteral(": ") + text);
    };
    // The port has closed the connection already; the operator learns who
    // tried.
    link.port.onPeerRejected = [this, name](const QString& peer) {
        output_.AddTipEntry(name + QStringLiteral(" Verbindung abgelehnt: ") + peer);
    };
    if (!link.port.open(error)) {
        if (error) {
            *error = name + QStringLiteral(": ") + *error;
        }
        return false;
    }
    return true;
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

void ServerLinks::MCUServerSocketRead(const QByteArray& block) { mcu_.stream->receive(block); }

void ServerLinks::RELServerSocketRead(const QByteArray& block) { rel_.stream->receive(block); }

void ServerLinks::handle(Link& link, const QString& message,
                         void (ServerLinks::*process)(const QString&)) {
    (this->*process)(message);
    output_.AddLinkLog(link.name, "->: ", message);
}

namespace {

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

void Apply(Set set, bool& flag) {
    if (set != Set::Keep) {
        flag = set == Set::True;
    }
}

} // namespace

bool ServerLinks::applyLinkMessage(Link& link, const MessageFields& fields) {
    // Any reply whose second field is ERROR marks the link faulty.
    if (fields.size() >= 2 && fields[1] == Error) {
        link.flags.ready = false;
        link.flags.error = true;
        output_.AddTipEntry(link.errorTip);
    }
    const QStringView command = fields[0];
    for (const Transition& t : Transitions) {
        if (command != t.command ||
            (!t.second.isEmpty() && !(fields.size() >= 2 && fields[1] == t.second))) {
            continue;
        }
        Apply(t.ready, link.flags.ready);
        Apply(t.error, link.flags.error);
        Apply(t.checkOK, link.flags.checkOK);
        Apply(t.checkPending, link.flags.checkPending);
        switch (t.tip) {
        case Tip::Error:
            output_.AddTipEntry(link.errorTip);
            break;
        case Tip::Ended:
            output_.AddTipEntry(link.endedTip);
            break;
        case Tip::CheckError:
            output_.AddTipEntry(link.checkErrorTip);
            break;
        case Tip::None:
            break;
        }
        return true;
    }
    return false;
}

void ServerLinks::ProcessMCUCommand(const QString& message) {
    const MessageFields fields(message);
    if (fields.isEmpty()) {
        return;
    }
    const QStringView command = fields[0];
    if (command == Word("WELCOME") || command == Word("READY")) {
        poll_.ClientStarted();
    }
    if (applyLinkMessage(mcu_, fields)) {
        return;
    }
    // A reply arrived, whatever it carries: the bookkeeping counts it before
    // its value is looked at.
    bool inCurrent = false;
    quint64 wwPoll = 0;
    if (command == Word("GET_IN")) {
        inCurrent = poll_.InReplyCurrent();
    } else if (command == Word("GET_WW_STATE")) {
        wwPoll = poll_.WWReplied();
    }
    // Value replies. One without its value is outside the protocol, and an
    // ERROR in its place has been handled as a link error above.
    if (fields.size() < 2 || fields[1] == Error) {
        return;
    }
    const QStringView value = fields[1];
    if (command == Word("GET_TEMP")) {
        sensors_.UpdateTemp(StrToInt(value));
    } else if (command == Word("GET_IN")) {
        const qint32 count = StrToInt(value);
        if (inCurrent) {
            sensors_.UpdateIn(count);
        }
    } else if (command == Word("GET_WW_TIME")) {
        sensors_.UpdateWWTime(StrToInt(value));
    } else if (command == Word("GET_WW_STATE")) {
        sensors_.UpdateWWState(StrToInt(value));
        // Only a reading that arrived makes the readings fresh.
        poll_.WWReadingTaken(wwPoll);
    } else if (command == Word("GET_IN_SUM")) {
        sensors_.UpdateInSum(StrToInt(value));
    }
    // Anything else (acknowledgements such as "RESET_IN;OK") only shows in
    // the log.
}

void ServerLinks::ProcessRELCommand(const QString& message) {
    const MessageFields fields(message);
    if (!fields.isEmpty()) {
        applyLinkMessage(rel_, fields);
    }
}

void ServerLinks::CheckLinks() {
    check(mcu_);
    check(rel_);
}

void ServerLinks::check(Link& link) {
    if (!link.flags.checkPending) {
        write(link, QStringLiteral("CHECK"));
        link.flags.checkOK = false;
        link.flags.checkPending = true;
        return;
    }
    if (!link.flags.checkOK) {
        link.flags.error = true;
        output_.AddTipEntry(link.noAnswerTip);
    }
    link.flags.checkPending = false;
}

} // namespace brovik::server
