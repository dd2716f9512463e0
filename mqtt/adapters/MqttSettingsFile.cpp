/*
 * Reads the MQTT group of an INI file into MqttSettings, checking each key and adding a warning
 * for each bad one. An empty host means MQTT is off and gives no warning. A refusal does not stop
 * the reading: every key is still checked, so all problems are reported at once, and settings are
 * set only when nothing was refused. The password comes only from password_file, under the same
 * file and clear-text rules that NewMqttClient applies.
 */
#include "mqtt/adapters/MqttSettingsFile.h"

#include "mqtt/adapters/MqttConnectionSetup.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QSysInfo>
#include <memory>

namespace brovik::mqtt {

// Each character outside ASCII letters, digits, - and _ becomes _, so "büro pc" gives "b_ro_pc";
// an empty name gives "brovik", and the result is cut to 64 so it fits the machine_id pattern.
QString SanitizedMachineId(const QString& name) {
    QString id;
    for (const QChar c : name) {
        const bool fit = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                         (c >= u'0' && c <= u'9') || c == u'-' || c == u'_';
        id += fit ? c : u'_';
    }
    return id.isEmpty() ? QStringLiteral("brovik") : id.left(64);
}

MqttSettingsRead ReadMqttSettings(const QString& file, const QString& hostName) {
    // With no file named, the user-scope INI file for "brovik" is used.
    const auto ini =
        file.isEmpty() ? std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                                     QStringLiteral("brovik"),
                                                     QStringLiteral("brovik"))
                       : std::make_unique<QSettings>(file, QSettings::IniFormat);
    MqttSettingsRead read;
    const auto text = [&](const char* key) {
        return ini->value(QStringLiteral("MQTT/%1").arg(QLatin1String(key))).toString().trimmed();
    };
    MqttSettings s;
    s.host = text("host");
    if (s.host.isEmpty()) {
        return read; // off, as it comes
    }
    bool usable = true;
    // refuse only records a warning and clears usable; reading goes on.
    const auto refuse = [&](const char* key, const QString& why) {
        read.warnings << QStringLiteral("MQTT aus: Einstellung MQTT/%1 in %2: %3")
                             .arg(QLatin1String(key), ini->fileName(), why);
        usable = false;
    };
    // An empty value silently takes the fallback; a bad one warns and also takes it, so "70000"
    // for port is refused with the range 1 to 65535.
    const auto number = [&](const char* key, int low, int high, int fallback) {
        const QString value = text(key);
        if (value.isEmpty()) {
            return fallback;
        }
        bool ok = false;
        const int n = value.toInt(&ok);
        if (!ok || n < low || n > high) {
            refuse(key, QStringLiteral("\"%1\" ist keine ganze Zahl von %2 bis %3")
                            .arg(value)
                            .arg(low)
                            .arg(high));
            return fallback;
        }
        return n;
    };
    s.port = number("port", 1, 65535, s.port);
    // libmosquitto takes no keep-alive below 5 s.
    s.keepaliveS = number("keepalive_s", 5, 65535, s.keepaliveS);
    s.resendS = number("fleet_resend_s", 1, 3600, s.resendS);

    // Only a configured machine_id is held to the pattern; one derived from the host name is
    // sanitized instead and never refused.
    s.machineId = text("machine_id");
    if (s.machineId.isEmpty()) {
        s.machineId = SanitizedMachineId(hostName.isEmpty() ? QSysInfo::machineHostName()
                                                            : hostName);
    } else if (!QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]{1,64}$"))
                    .match(s.machineId)
                    .hasMatch()) {
        refuse("machine_id", QStringLiteral("\"%1\" darf nur Buchstaben, Ziffern, - und _ "
                                            "enthalten (höchstens 64)")
                                 .arg(s.machineId));
    }

    // Only readability right now is checked; an empty path is allowed and returned as it is.
    const auto readable = [&](const char* key) {
        const QString path = text(key);
        if (!path.isEmpty() && !QFileInfo(path).isReadable()) {
            refuse(key, QStringLiteral("Datei %1 ist nicht lesbar").arg(path));
        }
        return path;
    };
    s.caFile = readable("ca_file");
    s.certFile = readable("cert_file");
    s.keyFile = readable("key_file");
    // cert_file and key_file come together or not at all; the missing one is named.
    if (s.certFile.isEmpty() != s.keyFile.isEmpty()) {
        refuse(s.certFile.isEmpty() ? "cert_file" : "key_file",
               QStringLiteral("cert_file und key_file gehören zusammen"));
    }
    if (!s.certFile.isEmpty() && s.caFile.isEmpty()) {
        refuse("ca_file", QStringLiteral("TLS mit Client-Zertifikat braucht ca_file"));
    }

    s.user = text("user");
    // The key is refused even with an empty value, since contains sees only that it is present.
    if (ini->contains(QStringLiteral("MQTT/password"))) {
        refuse("password", QStringLiteral("das Passwort gehört nicht in die Einstellungen, "
                                          "sondern in die Datei password_file"));
    }
    const QString passwordFile = readable("password_file");
    if (!passwordFile.isEmpty()) {
        if (s.user.isEmpty()) {
            refuse("password_file", QStringLiteral("ein Passwort braucht user"));
        }
        if (const std::optional<QString> problem = PasswordFileProblem(passwordFile)) {
            refuse("password_file", *problem);
        }
        // Why it cannot be read was said above.
        QString unused;
        // The password is read even when a rule above refused the file, so the clear-text check
        // below still sees it.
        if (const std::optional<QString> password = ReadPasswordFile(passwordFile, &unused)) {
            s.password = *password;
        }
    }
    // TLS here means ca_file is set, as in NewMqttClient.
    if (const std::optional<QString> clear = PasswordInClearProblem(
            s.host, !s.caFile.isEmpty(), !s.password.isEmpty() && !s.user.isEmpty())) {
        refuse("password_file", *clear);
    }
    // Lowercased first, so "JA" or "True" are accepted; an empty value keeps the default.
    const QString fleet = text("fleet").toLower();
    if (fleet == QLatin1String("true") || fleet == QLatin1String("ja") ||
        fleet == QLatin1String("1")) {
        s.fleet = true;
    } else if (!fleet.isEmpty() && fleet != QLatin1String("false") &&
               fleet != QLatin1String("nein") && fleet != QLatin1String("0")) {
        refuse("fleet", QStringLiteral("\"%1\" ist weder true noch false").arg(fleet));
    }
    if (usable) {
        read.settings = s;
    }
    return read;
}

} // namespace brovik::mqtt
