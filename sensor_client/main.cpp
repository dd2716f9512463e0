// TarvoSim: the sensor client with the simulation driver of the MCU.

#include "adapters/EndProcess.h"
#include "adapters/QtClock.h"
#include "adapters/RunOnce.h"
#include "adapters/TcpLinkPorts.h"
#include "adapters/TerminationSignals.h"
#include "client_frame/core/ClientFrame.h"
#include "core/ConsoleMirror.h"
#include "sensor_client/core/RS232_MCU.h"
#include "sensor_client/core/SensorClient.h"
#include "sensor_client/ui/SensorWindow.h"
#include "ui/AlreadyRunning.h"

#include <QApplication>
#include <QSystemTrayIcon>

int main(int argc, char** argv) {
    brovik::SetConsoleSource("brovik.tarvo");
    QApplication app(argc, argv);
    brovik::RunOnce guard(QStringLiteral("Tarvo"));
    if (!brovik::TakeSingleInstanceGuard(guard)) {
        return 0;
    }
    QApplication::setApplicationName(QStringLiteral(BROVIK_APP_TITLE));
    // The client lives in the tray; only Shutdown ends it.
    QApplication::setQuitOnLastWindowClosed(false);

    const brovik::ClientProfile profile{QStringLiteral("localhost"), 10020,
                                        QStringLiteral("Starte MCU"),
                                        QStringLiteral("MCU antwortet nicht")};

    brovik::QtClock clock;
    brovik::TcpClientPort port(profile.serverPort);
    brovik::SensorWindow window(QSystemTrayIcon::isSystemTrayAvailable());
    brovik::RS232_MCU driver;
    brovik::SensorClient client(clock, driver, window);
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
