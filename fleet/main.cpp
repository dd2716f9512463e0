// Brovik Fleet: every machine's state, runs and faults from the broker, in
// one record and one window.

#include "fleet/adapters/FleetDatabase.h"
#include "fleet/adapters/FleetFeed.h"
#include "fleet/adapters/FleetSettingsFile.h"
#include "fleet/adapters/MqttSubscriber.h"
#include "fleet/adapters/RecordFile.h"
#include "fleet/core/Fleet.h"
#include "fleet/core/FleetCsv.h"
#include "fleet/core/FleetWitness.h"
#include "fleet/ui/FleetWindow.h"
#include "shared/adapters/QtClock.h"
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

// main picks the mode by which list is non-empty. exportArgs is filled only with --export (exactly
// three positionals), witnessArgs only with --witness (exactly two), and neither in window mode.
struct Options {
    FleetSettings settings;
    QStringList exportArgs; // FROM TO FILE.csv
    CsvForm csvForm = CsvForm::Plain;
    QStringList witnessArgs; // MACHINE FILE
};

// Exits with status 2, the same code the export and the witness give for unreadable input. Because
// it never returns, callers need no else branch after it.
[[noreturn]] void Usage(const QString& text) {
    std::fprintf(stderr, "BrovikFleet: %s\n", qPrintable(text));
    std::exit(2);
}

// Settings come from the settings file first, and each flag given overrides its value.
// parser.process itself handles --help and unknown options before anything below runs.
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
    const QCommandLineOption csvDe(QStringLiteral("csv-de"),
                                   QStringLiteral("Mit --export: CSV für eine deutsche "
                                                  "Tabellenkalkulation (\";\" als Trenner, "
                                                  "Dezimalkomma)."));
    const QCommandLineOption witness(
        QStringLiteral("witness"),
        QStringLiteral("Hält die Aufzeichnungsdatei FILE der Maschine MACHINE gegen die Siegel, "
                       "die die Flotte von ihr erhielt, und endet: 0 stimmt, 1 gebrochen (der "
                       "erste Lauf genannt), 2 nicht lesbar oder unbekannt."));
    parser.addOptions({host, port, db, pg, csv, csvDe, witness});
    // The positional names only document the help text. The parser accepts any number of
    // positionals, so the counts are checked below for each mode.
    parser.addPositionalArgument(QStringLiteral("FROM TO FILE.csv"), QStringLiteral("Mit --export."));
    parser.addPositionalArgument(QStringLiteral("MACHINE FILE"), QStringLiteral("Mit --witness."));
    parser.process(app);

    Options options;
    options.settings = ReadFleetSettings();
    BrokerSettings& broker = options.settings.broker;
    if (parser.isSet(host)) {
        broker.host = parser.value(host);
    }
    if (parser.isSet(port)) {
        bool ok = false;
        // A non-number such as "abc" leaves ok false, and a number like 70000 parses but is out of
        // range. Both end in Usage with status 2.
        broker.port = parser.value(port).toInt(&ok);
        if (!ok || broker.port <= 0 || broker.port > 65535) {
            Usage(QStringLiteral("--port braucht einen Port von 1 bis 65535"));
        }
    }
    if (parser.isSet(db)) {
        // --db selects the SQLite file and clears any PostgreSQL connection from the settings
        // file. --pg is applied afterwards, so when both flags are given the pg string is set
        // again.
        options.settings.database.sqliteFile = parser.value(db);
        options.settings.database.pg.clear();
    }
    if (parser.isSet(pg)) {
        options.settings.database.pg = parser.value(pg);
    }
    // The two modes share one positional list, so combining them is refused before that list is
    // read.
    if (parser.isSet(csv) && parser.isSet(witness)) {
        Usage(QStringLiteral("--export und --witness gehen nicht zusammen"));
    }
    if (parser.isSet(csvDe) && !parser.isSet(csv)) {
        Usage(QStringLiteral("--csv-de gilt nur mit --export"));
    }
    if (parser.isSet(csv)) {
        options.exportArgs = parser.positionalArguments();
        if (options.exportArgs.size() != 3) {
            Usage(QStringLiteral("--export braucht FROM TO FILE.csv"));
        }
        options.csvForm = parser.isSet(csvDe) ? CsvForm::German : CsvForm::Plain;
    } else if (parser.isSet(witness)) {
        options.witnessArgs = parser.positionalArguments();
        if (options.witnessArgs.size() != 2) {
            Usage(QStringLiteral("--witness braucht MACHINE FILE"));
        }
    } else if (!parser.positionalArguments().isEmpty()) {
        Usage(QStringLiteral("unerwartetes Argument %1").arg(parser.positionalArguments().first()));
    }
    return options;
}

// Writes the runs as CSV: 0 written, 2 not.
int ExportRuns(FleetDatabase& db, const QStringList& args, CsvForm form) {
    // Both days must be valid ISO dates and FROM must not come after TO. FROM equal to TO exports
    // a single day.
    const QDate from = QDate::fromString(args[0], Qt::ISODate);
    const QDate to = QDate::fromString(args[1], Qt::ISODate);
    if (!from.isValid() || !to.isValid() || to < from) {
        std::fprintf(stderr,
                     "BrovikFleet: --export braucht zwei Tage JJJJ-MM-TT, der erste nicht nach "
                     "dem zweiten (\"%s\", \"%s\")\n",
                     qPrintable(args[0]), qPrintable(args[1]));
        return 2;
    }
    // The range is half-open in local time, from the start of FROM to the start of the day after
    // TO, so the whole of day TO is included.
    const std::vector<QJsonObject> runs = db.runsStartedBetween(
        from.startOfDay().toMSecsSinceEpoch(), to.addDays(1).startOfDay().toMSecsSinceEpoch());
    // The query's failure is read from the database afterwards, and a failure ends with 2 before
    // any file is touched.
    if (db.failure()) {
        std::fprintf(stderr, "BrovikFleet: %s\n", qPrintable(*db.failure()));
        return 2;
    }
    QSaveFile file(args[2]);
    // QSaveFile writes to a temporary and replaces FILE.csv only on commit, so a failed open,
    // write or commit leaves any existing file as it was. The chain stops at the first failure,
    // and errorString reports that one.
    if (!file.open(QIODevice::WriteOnly) || file.write(RunsCsv(runs, form)) < 0 || !file.commit()) {
        std::fprintf(stderr, "BrovikFleet: CSV lässt sich nicht schreiben: %s\n",
                     qPrintable(file.errorString()));
        return 2;
    }
    std::printf("CSV geschrieben: %s (Läufe: %d)\n", qPrintable(args[2]),
                static_cast<int>(runs.size()));
    return 0;
}

// Holds a machine's record file against what the fleet received: 0 holds,
// 1 broken, 2 unreadable or unknown.
int WitnessRecord(FleetDatabase& db, const QStringList& args) {
    const QString& machine = args[0];
    RecordFile file;
    QString error;
    // The record file is read first, because its recordId selects which of the machine's held runs
    // are fetched.
    if (!ReadRecordFile(args[1], &file, &error)) {
        std::fprintf(stderr, "BrovikFleet: Zeuge: %s\n", qPrintable(error));
        return 2;
    }
    const std::vector<HeldRun> held = db.heldRuns(machine, file.recordId);
    if (db.failure()) {
        std::fprintf(stderr, "BrovikFleet: %s\n", qPrintable(*db.failure()));
        return 2;
    }
    // With no held runs there is nothing to witness, so this counts as unknown (2) rather than as
    // a record that holds.
    if (held.empty()) {
        std::fprintf(stderr,
                     "BrovikFleet: Zeuge: die Flotte hat keine Läufe der Maschine %s aus der "
                     "Aufzeichnung %s\n",
                     qPrintable(machine), qPrintable(file.recordId));
        return 2;
    }
    std::vector<WitnessedRun> runs;
    runs.reserve(held.size());
    for (const HeldRun& run : held) {
        // Each held run keeps its id and seal. An empty checkpoint object means none was received
        // with it, so the checkpoint stays nullopt.
        WitnessedRun witnessed{run.runId, run.seal, std::nullopt};
        if (!run.checkpoint.isEmpty()) {
            RunCheckpoint point;
            // A missing key reads as an empty string or as 0 here.
            point.seal = run.checkpoint.value(QLatin1String("seal")).toString();
            point.prevSeal = run.checkpoint.value(QLatin1String("prev_seal")).toString();
            point.removed = run.checkpoint.value(QLatin1String("removed")).toInteger();
            point.throughRun = run.checkpoint.value(QLatin1String("through_run")).toInteger();
            point.throughSeal = run.checkpoint.value(QLatin1String("through_seal")).toString();
            witnessed.checkpoint = point;
        }
        runs.push_back(std::move(witnessed));
    }
    // Only a broken verdict names firstRun. The verdict's text is printed in both cases.
    const WitnessVerdict verdict = Witness(file, runs);
    if (verdict.holds) {
        std::printf("Zeuge: die Aufzeichnung %s der Maschine %s stimmt mit der Flotte überein "
                    "(%s)\n",
                    qPrintable(file.recordId), qPrintable(machine), qPrintable(verdict.text));
        return 0;
    }
    std::printf("Zeuge: die Aufzeichnung %s der Maschine %s ist gebrochen bei Lauf %lld: %s\n",
                qPrintable(file.recordId), qPrintable(machine),
                static_cast<long long>(verdict.firstRun), qPrintable(verdict.text));
    return 1;
}

// The export and the witness need no screen.
void NoScreenForExport(int argc, char** argv) {
    // This scans the raw argv, because it must run before QApplication exists: the platform plugin
    // is chosen when the application is constructed. Only exact "--export" or "--witness"
    // arguments count, and a QT_QPA_PLATFORM the user already set is left alone.
    for (int i = 1; i < argc; ++i) {
        if ((std::strcmp(argv[i], "--export") == 0 || std::strcmp(argv[i], "--witness") == 0) &&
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
    // The default locale makes QLocale() in the table model format numbers with a decimal comma
    // and German dates.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const Options options = ParseOptions(app);
    for (const QString& warning : options.settings.warnings) {
        brovik::MirrorToConsole("log", warning);
    }

    FleetDatabase db(options.settings.database);
    // In the headless modes a database that cannot be opened ends with 2, before any window or
    // broker connection is created.
    if (!options.exportArgs.isEmpty() || !options.witnessArgs.isEmpty()) {
        if (db.failure()) {
            std::fprintf(stderr, "BrovikFleet: %s\n", qPrintable(*db.failure()));
            return 2;
        }
        return options.exportArgs.isEmpty() ? WitnessRecord(db, options.witnessArgs)
                                            : ExportRuns(db, options.exportArgs, options.csvForm);
    }
    // In window mode the same failure is logged, shown in a dialog and ends with 1.
    if (db.failure()) {
        brovik::MirrorToConsole("error", *db.failure());
        QMessageBox::critical(nullptr, QStringLiteral("Brovik Flotte"),
                              QStringLiteral("Die Aufzeichnung der Flotte lässt sich nicht "
                                             "öffnen:\n%1")
                                  .arg(*db.failure()));
        return 1;
    }

    // From here on, an end asked for by the system is the orderly one: what
    // the broker handed over is written first, also when the signal comes
    // before the window is up (the call then waits for the event loop).
    brovik::TerminationSignals termination([&app]() { app.quit(); });
    Fleet fleet(db, [](const QString& line) { brovik::MirrorToConsole("log", line); });
    brovik::QtClock clock;
    FleetWindow window(fleet, db.describe(), clock);
    // The fleet's change callback is set only after the window exists, because it calls into the
    // window.
    fleet.setChanged([&window](int index) { window.machineChanged(index); });

    MqttSubscriber subscriber(options.settings.broker);
    FleetFeed feed(subscriber, fleet, db, clock);
    QObject::connect(&subscriber, &MqttSubscriber::connectionChanged, &window,
                     [&window](bool connected, const QString& text) {
                         brovik::MirrorToConsole("status", text);
                         window.setBrokerText(text, connected);
                     });
    // While the store fails, the broker text turns red and names the retry interval in whole
    // seconds.
    QObject::connect(&feed, &FleetFeed::storeFailed, &window, [&window](const QString& why) {
        const QString text = QStringLiteral("Aufzeichnung der Flotte ausgefallen: %1 – Empfang "
                                            "angehalten, neuer Versuch alle %2 s; der Broker "
                                            "hält Läufe und Fehler bis dahin")
                                 .arg(why)
                                 .arg(FleetFeed::RetryMs / 1000);
        brovik::MirrorToConsole("error", text);
        window.setBrokerText(text, false);
    });
    QObject::connect(&feed, &FleetFeed::storeRecovered, &window, [&window, &db]() {
        const QString text = QStringLiteral("Aufzeichnung der Flotte geht wieder (%1) – Empfang "
                                            "läuft wieder")
                                 .arg(db.describe());
        brovik::MirrorToConsole("status", text);
        window.setBrokerText(text, false);
    });
    brovik::MirrorToConsole("status", QStringLiteral("Aufzeichnung: %1").arg(db.describe()));
    QString error;
    // A subscriber that does not start is logged and shown in the status bar, and the window opens
    // anyway.
    if (!subscriber.start(&error)) {
        brovik::MirrorToConsole("error", error);
        window.setBrokerText(error, false);
    } else {
        window.setBrokerText(QStringLiteral("Broker %1: verbinde …").arg(subscriber.where()), false);
    }
    window.show();
    // The event loop runs until the application quits, either from the window or from a
    // termination signal.
    const int status = app.exec();
    // Everything taken from the broker is written before the end.
    const std::size_t lost = feed.finish();
    if (lost > 0) {
        brovik::MirrorToConsole("error", QStringLiteral("%1 Nachrichten nicht gespeichert: die "
                                                        "Aufzeichnung der Flotte geht nicht; "
                                                        "Läufe senden die Maschinen erneut")
                                             .arg(lost));
        // Lost messages turn a clean exit into 1, and a nonzero status from the event loop is kept
        // as it is.
        return status == 0 ? 1 : status;
    }
    return status;
}
