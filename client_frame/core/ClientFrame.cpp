/*
 * Runs a client's life against the server. FormCreate hooks up the port's callbacks and starts the
 * startup timer, which steps through driver start, READY and hiding the window. Incoming bytes
 * pass through the stream into ProcessCommand, which answers LOCK, EXIT and CHECK itself and hands
 * every other word to the hooks. A socket error, a lost link or a write on an inactive port ends
 * in Shutdown. ended_ and shuttingDown_ are the shared guards: once they are set, callbacks return
 * early and Shutdown runs no second time.
 */
#include "client_frame/core/ClientFrame.h"

#include "shared/core/Convert.h"
#include "shared/core/LinkProtocol.h"

namespace brovik::client {

ClientFrame::ClientFrame(Clock& clock, ClientPort& port, ClientView& view, ClientHooks& hooks,
                         ProcessEnd& end, ClientProfile profile)
    : clock_(clock), port_(port), view_(view), hooks_(hooks), end_(end),
      profile_(std::move(profile)), startupTimer_(clock, [this]() { StartupTimerTimer(); }),
      stream_(
          clock, QString(), [this](const QString& message) { ProcessCommand(message); },
          [this](const QString& text) { view_.ShowError(text); }) {}

// Clears the port's callbacks so a port that outlives the frame cannot call into a destroyed
// object.
ClientFrame::~ClientFrame() {
    port_.onConnected = nullptr;
    port_.onDisconnected = nullptr;
    port_.onError = nullptr;
    port_.onData = nullptr;
}

void ClientFrame::FormCreate() {
    view_.StatusMessage(QStringLiteral("Verbinde mit Server"));
    // The callbacks are set before connectToServer so that the connect event reaches the frame.
    port_.onConnected = [this]() { ClientSocketConnect(); };
    port_.onDisconnected = [this]() { ClientSocketDisconnect(); };
    port_.onError = [this](int code) { ClientSocketError(code); };
    port_.onData = [this](const QByteArray& block) { ClientSocketRead(block); };
    port_.connectToServer();
    view_.StatusMessage(profile_.startingText);
    // closeAllowed_ starts true, so the user may close until the server sends "LOCK;1".
    startupStep_ = 0;
    closeAllowed_ = true;
    startupTimer_.setInterval(StartupInterval);
    startupTimer_.setEnabled(true);
}

void ClientFrame::StartupTimerTimer() {
    if (ended_) {
        return;
    }
    // Step 0 starts the driver; on success, step 1 runs one StartupInterval later.
    if (startupStep_ == 0) {
        if (hooks_.StartDriver()) {
            startupStep_ = 1;
            return;
        }
        // The client stays up, connected but not ready.
        startupTimer_.setEnabled(false);
        // If the link is gone, this write has already ended the client through LinkLost, so no
        // status is shown.
        if (!ClientSocketWrite(QStringLiteral("ERROR"))) {
            return;
        }
        view_.StatusMessage(profile_.notDetectedText);
        view_.BalloonHint(profile_.notDetectedText, true);
    } else if (startupStep_ == 1) {
        hooks_.OnStartupStep1();
        if (!ClientSocketWrite(QStringLiteral("READY"))) {
            return;
        }
        view_.StatusMessage(QStringLiteral("Bereit"));
        view_.BalloonHint(QStringLiteral("Client bereit"), false);
        startupStep_ = 2;
    } else {
        startupTimer_.setEnabled(false);
        view_.HideMainWindow();
    }
}

void ClientFrame::ClientSocketConnect() {
    if (ended_) {
        return;
    }
    if (!ClientSocketWrite(QStringLiteral("WELCOME"))) {
        return;
    }
    view_.BalloonHint(QStringLiteral("Verbunden mit %1:%2")
                          .arg(profile_.serverHost)
                          .arg(static_cast<int>(profile_.serverPort)),
                      false);
}

void ClientFrame::ClientSocketDisconnect() {
    // While shutting down, Shutdown closes the port itself, so its own disconnect must not start a
    // second end.
    if (ended_ || shuttingDown_) {
        return;
    }
    LinkLost();
}

void ClientFrame::ClientSocketError(int errorCode) {
    if (ended_ || shuttingDown_) {
        return;
    }
    closeAllowed_ = true;
    port_.close();
    EndWithBalloon(QStringLiteral("Fehler %1. Beende Programm").arg(errorCode));
}

void ClientFrame::LinkLost() {
    if (ended_ || shuttingDown_) {
        return;
    }
    closeAllowed_ = true;
    port_.close();
    EndWithBalloon(QStringLiteral("Verbindung verloren! Beende Programm"));
}

void ClientFrame::EndWithBalloon(const QString& text) {
    view_.BalloonHint(text, true);
    Shutdown();
}

// Returns false when nothing was sent. An inactive port ends the client through LinkLost, so
// callers stop their step on false.
bool ClientFrame::ClientSocketWrite(QStringView message) {
    if (ended_) {
        return false;
    }
    if (!port_.isActive()) {
        LinkLost();
        return false;
    }
    port_.write(FrameClientMessage(message));
    return true;
}

void ClientFrame::ClientSocketRead(const QByteArray& block) {
    if (!ended_) {
        stream_.receive(block);
    }
}

void ClientFrame::ProcessCommand(const QString& message) {
    if (ended_) {
        return;
    }
    const MessageFields fields(message);
    // An empty message gets no answer and no status update.
    if (fields.isEmpty()) {
        return;
    }
    const QStringView word = fields[0];
    if (word == Word("LOCK")) {
        if (fields.size() < 2) {
            // Without its value the command cannot be carried out.
            ClientSocketWrite(QStringLiteral("LOCK;ERROR"));
        } else {
            // Any value other than "1" allows closing, e.g. "LOCK;0" or "LOCK;2"; only "LOCK;1"
            // makes FormCloseQuery refuse.
            closeAllowed_ = fields[1] != Word("1");
            ClientSocketWrite(QStringLiteral("LOCK;OK"));
        }
    } else if (word == Word("EXIT")) {
        // EXIT is acknowledged before Shutdown. If the write fails, LinkLost has already shut
        // down. Either way, the return skips the status update.
        if (ClientSocketWrite(QStringLiteral("EXIT;OK"))) {
            Shutdown();
        }
        return;
    } else if (word == Word("CHECK")) {
        ClientSocketWrite(hooks_.DriverCheck() ? QStringLiteral("CHECK;OK")
                                               : QStringLiteral("CHECK;ERROR"));
    } else {
        hooks_.ProcessCommand(fields, *this);
    }
    // A hook or a failed write may have ended the client, so the status is only updated while it
    // still runs.
    if (!ended_) {
        view_.StatusMessage(hooks_.ReadyStatus());
    }
}

// Returns whether the window may close. While the server holds the lock, it refuses and shows a
// hint.
bool ClientFrame::FormCloseQuery() {
    if (ended_ || shuttingDown_) {
        return true;
    }
    if (closeAllowed_) {
        Shutdown();
        return true;
    }
    view_.BalloonHint(QStringLiteral("Programm kann nicht beendet werden"), true);
    return false;
}

void ClientFrame::Shutdown() {
    if (shuttingDown_) {
        return;
    }
    shuttingDown_ = true;
    view_.StatusMessage(QStringLiteral("Beende Programm"));
    // The hook's shutdown action gets ShutdownDelay on the clock before the driver is closed. The
    // server is then told EXIT only if the link is still up.
    hooks_.ShutdownAction();
    clock_.pause(ShutdownDelay);
    hooks_.CloseDriver();
    if (port_.isActive()) {
        port_.write(FrameClientMessage(QStringLiteral("EXIT")));
        port_.close();
    }
    end_.endProcess(0);
    // Only reached when the process end is recorded (tests): nothing more runs.
    ended_ = true;
    // Stops the startup timer, drops buffered stream input and closes the port, so no later event
    // reaches the frame.
    startupTimer_.setEnabled(false);
    stream_.clear();
    port_.close();
}

} // namespace brovik::client
