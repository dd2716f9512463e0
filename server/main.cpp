// Brovik Server: the dishwasher's control program and operator console.

#include "server/adapters/ProcessClientLauncher.h"
#include "server/core/ServerMain.h"
#include "server/ui/MainWindow.h"
#include "shared/adapters/EndProcess.h"
#include "shared/adapters/QtClock.h"
#include "shared/adapters/RunOnce.h"
#include "shared/adapters/TcpLinkPorts.h"
#include "shared/adapters/TerminationSignals.h"
#include "shared/core/ConsoleMirror.h"
#include "shared/ui/AlreadyRunning.h"

#include <QApplication>
#include <QLocale>

int main(int argc, char** argv) {
    brovik::SetConsoleSource("brovik.server");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Brovik Server"));
    // The console speaks German: numbers are shown and typed in the German
    // form ("57,44 °C", "2,5"), whatever the desktop's language.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));

    brovik::RunOnce guard(QStringLiteral("Brovik Server"));
    if (!brovik::TakeSingleInstanceGuard(guard)) {
        return 0;
    }

    brovik::QtClock clock;
    brovik::TcpServerPort mcuPort(brovik::server::MCUPort);
    brovik::TcpServerPort relPort(brovik::server::RELPort);
    brovik::server::MainWindow window;
    brovik::server::ProcessClientLauncher launcher(QCoreApplication::applicationDirPath());
    brovik::RealProcessEnd processEnd;
    brovik::server::ServerMain server(clock, mcuPort, relPort, window, launcher, processEnd);

    window.setCloseHandler([&server]() { server.FormClose(); });
    window.setClickHandler([&server](brovik::server::Control control) { server.Click(control); });
    brovik::TerminationSignals termination([&server]() { server.Shutdown(); });

    server.FormCreate();
    window.show();
    return app.exec();
}
