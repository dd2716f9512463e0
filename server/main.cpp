// Brovik Server: the dishwasher's control program and operator console.

#include "server/adapters/ProcessClientLauncher.h"
#include "server/adapters/RecordDatabase.h"
#include "server/adapters/ThreadedRecordStore.h"
#include "server/core/RunRecorder.h"
#include "server/core/ServerMain.h"
#include "server/ui/MainWindow.h"
#include "server/ui/VerlaufWindow.h"
#include "shared/adapters/EndProcess.h"
#include "shared/adapters/QtClock.h"
#include "shared/adapters/RunOnce.h"
#include "shared/adapters/TcpLinkPorts.h"
#include "shared/adapters/TerminationSignals.h"
#include "shared/core/ConsoleMirror.h"
#include "shared/ui/AlreadyRunning.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDateTime>
#include <QLocale>
#include <QPointer>
#include <csignal>
#include <optional>

namespace {

struct Options {
    QString recordView;            // a record file to look at, no control
    std::optional<int> startStep;  // press "Start" from this step once ready
};

Options ParseOptions(const QApplication& app) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Steuerung der Spülmaschine"));
    parser.addHelpOption();
    const QCommandLineOption view(QStringLiteral("record-view"),
                                  QStringLiteral("Zeigt die Aufzeichnung FILE im Fenster "
                                                 "\"Verlauf\", ohne zu steuern."),
                                  QStringLiteral("FILE"));
    parser.addOption(view);
    const QCommandLineOption start(QStringLiteral("start-step"),
                                   QStringLiteral("Drückt \"Start\" mit \"Start ab\" N, sobald "
                                                  "der Server bereit ist (nur BrovikServer, "
                                                  "Simulation)."),
                                   QStringLiteral("N"));
    if (brovik::server::TestMode) {
        parser.addOption(start);
    }
    parser.process(app); // a bad option ends here, with the usage
    Options options;
    options.recordView = parser.value(view);
    if (brovik::server::TestMode && parser.isSet(start)) {
        bool ok = false;
        const int step = parser.value(start).toInt(&ok);
        if (!ok || step < 0 || step > brovik::server::Programm::ProgrammSchritte) {
            std::fprintf(stderr, "BrovikServer: --start-step braucht einen Schritt von 0 bis %d\n",
                         brovik::server::Programm::ProgrammSchritte);
            std::exit(2);
        }
        options.startStep = step;
    }
    return options;
}

} // namespace

int main(int argc, char** argv) {
    brovik::SetConsoleSource("brovik.server");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Brovik Server"));
    // The console speaks German: numbers are shown and typed in the German
    // form ("57,44 °C", "2,5"), whatever the desktop's language.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const Options options = ParseOptions(app);

    if (!options.recordView.isEmpty()) {
        // Only looks: no control, no clients, no ports.
        brovik::server::VerlaufWindow viewer(nullptr, options.recordView);
        viewer.setWindowTitle(QStringLiteral("Verlauf – %1").arg(options.recordView));
        viewer.show();
        return app.exec();
    }

    brovik::RunOnce guard(QStringLiteral("Brovik Server"));
    if (!brovik::TakeSingleInstanceGuard(guard)) {
        return 0;
    }
    // A file size limit makes the record's write fail, not end the control.
    std::signal(SIGXFSZ, SIG_IGN);

    brovik::QtClock clock;
    brovik::TcpServerPort mcuPort(brovik::server::MCUPort);
    brovik::TcpServerPort relPort(brovik::server::RELPort);
    brovik::server::MainWindow window;
    brovik::server::ProcessClientLauncher launcher(QCoreApplication::applicationDirPath());
    brovik::RealProcessEnd processEnd;
    brovik::server::ServerMain server(clock, mcuPort, relPort, window, launcher, processEnd);

    const QString recordPath = brovik::server::RecordDatabase::DefaultPath();
    brovik::server::ThreadedRecordStore store(recordPath);
    brovik::server::RunRecorder recorder(
        server, []() { return QDateTime::currentMSecsSinceEpoch(); }, &store);
    server.setBeforeEnd([&recorder, &store]() {
        recorder.serverEnding();
        store.finish(2000); // bounded: a hung disk does not keep the process
    });
    QPointer<brovik::server::VerlaufWindow> verlauf;
    window.setVerlaufHandler([&]() {
        if (!verlauf) {
            verlauf = new brovik::server::VerlaufWindow(&recorder, recordPath);
            verlauf->setAttribute(Qt::WA_DeleteOnClose);
        }
        verlauf->show();
        verlauf->raise();
        verlauf->activateWindow();
    });
    if (options.startStep) {
        server.setOnReady([&clock, &server, &window, step = *options.startStep]() {
            clock.post([&server, &window, step]() {
                window.setInputText(brovik::server::Input::Startab, QString::number(step));
                server.Click(brovik::server::Control::ProgrammStart);
            });
        });
    }

    window.setCloseHandler([&server]() { server.FormClose(); });
    window.setClickHandler([&server](brovik::server::Control control) { server.Click(control); });
    brovik::TerminationSignals termination([&server]() { server.Shutdown(); });

    server.FormCreate();
    window.show();
    return app.exec();
}
