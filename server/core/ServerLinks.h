#pragma once

// The server's end of the two control links: the sensor link ("MCU") and
// the relay link ("REL"). Broadcast writes with their log lines, the read
// handlers, the per-link flags and the MCU polling.

#include "server/core/MachineSensors.h"
#include "server/core/OperatorOutput.h"
#include "shared/core/Clock.h"
#include "shared/core/LinkPort.h"
#include "shared/core/LinkProtocol.h"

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

    // The five MCU queries, once, while the sensor link is ready.
    void MCUUpdate();
    // Takes effect only while the sensor link is ready.
    void SetMCUUpdateInterval(int interval);
    void MCUUpdateTimerTimer();

    Timer MCUUpdateTimer;

    bool MCUReady = false;
    bool RELReady = false;
    bool MCUError = false;
    bool RELError = false;
    bool MCUCheckOK = false;
    bool RELCheckOK = false;
    bool MCUCheckPending = false;
    bool RELCheckPending = false;

private:
    struct Link {
        const char* name; // "MCU" or "REL"
        ServerPort& port;
        bool exists = false;
        bool& ready;
        bool& error;
        bool& checkOK;
        bool& checkPending;
        QString errorTip;
        QString endedTip;
        QString checkErrorTip;
    };

    bool open(Link& link, QString* error, void (ServerLinks::*read)(const QByteArray&));
    void write(Link& link, const QString& message);
    void read(Link& link, const QByteArray& block, void (ServerLinks::*process)(const QString&));
    // The flag transitions both links share. Returns true when the message
    // was one of them (no further handling).
    bool applyLinkMessage(Link& link, const TSTringdynarray& fields);

    OperatorOutput& output_;
    MachineSensors& sensors_;
    Link mcu_;
    Link rel_;
};

} // namespace brovik::server
