/*
 * Entry point of the server program: it parses the command line and either runs one of the tools
 * (check a record's chain, check a program file, write a HACCP report, view a record) and returns,
 * or runs the control. For the control it takes the single-instance guard, opens the threaded
 * record store and an optional MQTT client, builds the Composition on them and wires the window's
 * handlers to the ServerMain. On the way out, setBeforeEnd cuts off the live run and waits a
 * bounded time for MQTT and the record to finish. The tools return before the guard, so they run
 * beside a server already running.
 */
#include "server/app/ServerProgram.h"

#include "mqtt/adapters/MosquittoClient.h"
#include "mqtt/adapters/MqttSettingsFile.h"
#include "record/adapters/RecordDatabase.h"
#include "record/adapters/RecordSettingsFile.h"
#include "record/adapters/ThreadedRecordStore.h"
#include "record/ui/HaccpReport.h"
#include "record/ui/HistoryWindow.h"
#include "server/adapters/ProcessClientLauncher.h"
#include "server/adapters/ProgramFile.h"
#include "server/app/Composition.h"
#include "server/ui/MainWindow.h"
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
#include <memory>
#include <cstdio>
#include <cstring>
#include <optional>

namespace {

struct Options {
    QString recordView;            // a record file to look at, no control
    QString recordVerify;          // a record file whose chain to check, no control
    QString programCheck;          // a wash program file to check, no control
    QStringList recordReport;      // FROM TO FILE.pdf: a report of the record, no control
    std::optional<int> startStep;  // press "Start" from this step once ready
};

// Exits the process with status 2 on wrong arguments, before the caller has built anything.
Options ParseOptions(const QApplication& app, bool testMode) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Steuerung der Spülmaschine"));
    parser.addHelpOption();
    const QCommandLineOption view(QStringLiteral("record-view"),
                                  QStringLiteral("Zeigt die Aufzeichnung FILE im Fenster "
                                                 "\"Verlauf\", ohne zu steuern."),
                                  QStringLiteral("FILE"));
    parser.addOption(view);
    const QCommandLineOption verify(
        QStringLiteral("record-verify"),
        QStringLiteral("Prüft die Kette der Siegel der Aufzeichnung FILE und nennt den ersten "
                       "Lauf, bei dem sie bricht (Status 0: intakt, 1: gebrochen, 2: nicht "
                       "lesbar)."),
        QStringLiteral("FILE"));
    parser.addOption(verify);
    const QCommandLineOption programCheck(
        QStringLiteral("program-check"),
        QStringLiteral("Prüft das Waschprogramm in der Datei FILE (JSON) und nennt jeden Fehler "
                       "mit Feld und Schritt (Status 0: gültig, 1: Fehler)."),
        QStringLiteral("FILE"));
    parser.addOption(programCheck);
    const QCommandLineOption report(
        QStringLiteral("record-report"),
        QStringLiteral("Schreibt den HACCP-Bericht der Läufe vom Tag FROM bis zum Tag TO "
                       "(JJJJ-MM-TT) als PDF nach FILE.pdf (aus der Aufzeichnung des Servers, "
                       "oder aus --record-file)."));
    parser.addOption(report);
    const QCommandLineOption reportFile(
        QStringLiteral("record-file"),
        QStringLiteral("Die Aufzeichnung für --record-report (Voreinstellung: die des Servers)."),
        QStringLiteral("FILE"));
    parser.addOption(reportFile);
    parser.addPositionalArgument(QStringLiteral("FROM TO FILE.pdf"),
                                 QStringLiteral("Mit --record-report."));
    const QCommandLineOption start(QStringLiteral("start-step"),
                                   QStringLiteral("Drückt \"Start\" mit \"Start ab\" N, sobald "
                                                  "der Server bereit ist (nur BrovikServer, "
                                                  "Simulation)."),
                                   QStringLiteral("N"));
    // Outside test mode the option is unknown, so giving --start-step makes process() end with the
    // usage.
    if (testMode) {
        parser.addOption(start);
    }
    parser.process(app); // a bad option ends here, with the usage
    Options options;
    options.recordView = parser.value(view);
    options.recordVerify = parser.value(verify);
    options.programCheck = parser.value(programCheck);
    if (parser.isSet(report)) {
        // Exactly FROM TO FILE.pdf; the record's path is appended as a fourth entry, which
        // ReportRecord reads as args[3].
        options.recordReport = parser.positionalArguments();
        if (options.recordReport.size() != 3) {
            std::fprintf(stderr, "BrovikServer: --record-report braucht FROM TO FILE.pdf\n");
            std::exit(2);
        }
        options.recordReport << (parser.isSet(reportFile)
                                     ? parser.value(reportFile)
                                     : brovik::record::RecordDatabase::DefaultPath());
    } else if (!parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "BrovikServer: unerwartetes Argument %s\n",
                     qPrintable(parser.positionalArguments().constFirst()));
        std::exit(2);
    }
    if (testMode && parser.isSet(start)) {
        bool ok = false;
        const int step = parser.value(start).toInt(&ok);
        // 0 up to ProgrammSchritte inclusive; "-1" or a step past the last is refused with status
        // 2.
        if (!ok || step < 0 || step > brovik::server::Programm::ProgrammSchritte) {
            std::fprintf(stderr, "BrovikServer: --start-step braucht einen Schritt von 0 bis %d\n",
                         brovik::server::Programm::ProgrammSchritte);
            std::exit(2);
        }
        options.startStep = step;
    }
    return options;
}

// Checks the chain of a record file: 0 intact, 1 broken, 2 not readable.
int VerifyRecord(const QString& path) {
    brovik::record::RecordDatabase db(path, brovik::record::RecordDatabase::Mode::View);
    // A file that fails to open, including one of another schema version, ends with status 2
    // before its chain is checked.
    const auto check = db.ok() ? db.verifyChain() : std::nullopt;
    if (!check) {
        std::fprintf(stderr, "BrovikServer: %s\n",
                     qPrintable(db.failure().value_or(QStringLiteral("nicht lesbar"))));
        return 2;
    }
    if (check->intact) {
        std::printf("Kette intakt (versiegelte Läufe: %d), letztes Siegel %s\n", check->sealed,
                    qPrintable(check->lastSeal.isEmpty() ? QStringLiteral("(keines)")
                                                         : check->lastSeal));
        return 0;
    }
    // A broken run id of 0 means the break could not be tied to a run, so only the reason is
    // printed.
    if (check->brokenRun != 0) {
        std::printf("Kette gebrochen bei Lauf %lld vom %s: %s\n",
                    static_cast<long long>(check->brokenRun),
                    qPrintable(QDateTime::fromMSecsSinceEpoch(check->brokenStartMs)
                                   .toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"))),
                    qPrintable(check->why));
    } else {
        std::printf("Kette gebrochen: %s\n", qPrintable(check->why));
    }
    return 1;
}

// Checks a wash program file: 0 valid (one line on stdout), 1 not (one
// line per error on stderr).
int CheckProgram(const QString& path) {
    const auto result = brovik::server::CheckProgramFile(path);
    if (result.program) {
        // The step count picks the singular for exactly one step and the plural otherwise.
        const int schritte = int(result.program->schritte.size());
        std::printf("%s: Programm \"%s\" ist gültig (%d %s, Version %s)\n", qPrintable(path),
                    qPrintable(result.program->name), schritte,
                    schritte == 1 ? "Schritt" : "Schritte",
                    qPrintable(brovik::server::TabellenVersionOf(*result.program)));
        return 0;
    }
    for (const auto& error : result.errors) {
        std::fprintf(stderr, "BrovikServer: %s: %s\n", qPrintable(path), qPrintable(error.text()));
    }
    return 1;
}

// Writes the HACCP report: 0 written, 2 not.
int ReportRecord(const QStringList& args, qint64 nowMs) {
    const QDate from = QDate::fromString(args[0], Qt::ISODate);
    const QDate to = QDate::fromString(args[1], Qt::ISODate);
    // FROM equal to TO is allowed and reports a single day; TO before FROM is refused.
    if (!from.isValid() || !to.isValid() || to < from) {
        std::fprintf(stderr,
                     "BrovikServer: --record-report braucht zwei Tage JJJJ-MM-TT, der erste "
                     "nicht nach dem zweiten (\"%s\", \"%s\")\n",
                     qPrintable(args[0]), qPrintable(args[1]));
        return 2;
    }
    // args[3] is the record file that ParseOptions appended, the server's own unless --record-file
    // names one.
    const brovik::record::HaccpData data = brovik::record::ReadHaccpData(args[3], from, to, nowMs);
    if (data.failure) {
        std::fprintf(stderr, "BrovikServer: %s\n", qPrintable(*data.failure));
        return 2;
    }
    QString error;
    if (!brovik::record::WriteHaccpPdf(data, args[2], &error)) {
        std::fprintf(stderr, "BrovikServer: %s\n", qPrintable(error));
        return 2;
    }
    std::printf("Bericht geschrieben: %s (Läufe: %d)\n", qPrintable(args[2]),
                static_cast<int>(data.runs.size()));
    return 0;
}

// The record's tools need no screen.
void NoScreenForTools(int argc, char** argv) {
    // Runs before QApplication is built, because the platform plugin is chosen when it is
    // constructed. The 15-character prefix also matches "--record-verify=FILE" and
    // "--program-check=FILE"; --record-report takes no value, so it is compared whole. A platform
    // already set in the environment is left as it is.
    for (int i = 1; i < argc; ++i) {
        if ((std::strncmp(argv[i], "--record-verify", 15) == 0 ||
             std::strncmp(argv[i], "--program-check", 15) == 0 ||
             std::strcmp(argv[i], "--record-report") == 0) &&
            qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
    }
}

} // namespace

namespace brovik::server {

int RunServer(int argc, char** argv, bool testMode) {
    // Tools return here with their own status, before the single-instance guard, so they work
    // while a server runs.
    brovik::SetConsoleSource("brovik.server");
    NoScreenForTools(argc, argv);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Brovik Server"));
    // The console speaks German: numbers are shown and typed in the German
    // form ("57,44 °C", "2,5"), whatever the desktop's language.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const Options options = ParseOptions(app, testMode);
    brovik::QtClock clock;
    if (!options.recordVerify.isEmpty()) {
        return VerifyRecord(options.recordVerify);
    }
    if (!options.programCheck.isEmpty()) {
        return CheckProgram(options.programCheck);
    }
    if (!options.recordReport.isEmpty()) {
        return ReportRecord(options.recordReport, clock.wallMs());
    }

    // The viewer opens the file without a recorder, so it shows only what the file holds, with no
    // live run.
    if (!options.recordView.isEmpty()) {
        // Only looks: no control, no clients, no ports.
        brovik::record::HistoryWindow viewer(clock, nullptr, options.recordView);
        viewer.setWindowTitle(QStringLiteral("Verlauf – %1").arg(options.recordView));
        viewer.show();
        return app.exec();
    }

    brovik::RunOnce guard(QStringLiteral("Brovik Server"));
    // A second server ends here with status 0; the guard is held for as long as this function
    // runs.
    if (!brovik::TakeSingleInstanceGuard(guard)) {
        return 0;
    }
    // A file size limit makes the record's write fail, not end the control.
    std::signal(SIGXFSZ, SIG_IGN);

    // The record's store and MQTT's connection outlive the composition that
    // writes to them and publishes through them.
    const QString recordPath = brovik::record::RecordDatabase::DefaultPath();
    const brovik::record::RecordSettingsRead recordSettings = brovik::record::ReadRecordSettings();
    // Declared before the composition so it is destroyed after it; replies from the store's thread
    // are posted to the clock so they run on the event loop.
    brovik::record::ThreadedRecordStore store(
        recordPath, brovik::server::Composition::RecordSettingsFor(recordSettings.settings),
        [&clock](brovik::Task reply) { clock.post(std::move(reply)); }, clock.wallMs());
    // Publishing over MQTT, when the settings name a broker.
    const brovik::mqtt::MqttSettingsRead mqttSettings = brovik::mqtt::ReadMqttSettings();
    std::unique_ptr<brovik::mqtt::MosquittoClient> mqttClient;
    // Without a broker in the settings there is no client, and the control runs without
    // publishing.
    if (mqttSettings.settings) {
        mqttClient = std::make_unique<brovik::mqtt::MosquittoClient>(
            *mqttSettings.settings, [identity = store.identity()]() { return identity->wait(3000); });
    }

    brovik::TcpServerPort mcuPort(brovik::server::MCUPort);
    brovik::TcpServerPort relPort(brovik::server::RELPort);
    brovik::server::MainWindow window;
    brovik::server::ProcessClientLauncher launcher(QCoreApplication::applicationDirPath());
    brovik::RealProcessEnd processEnd;
    brovik::server::Composition machine(clock, mcuPort, relPort, window, launcher, processEnd,
                                        brovik::server::ServerConfig{testMode});
    brovik::server::ServerMain& server = machine.server();
    // Warnings from reading both settings files are shown once, as tips, before recording starts.
    for (const QString& warning : recordSettings.warnings + mqttSettings.warnings) {
        server.output().AddTipEntry(warning);
    }
    const brovik::record::RunRecorder& recorder = machine.record(&store, recordSettings.settings);
    if (mqttClient) {
        mqttClient->start(machine.publish(*mqttClient, &store, *mqttSettings.settings));
    }
    // serverEnding comes first so the cut-off run is queued before the store is finished. The two
    // waits bound the end to about three seconds at most.
    server.setBeforeEnd([&machine, &store, &mqttClient]() {
        machine.serverEnding();
        if (mqttClient) {
            mqttClient->finish(1000); // bounded: a broker that hangs does not keep the process
        }
        store.finish(2000); // bounded: a hung disk does not keep the process
    });
    QPointer<brovik::record::HistoryWindow> verlauf;
    window.setVerlaufHandler([&]() {
        // The QPointer becomes null once the window closes and deletes itself, so the next request
        // builds a new one on the same file.
        if (!verlauf) {
            verlauf = new brovik::record::HistoryWindow(clock, &recorder, recordPath);
            verlauf->setAttribute(Qt::WA_DeleteOnClose);
        }
        verlauf->show();
        verlauf->raise();
        verlauf->activateWindow();
    });
    if (options.startStep) {
        // Posted to the clock so the click happens after the ready notification returns, not
        // inside it. The step is typed into "Start ab" first, because the start reads it from
        // there.
        server.setOnReady([&clock, &server, &window, step = *options.startStep]() {
            clock.post([&server, &window, step]() {
                window.setInputText(brovik::server::Input::Startab, QString::number(step));
                server.Click(brovik::server::Control::ProgrammStart);
            });
        });
    }

    window.setCloseHandler([&server]() { server.FormClose(); });
    window.setClickHandler([&server](brovik::server::Control control) { server.Click(control); });
    // A termination signal shuts the control down through the same path as the program itself.
    brovik::TerminationSignals termination([&server]() { server.Shutdown(); });

    // FormCreate comes before show so the window first appears with the control already set up.
    server.FormCreate();
    window.show();
    return app.exec();
}

} // namespace brovik::server
