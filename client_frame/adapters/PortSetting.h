#pragma once

// Which serial port a hardware client uses: "--port PATH" on its command
// line, else "port" in its group of the settings file
// (<config>/brovik/brovik.ini, [Quint] or [Tarvo]), else its default.

#include <QString>
#include <QStringList>

namespace brovik::client {

struct PortSetting {
    QString port;
    QString origin; // where it came from, for the console line
    // A bad command line: what to tell the user; the program ends.
    QString error;
    // "--help": the usage text to print; the program ends.
    QString help;
};

// arguments: the program's command line (QCoreApplication::arguments()).
// group: "Quint" or "Tarvo".
PortSetting ReadPortSetting(const QStringList& arguments, const QString& group,
                            const QString& defaultPort);

// The settings file both hardware clients read.
QString PortSettingsFile();

} // namespace brovik::client
