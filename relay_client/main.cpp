// QuintSim: the relay client with the simulation driver of the relay board.

#include "adapters/EndProcess.h"
#include "adapters/QtClock.h"
#include "adapters/RunOnce.h"
#include "adapters/TcpLinkPorts.h"
#include "adapters/TerminationSignals.h"
#include "client_frame/core/ClientFrame.h"
#include "core/ConsoleMirror.h"
#include "relay_client/core/RS232_Relaisboard.h"
#include "relay_client/core/RelayClient.h"
#include "relay_client/ui/RelayWindow.h"
#include "ui/AlreadyRunning.h"

#include <QApplication>
#include <QSystemTrayIcon>

int main(int argc, char** argv) {
    brovik::SetConsoleSource("brovik.quint");
    QApplication app(argc, argv);
    brovik::RunOnce guard(QStringLiteral("Quint"));
    if (!brovik::TakeSingleInstanceGuard(guard)) {
        return 0;
    }
    QApplication::setApplicationName(QStringLiteral(BROVIK_APP_TITLE));
    // The client lives in the tray; only Shutdown ends it.
    QApplication::setQuitOnLastWindowClosed(false);

    const brovik::ClientProfile profile{QStringLiteral("localhost"), 10021,
                                        QStringLiteral("Starte Relaisboard"),
                                        QStringLiteral("Relaisboard nicht erkannt")};

    brovik::QtClock clock;
    brovik::TcpClientPort port(profile.serverPort);
    brovik::RelayWindow window(QSystemTrayIcon::isSystemTrayAvailable());
    brovik::RS232_Relaisboard driver(clock, window);
    brovik::RelayClient client(driver);
    brovik::RealProcessEnd end;
    brovik::ClientFrame frame(clock, port, window, client, end, profile);
    window.setFrame(&frame);
    // Ended by the system (log-out, kill): the same orderly end, so that the
    // hardware is left in its safe state.
    brovik::TerminationSignals termination([&frame]() { frame.Shutdown(); });

    frame.FormCreate();
    window.show();
    return app.exec();
}
