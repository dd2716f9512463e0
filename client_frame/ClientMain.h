#pragma once

// The program entry both clients share: console name, single-instance guard,
// application title, then the frame wired to the real clock, port and
// process end. Each client supplies its parts: a type constructed from the
// clock and whether a tray exists (the hardware builds: and the serial port
// to use), with a window (a ClientWindow) and the client's hooks (window(),
// hooks()).

#include "client_frame/adapters/PortSetting.h"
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
#include <cstdio>
#include <optional>
#include <type_traits>

namespace brovik::client {

struct ClientProgram {
    const char* consoleSource; // "brovik.quint"
    const char* guardName;     // shared by the simulation and the hardware build
    const char* title;         // application title, "QuintSim"
    ClientProfile profile;
};

template <class Parts> int RunClient(int argc, char** argv, const ClientProgram& program) {
    // A hardware build's parts take the serial port; it is read from the
    // command line or the settings file (PortSetting.h). The simulation
    // builds take no options.
    constexpr bool takesPort = std::is_constructible_v<Parts, Clock&, bool, const QString&>;
    SetConsoleSource(program.consoleSource);
    QApplication app(argc, argv);
    QString serialPort;
    if constexpr (takesPort) {
        // Before the guard, so that "--help" or a mistyped option answers at
        // once, also while another copy runs.
        const QString group = QString::fromUtf8(program.guardName);
        const PortSetting setting =
            ReadPortSetting(QApplication::arguments(), group, program.profile.defaultPort);
        if (!setting.help.isEmpty()) {
            std::fputs(qPrintable(setting.help), stdout);
            return 0;
        }
        if (!setting.error.isEmpty()) {
            std::fprintf(stderr, "%s: %s\n", program.title, qPrintable(setting.error));
            return 2;
        }
        serialPort = setting.port;
        MirrorToConsole("port", QStringLiteral("%1 (%2)").arg(setting.port, setting.origin));
    }
    RunOnce guard(QString::fromUtf8(program.guardName));
    if (!TakeSingleInstanceGuard(guard)) {
        return 0;
    }
    QApplication::setApplicationName(QString::fromUtf8(program.title));
    // The client lives in the tray; only Shutdown ends it.
    QApplication::setQuitOnLastWindowClosed(false);

    QtClock clock;
    TcpClientPort port(program.profile.serverPort);
    std::optional<Parts> built;
    if constexpr (takesPort) {
        built.emplace(clock, QSystemTrayIcon::isSystemTrayAvailable(), serialPort);
    } else {
        built.emplace(clock, QSystemTrayIcon::isSystemTrayAvailable());
    }
    Parts& parts = *built;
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
