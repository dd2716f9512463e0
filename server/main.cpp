// Brovik Server: the dishwasher's control program and operator console.

#include "adapters/EndProcess.h"
#include "adapters/ProcessClientLauncher.h"
#include "adapters/QtClock.h"
#include "adapters/RunOnce.h"
#include "adapters/TcpLinkPorts.h"
#include "adapters/TerminationSignals.h"
#include "core/ConsoleMirror.h"
#include "core/ServerMain.h"
#include "ui/AlreadyRunning.h"
#include "ui/MainWindow.h"

#include <QApplication>

int main(int argc, char** argv) {
    brovik::SetConsoleSource("brovik.server");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Brovik Server"));

    brovik::RunOnce guard(QStringLiteral("Brovik Server"));
    if (!brovik::TakeSingleInstanceGuard(guard)) {
        return 0;
    }

    brovik::QtClock clock;
    brovik::TcpServerPort mcuPort(brovik::MCUPort);
    brovik::TcpServerPort relPort(brovik::RELPort);
    brovik::MainWindow window;
    brovik::ProcessClientLauncher launcher(QCoreApplication::applicationDirPath());
    brovik::RealProcessEnd processEnd;
    brovik::ServerMain server(clock, mcuPort, relPort, window, launcher, processEnd);

    window.setCloseHandler([&server]() { server.FormClose(); });
    brovik::TerminationSignals termination([&server]() { server.Shutdown(); });

    server.FormCreate();
    window.show();
    return app.exec();
}
