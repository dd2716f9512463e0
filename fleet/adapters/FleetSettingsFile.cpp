/*
 * Reads the Fleet group of an INI settings file into FleetSettings, covering the broker connection
 * and the database target. Every value is trimmed. Host and port fall back to the FleetSettings
 * defaults, and the other keys fall back to empty. A bad port and any password key add a German
 * warning instead of stopping the read.
 */
#include "fleet/adapters/FleetSettingsFile.h"

#include <QSettings>
#include <memory>

namespace brovik::fleet {

FleetSettings ReadFleetSettings(const QString& file) {
    // An empty path selects the per-user INI settings under organization and application "brovik".
    const auto settings =
        file.isEmpty() ? std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                                     QStringLiteral("brovik"),
                                                     QStringLiteral("brovik"))
                       : std::make_unique<QSettings>(file, QSettings::IniFormat);
    FleetSettings read;
    settings->beginGroup(QStringLiteral("Fleet"));
    const auto text = [&](const char* key, const QString& fallback) {
        return settings->value(QLatin1String(key), fallback).toString().trimmed();
    };
    read.broker.host = text("host", read.broker.host);
    if (settings->contains(QStringLiteral("port"))) {
        bool ok = false;
        // "8883" is taken. "0", "70000" or "abc" keeps the default and adds a warning naming the
        // file, the text and the port kept.
        const int port = text("port", {}).toInt(&ok);
        if (ok && port > 0 && port <= 65535) {
            read.broker.port = port;
        } else {
            read.warnings << QStringLiteral("Einstellung Fleet/port in %1: \"%2\" ist kein Port, "
                                            "es gilt %3")
                                 .arg(settings->fileName(), text("port", {}))
                                 .arg(read.broker.port);
        }
    }
    read.broker.caFile = text("ca_file", {});
    read.broker.user = text("user", {});
    read.broker.passwordFile = text("password_file", {});
    read.broker.clientId = text("client_id", {});
    // Only the key's presence is checked; its value is never read.
    if (settings->contains(QStringLiteral("password"))) {
        read.warnings << QStringLiteral("Einstellung Fleet/password in %1 wird nicht gelesen: "
                                        "das Passwort gehört in die Datei von password_file")
                             .arg(settings->fileName());
    }
    read.database.sqliteFile = text("db", {});
    read.database.pg = text("pg", {});
    settings->endGroup();
    return read;
}

} // namespace brovik::fleet
