#pragma once

// The server's end of the two control links: the sensor link ("MCU") and
// the relay link ("REL"). Broadcast writes with their log lines, the read
// handlers, the per-link flags and the MCU polling.

#include "server/core/MachineSensors.h"
#include "server/core/OperatorOutput.h"
#include "server/core/PollLedger.h"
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

    // The five MCU queries, once, while the sensor link is ready.
    void MCUUpdate();
    // Takes effect only while the sensor link is ready.
    void SetMCUUpdateInterval(int interval);
    void MCUUpdateTimerTimer();

    // Diverter readings that answer a query sent after a moment. A mark
    // taken now is passed once a GET_WW_STATE reply to a later poll (and so
    // the GET_WW_TIME reply sent before it) has arrived; a reply that never
    // comes delays that by one poll at most.
    quint64 WWStateMark() const { return wwPolls_.newest(); }
    bool WWStateAnsweredSince(quint64 mark) const { return wwAnswered_ > mark; }

    Timer MCUUpdateTimer;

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
    void handle(Link& link, const QString& message, void (ServerLinks::*process)(const QString&));
    // The flag transitions both links share. Returns true when the message
    // was one of them (no further handling).
    bool applyLinkMessage(Link& link, const TSTringdynarray& fields);

    void countSentQuery(const QString& message);
    // False for a GET_IN reply to a poll sent before the last RESET_IN: its
    // count belongs to the previous fill.
    bool takeInReply();

    OperatorOutput& output_;
    MachineSensors& sensors_;
    PollLedger inPolls_;
    PollLedger wwPolls_;
    quint64 inResetMark_ = 0; // the newest GET_IN poll before the last RESET_IN
    quint64 wwAnswered_ = 0;  // the newest poll a GET_WW_STATE reply answered
    Link mcu_;
    Link rel_;
};

} // namespace brovik::server
