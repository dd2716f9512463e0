#pragma once

// The server's end of the two control links: the sensor link ("MCU") and
// the relay link ("REL"). Broadcast writes with their log lines, the read
// handlers and the check cycle. Each link's session says whether its client
// is there and which of its replies count; the MCU poll is a unit of its
// own.

#include "server/core/LinkSession.h"
#include "server/core/MachineSensors.h"
#include "server/core/McuPoll.h"
#include "server/core/OperatorOutput.h"
#include "shared/core/Clock.h"

#include "shared/core/LinkPort.h"
#include "shared/core/LinkProtocol.h"
#include "shared/core/MessageStream.h"
#include <memory>

namespace brovik::server {

class ServerLinks {
public:
    using ConnectionId = ServerPort::ConnectionId;

    ServerLinks(Clock& clock, ServerPort& mcuPort, ServerPort& relPort, OperatorOutput& output,
                MachineSensors& sensors);

    // Install the handlers and start listening. On failure the error text is
    // returned in error. A link counts as existing from this call on.
    bool OpenMCU(QString* error);
    bool OpenREL(QString* error);
    // Closes the sensor link's port, then the relay link's.
    void Close();

    // Send one message to every connection of the link and log it (also
    // when no client is connected). A link that was never opened sends and
    // logs nothing.
    void MCUServerSocketWrite(const QString& message);
    void RELServerSocketWrite(const QString& message);

    // Data-ready handlers: one block as it arrived on one connection.
    void MCUServerSocketRead(ConnectionId from, const QByteArray& block);
    void RELServerSocketRead(ConnectionId from, const QByteArray& block);

    // Act on one received message from a connection. May throw ConvertError
    // (value replies).
    void ProcessMCUCommand(const QString& message, ConnectionId from);
    void ProcessRELCommand(const QString& message, ConnectionId from);

    // One tick of the check cycle, the sensor link first: a link without a
    // pending check is sent "CHECK"; one with a pending check is judged, and
    // an answer that did not come back OK marks it faulty.
    void CheckLinks();

    // The MCU poll.
    McuPoll& poll() { return poll_; }
    const McuPoll& poll() const { return poll_; }
    void MCUUpdate() { poll_.MCUUpdate(); }
    void SetMCUUpdateInterval(int interval) { poll_.SetMCUUpdateInterval(interval); }
    void MCUUpdateTimerTimer() { poll_.MCUUpdateTimerTimer(); }
    quint64 WWStateMark() const { return poll_.Mark(); }
    bool WWStateAnsweredSince(quint64 mark) const { return poll_.WWStateAnsweredSince(mark); }

    // The client's program was launched: the first connection to greet on
    // its link is its client; where the port can tell, only the one of the
    // process pid names while it runs.
    void Launched(bool relay, std::function<std::optional<qint64>()> pid = {});

    // The sessions: whether a client is there and ready, its generation.
    const LinkSession& mcuSession() const { return mcu_.session; }
    const LinkSession& relSession() const { return rel_.session; }
    const LinkSession& session(bool relay) const { return relay ? rel_.session : mcu_.session; }
    void setOnHealthChange(bool relay, std::function<void(bool healthy)> onChange) {
        (relay ? rel_ : mcu_).session.setOnHealthChange(std::move(onChange));
    }

    // The link flags, as the sessions keep them. Only the link handling
    // changes them: the messages of the transition table, the check cycle,
    // and the end of the client's connection (no longer ready).
    bool MCUReady() const { return mcu_.session.Ready(); }
    bool RELReady() const { return rel_.session.Ready(); }
    bool MCUError() const { return mcu_.session.Error(); }
    bool RELError() const { return rel_.session.Error(); }
    bool MCUCheckOK() const { return mcu_.session.CheckOK(); }
    bool RELCheckOK() const { return rel_.session.CheckOK(); }
    bool MCUCheckPending() const { return mcu_.session.CheckPending(); }
    bool RELCheckPending() const { return rel_.session.CheckPending(); }

private:
    struct Link {
        Link(const char* name, ServerPort& port, OperatorOutput& output);

        const char* name; // "MCU" or "REL"
        ServerPort& port;
        LinkSession session;
        bool exists = false;
        std::unique_ptr<MessageStream> stream;
    };

    bool open(Link& link, QString* error);
    void write(Link& link, const QString& message);
    // The same, with the message framed already.
    void write(Link& link, const QString& message, const QByteArray& frame);
    void check(Link& link);

    OperatorOutput& output_;
    MachineSensors& sensors_;
    Link mcu_;
    Link rel_;
    McuPoll poll_;

public:
    // The poll's timer, as the start-up, the functions and the tests see it.
    Timer& MCUUpdateTimer;
};

} // namespace brovik::server
