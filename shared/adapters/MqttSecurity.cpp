/*
 * Three checks that return the operator's message or nullopt. None of them touches the network or
 * resolves a name.
 */
#include "shared/adapters/MqttSecurity.h"

#include <QFileInfo>
#include <QHostAddress>

namespace brovik {

// Rejects the file if any group or other read or write bit is set: 0640 fails, while 0600 and 0400
// pass. The existence and kind checks come first so that each case gets its own message.
std::optional<QString> PasswordFileProblem(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists()) {
        return QStringLiteral("Passwortdatei %1 fehlt").arg(path);
    }
    if (!info.isFile()) {
        return QStringLiteral("Passwortdatei %1 ist keine Datei").arg(path);
    }
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther |
                                      QFile::WriteOther;
    if (info.permissions() & others) {
        return QStringLiteral("Passwortdatei %1 ist für andere lesbar oder schreibbar, sie wird "
                              "nicht benutzt (chmod 600 %1)")
            .arg(path);
    }
    return std::nullopt;
}

// Matches "localhost" in any case. Anything else must parse as a literal address; a name that does
// not parse gives a null address and counts as not local.
bool IsLoopbackHost(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) {
        return true;
    }
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// A problem exists only when there is a password, TLS is off and the host is not loopback.
std::optional<QString> PasswordInClearProblem(const QString& host, bool tls, bool hasPassword) {
    if (!hasPassword || tls || IsLoopbackHost(host)) {
        return std::nullopt;
    }
    return QStringLiteral("ein Passwort geht nur über TLS (ca_file) oder an einen Broker auf "
                          "diesem Rechner, nicht im Klartext an %1")
        .arg(host);
}

} // namespace brovik
