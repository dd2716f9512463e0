/*
 * Works out a hardware client's serial port in order of precedence: "--port" on the command line,
 * then the "port" key in the client's group of a user-scope INI settings file, then the default.
 * Help text and command-line errors come back in the result instead of ending the program, so the
 * caller decides what to print and how to exit. Settings builds the same file description for the
 * help text, the lookup and the origin shown in the console line.
 */
#include "client_frame/adapters/PortSetting.h"

#include <QCommandLineParser>
#include <QSettings>

namespace brovik::client {

namespace {

// Each call opens a new QSettings object on the same user-scope INI file, so the help text and the
// lookup always name the same file.
QSettings Settings() {
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("brovik"),
                     QStringLiteral("brovik"));
}

} // namespace

QString PortSettingsFile() { return Settings().fileName(); }

PortSetting ReadPortSetting(const QStringList& arguments, const QString& group,
                            const QString& defaultPort) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("%1: serieller Port aus --port, sonst port= in [%1] von %2, sonst %3")
            .arg(group, PortSettingsFile(), defaultPort));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Zeigt diese Hilfe."));
    const QCommandLineOption port(
        QStringLiteral("port"),
        QStringLiteral("Serieller Port des Geräts (Voreinstellung %1).").arg(defaultPort),
        QStringLiteral("PFAD"));
    parser.addOption(help);
    parser.addOption(port);

    PortSetting setting;
    // parse rather than process, so an unknown option or a missing value comes back as error text
    // instead of the parser exiting the program.
    if (!parser.parse(arguments)) {
        setting.error = parser.errorText();
        return setting;
    }
    // Checked after parse errors but before stray arguments, so "--help extra" still returns the
    // help text.
    if (parser.isSet(help)) {
        setting.help = parser.helpText();
        return setting;
    }
    if (!parser.positionalArguments().isEmpty()) {
        setting.error = QStringLiteral("Unerwartetes Argument: %1")
                            .arg(parser.positionalArguments().constFirst());
        return setting;
    }
    // For example, "--port /dev/ttyUSB1" gives origin "--port". Otherwise the key "<group>/port"
    // is read, such as "Quint/port".
    if (parser.isSet(port)) {
        setting.port = parser.value(port);
        setting.origin = QStringLiteral("--port");
    } else {
        QSettings settings = Settings();
        const QString key = group + QStringLiteral("/port");
        const QString fromFile = settings.value(key).toString();
        // An empty value in the file counts as absent and falls through to the default.
        if (!fromFile.isEmpty()) {
            setting.port = fromFile;
            setting.origin = settings.fileName();
        } else {
            setting.port = defaultPort;
            setting.origin = QStringLiteral("Voreinstellung");
        }
    }
    // Reached when "--port" was given an empty value, or when the chosen value is otherwise empty.
    // port and origin stay filled alongside the error.
    if (setting.port.isEmpty()) {
        setting.error = QStringLiteral("--port braucht einen Pfad");
    }
    return setting;
}

} // namespace brovik::client
