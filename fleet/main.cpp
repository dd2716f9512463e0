// Brovik Fleet: every machine's state, runs and faults from the broker, in
// one record and one window.

#include "fleet/adapters/FleetDatabase.h"
#include "fleet/adapters/FleetFeed.h"
#include "fleet/adapters/FleetSettingsFile.h"
#include "fleet/adapters/MqttSubscriber.h"
#include "fleet/core/Fleet.h"
#include "fleet/core/FleetCsv.h"
#include "fleet/ui/FleetWindow.h"
#include "shared/adapters/TerminationSignals.h"
#include "shared/core/ConsoleMirror.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDate>
#include <QFile>
#include <QLocale>
#include <QMessageBox>
#include <QSaveFile>
#include <cstdio>
#include <cstring>

namespace {

using namespace brovik::fleet;

struct Options {
    FleetSettings settings;
    QStringList exportArgs; // FROM TO FILE.csv
};

[[noreturn]] void Usage(const QString& text) {
    std::fprintf(stderr, "BrovikFleet: %s\n", qPrintable(text));
    std::exit(2);
}

Options ParseOptions(const QApplication& app) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Flotte der Spülmaschinen: Zustand, Läufe und Störungen aller Maschinen "
                       "vom MQTT-Broker"));
    parser.addHelpOption();
    const QCommandLineOption host(QStringLiteral("host"),
                                  QStringLiteral("Der Broker (Voreinstellung 127.0.0.1)."),
                                  QStringLiteral("HOST"));
    const QCommandLineOption port(QStringLiteral("port"),
                                  QStringLiteral("Sein Port (Voreinstellung 1883)."),
                                  QStringLiteral("PORT"));
    const QCommandLineOption db(QStringLiteral("db"),
                                QStringLiteral("Die Aufzeichnung der Flotte als SQLite-Datei "
                                               "(Voreinstellung: fleet.sqlite im Datenordner)."),
                                QStringLiteral("FILE"));
    const QCommandLineOption pg(QStringLiteral("pg"),
                                QStringLiteral("Die Aufzeichnung in PostgreSQL: \"host=… port=… "
                                               "dbname=… user=…\" (Passwort in ~/.pgpass)."),
                                QStringLiteral("CONN"));
    const QCommandLineOption csv(QStringLiteral("export"),
                                 QStringLiteral("Schreibt alle Läufe, begonnen vom Tag FROM bis "
                                                "zum Tag TO (JJJJ-MM-TT), als CSV nach "
                                                "FILE.csv und endet."));
    parser.addOptions({host, port, db, pg, csv});
    parser.addPositionalArgument(QStringLiteral("FROM TO FILE.csv"), QStringLiteral("Mit --export."));
    parser.process(app);

    Options options;
    options.settings = ReadFleetSettings();
    BrokerSettings& broker = options.settings.broker;
    if (parser.isSet(host)) {
        broker.host = parser.value(host);
    }
    if (parser.isSet(port)) {
        bool ok = false;
        broker.port = parser.value(port).toInt(&ok);
        if (!ok || broker.port <= 0 || broker.port > 65535) {
            Usage(QStringLiteral("--port braucht einen Port von 1 bis 65535"));
        }
    }
    if (parser.isSet(db)) {
        options.settings.database.sqliteFile = parser.value(db);
        options.settings.database.pg.clear();
    }
    if (parser.isSet(pg)) {
        options.settings.database.pg = parser.value(pg);
    }
    if (parser.isSet(csv)) {
        options.exportArgs = parser.positionalArguments();
        if (options.exportArgs.size() != 3) {
            Usage(QStringLiteral("--export braucht FROM TO FILE.csv"));
        }
    } else if (!parser.positionalArguments().isEmpty()) {
        Usage(QStringLiteral("unerwartetes Argument %1").arg(parser.positionalArguments().first()));
    }
    return options;
}

// Writes the runs as CSV: 0 written, 2 not.
int ExportRuns(FleetDatabase& db, const QStringList& args) {
    const QDate from = QDate::fromString(args[0], Qt::ISODate);
    const QDate to = QDate::fromString(args[1], Qt::ISODate);
    if (!from.isValid() || !to.isValid() || to < from) {
        std::fprintf(stderr,
                     "BrovikFleet: --export braucht zwei Tage JJJJ-MM-TT, der erste nicht nach "
                     "dem zweiten (\"%s\", \"%s\")\n",
                     qPrintable(args[0]), qPrintable(args[1]));
        return 2;
    }
    const std::vector<QJsonObject> runs = db.runsStartedBetween(
        from.startOfDay().toMSecsSinceEpoch(), to.addDays(1).startOfDay().toMSecsSinceEpoch());
    if (db.failure()) {
        std::fprintf(stderr, "BrovikFleet: %s\n", qPrintable(*db.failure()));
        return 2;
    }
    QSaveFile file(args[2]);
    if (!file.open(QIODevice::WriteOnly) || file.write(RunsCsv(runs)) < 0 || !file.commit()) {
        std::fprintf(stderr, "BrovikFleet: CSV lässt sich nicht schreiben: %s\n",
                     qPrintable(file.errorString()));
        return 2;
    }
    std::printf("CSV geschrieben: %s (Läufe: %d)\n", qPrintable(args[2]),
                static_cast<int>(runs.size()));
    return 0;
}

// The export needs no screen.
void NoScreenForExport(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--export") == 0 &&
            qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    brovik::SetConsoleSource("brovik.fleet");
    NoScreenForExport(argc, argv);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Brovik Fleet"));
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const Options options = ParseOptions(app);
    for (const QString& warning : options.settings.warnings) {
        brovik::MirrorToConsole("log", warning);
    }

    FleetDatabase db(options.settings.database);
    if (!options.exportArgs.isEmpty()) {
        if (db.failure()) {
            std::fprintf(stderr, "BrovikFleet: %s\n", qPrintable(*db.failure()));
            return 2;
        }
        return ExportRuns(db, options.exportArgs);
    }
    if (db.failure()) {
        brovik::MirrorToConsole("error", *db.failure());
        QMessageBox::critical(nullptr, QStringLiteral("Brovik Flotte"),
                              QStringLiteral("Die Aufzeichnung der Flotte lässt sich nicht "
                                             "öffnen:\n%1")
                                  .arg(*db.failure()));
        return 1;
    }

    Fleet fleet(db, [](const QString& line) { brovik::MirrorToConsole("log", line); });
    FleetWindow window(fleet, db.describe());
    fleet.setChanged([&window](int index) { window.machineChanged(index); });

    MqttSubscriber subscriber(options.settings.broker);
    FleetFeed feed(subscriber, fleet, db);
    QObject::connect(&subscriber, &MqttSubscriber::connectionChanged, &window,
                     [&window](bool connected, const QString& text) {
                         brovik::MirrorToConsole("status", text);
                         window.setBrokerText(text, connected);
                     });
    QObject::connect(&feed, &FleetFeed::storeFailed, &window, [&window](const QString& why) {
        const QString text = QStringLiteral("Aufzeichnung der Flotte ausgefallen: %1 – Empfang "
                                            "angehalten; der Broker hält Läufe und Fehler bis "
                                            "zum nächsten Start")
                                 .arg(why);
        brovik::MirrorToConsole("error", text);
        window.setBrokerText(text, false);
    });
    brovik::MirrorToConsole("status", QStringLiteral("Aufzeichnung: %1").arg(db.describe()));
    QString error;
    if (!subscriber.start(&error)) {
        brovik::MirrorToConsole("error", error);
        window.setBrokerText(error, false);
    } else {
        window.setBrokerText(QStringLiteral("Broker %1: verbinde …").arg(subscriber.where()), false);
    }
    brovik::TerminationSignals termination([&app]() { app.quit(); });
    window.show();
    const int status = app.exec();
    subscriber.stop();
    feed.drain(); // what came before the end is kept
    return status;
}
