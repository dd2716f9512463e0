#pragma once

// The server's end of the two control links: the sensor link ("MCU") and
// the relay link ("REL"). Broadcast writes with their log lines, the read
// handlers, the link flags with their transitions, and the check cycle; the
// MCU poll is a unit of its own.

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
    void MCUServerSocketRead(const QByteArray& block);
    void RELServerSocketRead(const QByteArray& block);

    // Act on one received message. May throw ConvertError (value replies).
    void ProcessMCUCommand(const QString& message);
    void ProcessRELCommand(const QString& message);

    // One tick of the check cycle, the sensor link first: a link without a
    // pending check is sent "CHECK"; one with a pending check is judged, and
    // an answer that did not come back OK marks it faulty.
    void CheckLinks();

    // The MCU poll.
    McuPoll& poll() { return poll_; }
    void MCUUpdate() { poll_.MCUUpdate(); }
    void SetMCUUpdateInterval(int interval) { poll_.SetMCUUpdateInterval(interval); }
    void MCUUpdateTimerTimer() { poll_.MCUUpdateTimerTimer(); }
    quint64 WWStateMark() const { return poll_.WWStateMark(); }
    bool WWStateAnsweredSince(quint64 mark) const { return poll_.WWStateAnsweredSince(mark); }

    // The link flags. Only the link handling changes them: the messages of
    // the transition table and the check cycle.
    bool MCUReady() const { return mcu_.flags.ready; }
    bool RELReady() const { return rel_.flags.ready; }
    bool MCUError() const { return mcu_.flags.error; }
    bool RELError() const { return rel_.flags.error; }
    bool MCUCheckOK() const { return mcu_.flags.checkOK; }
    bool RELCheckOK() const { return rel_.flags.checkOK; }
    bool MCUCheckPending() const { return mcu_.flags.checkPending; }
    bool RELCheckPending() const { return rel_.flags.checkPending; }

private:
    // All false at program start.
    struct LinkFlags {
        bool ready = false;
        bool error = false;
        bool checkOK = false;
        bool checkPending = false;
    };

    struct Link {
        const char* name; // "MCU" or "REL"
        ServerPort& port;
        QString errorTip;
        QString endedTip;
        QString checkErrorTip;
        QString noAnswerTip;
        bool exists = false;
        LinkFlags flags;
        std::unique_ptr<MessageStream> stream;
    };

    void check(Link& link);
    bool open(Link& link, QString* error, void (ServerLinks::*read)(const QByteArray&));
    void write(Link& link, const QString& message);
    // The same, with the message framed already.
    void write(Link& link, const QString& message, const QByteArray& frame);
    void handle(Link& link, const QString& message, void (ServerLinks::*process)(const QString&));
    // The flag transitions both links share. Returns true when the message
    // was one of them (no further handling).
    bool applyLinkMessage(Link& link, const MessageFields& fields);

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
