#pragma once

// The seam between the client frame and one client (relay or sensor): what
// the frame asks of the client's driver and command table.

#include "shared/core/LinkProtocol.h"

#include <QString>

namespace brovik::client {

// The frame's send routine as a client sees it.
class ClientLink {
public:
    virtual ~ClientLink() = default;
    // Sends one message to the server. Returns false when the link was not
    // active: the frame has then taken the link-loss path and the program is
    // ending, so the caller stops its work.
    virtual bool ClientSocketWrite(QStringView message) = 0;
};

class ClientHooks {
public:
    virtual ~ClientHooks() = default;

    // Start-up step 0: initialise the driver, then detect the hardware.
    virtual bool StartDriver() = 0;
    // Start-up step 1, right before "READY" is sent.
    virtual void OnStartupStep1() {}
    // The driver test behind "CHECK".
    virtual bool DriverCheck() = 0;
    // Handles a command the frame does not handle itself. Returns false for
    // an unknown command word (nothing sent, nothing changed). May throw
    // ConvertError for a numeric field that does not convert.
    virtual bool ProcessCommand(const MessageFields& fields, ClientLink& link) = 0;
    // The status after each command: "Bereit", or while the client's
    // device does not answer, the text that says so.
    virtual QString ReadyStatus() const { return QStringLiteral("Bereit"); }
    // Shutdown, before the pause: the client's own safe-state action.
    virtual void ShutdownAction() = 0;
    // Shutdown, after the pause: release the driver; its last call.
    virtual void CloseDriver() = 0;
};

} // namespace brovik::client
