#pragma once

// The frame both clients share: connection to the server, the timed start-up
// sequence, the lock, the common commands and the orderly end.

#include "client_frame/core/ClientHooks.h"
#include "client_frame/core/ClientProfile.h"
#include "client_frame/core/ClientView.h"
#include "shared/core/Clock.h"
#include "shared/core/LinkPort.h"
#include "shared/core/MessageStream.h"
#include "shared/core/ProcessEnd.h"

namespace brovik::client {

class ClientFrame : public ClientLink {
public:
    ClientFrame(Clock& clock, ClientPort& port, ClientView& view, ClientHooks& hooks,
                ProcessEnd& end, ClientProfile profile);
    ~ClientFrame() override;
    ClientFrame(const ClientFrame&) = delete;
    ClientFrame& operator=(const ClientFrame&) = delete;

    // Binds the port, starts connecting and starts the start-up timer.
    void FormCreate();

    // The user asks to end the program (close box, "Beenden"). Returns
    // whether the close may go ahead; when it may, Shutdown has run.
    bool FormCloseQuery();
    void Beenden1Click() { FormCloseQuery(); }
    // The window closed by some other path.
    void FormClose() { Shutdown(); }

    // Orderly end; ends the process.
    void Shutdown();

    bool ClientSocketWrite(QStringView message) override;

    // Port events.
    void ClientSocketConnect();
    void ClientSocketDisconnect();
    void ClientSocketError(int errorCode);
    void ClientSocketRead(const QByteArray& block);

    void StartupTimerTimer();

    // One message without its start mark.
    void ProcessCommand(const QString& message);

    bool closeAllowed() const { return closeAllowed_; }
    int startupStep() const { return startupStep_; }
    bool startupTimerEnabled() const { return startupTimer_.enabled(); }
    bool ended() const { return ended_; }

private:
    void LinkLost();
    void EndWithBalloon(const QString& text);

    Clock& clock_;
    ClientPort& port_;
    ClientView& view_;
    ClientHooks& hooks_;
    ProcessEnd& end_;
    const ClientProfile profile_;
    Timer startupTimer_;
    MessageStream stream_;
    bool closeAllowed_ = false;
    int startupStep_ = 0;
    bool shuttingDown_ = false;
    bool ended_ = false;
};

} // namespace brovik::client
