#pragma once

// The program entry both clients share: console name, single-instance guard,
// application title, then the frame wired to the real clock, port and
// process end. Each client supplies its parts: a type constructed from the
// clock and whether a tray exists, with a window (a ClientWindow) and the
// client's hooks (window(), hooks()).

#include "client_frame/core/ClientFrame.h"
#include "client_frame/ui/ClientWindow.h"
#include "shared/adapters/EndProcess.h"
#include "shared/adapters/QtClock.h"
#include "shared/adapters/RunOnce.h"
#include "shared/adapters/TcpLinkPorts.h"
#include "shared/adapters/TerminationSignals.h"
#include "shared/core/ConsoleMirror.h"
#include "shared/ui/AlreadyRunning.h"

#include <QApplication>
#include <QSystemTrayIcon>

namespace brovik::client {

struct ClientProgram {
    const char* consoleSource; // "brovik.quint"
    const char* guardName;     // shared by the simulation and the hardware build
    const char* title;         // application title, "QuintSim"
    ClientProfile profile;
};

template <class Parts> int RunClient(int argc, char** argv, const ClientProgram& program) {
    SetConsoleSource(program.consoleSource);
    QApplication app(argc, argv);
    RunOnce guard(QString::fromUtf8(program.guardName));
    if (!TakeSingleInstanceGuard(guard)) {
        return 0;
    }
    QApplication::setApplicationName(QString::fromUtf8(program.title));
    // The client lives in the tray; only Shutdown ends it.
    QApplication::setQuitOnLastWindowClosed(false);

    QtClock clock;
    TcpClientPort port(program.profile.serverPort);
    Parts parts(clock, QSystemTrayIcon::isSystemTrayAvailable());
    RealProcessEnd end;
    ClientFrame frame(clock, port, parts.window(), parts.hooks(), end, program.profile);
    parts.window().setFrame(&frame);
    // Ended by the system (log-out, kill): the same orderly end, so that the
    // hardware is left in its safe state.
    TerminationSignals termination([&frame]() { frame.Shutdown(); });

    frame.FormCreate();
    parts.window().show();
    return app.exec();
}

} // namespace brovik::client
