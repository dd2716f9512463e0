/*
 * Builds a libmosquitto client from a ClientSetup, one step at a time, and stops at the first step
 * that fails, reporting that step and a reason. The password helpers run in a fixed order: the
 * file's permissions are checked before it is opened, then the rule on sending a password in the
 * clear is applied before any client exists. ConnectProblem and ConnackProblem turn libmosquitto's
 * result codes and the broker's CONNACK code into an MqttProblem kind and a readable reason.
 */
#include "mqtt/adapters/MqttConnectionSetup.h"

#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <cerrno>
#include <cstring>
#include <mosquitto.h>

namespace brovik::mqtt {

namespace {

// SSL_VERIFY_PEER, without OpenSSL's headers.
constexpr int VerifyPeer = 1;

// Once per process, whichever thread comes first (a static's start is
// thread-safe). Never cleaned up: a client's thread may outlive main.
int StartLibrary() {
    // The result is kept in a static, so a failed init is never retried: each later call gets the
    // same failing code back.
    static const int rc = mosquitto_lib_init();
    return rc;
}

QString Why(int rc) { return QString::fromUtf8(mosquitto_strerror(rc)); }

} // namespace

// The checks run in order (exists, regular file, no group or other read or write bit) and the
// first failure is reported; mode 640 is refused for its group read bit, 600 passes, and execute
// bits are not looked at.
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

std::optional<QString> ReadPasswordFile(const QString& path, QString* why) {
    if (const std::optional<QString> problem = PasswordFileProblem(path)) {
        *why = *problem;
        return std::nullopt;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *why = QStringLiteral("Passwortdatei %1 nicht lesbar: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    // The first line, without its line end.
    QByteArray line = file.readLine(4096);
    // Any mix of trailing line ends is stripped, so "secret\r\n" becomes "secret".
    while (line.endsWith('\n') || line.endsWith('\r')) {
        line.chop(1);
    }
    return QString::fromUtf8(line);
}

bool IsLoopbackHost(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) {
        return true;
    }
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

std::optional<QString> PasswordInClearProblem(const QString& host, bool tls, bool hasPassword) {
    if (!hasPassword || tls || IsLoopbackHost(host)) {
        return std::nullopt;
    }
    return QStringLiteral("ein Passwort geht nur über TLS (ca_file) oder an einen Broker auf "
                          "diesem Rechner, nicht im Klartext an %1")
        .arg(host);
}

mosquitto* NewMqttClient(const ClientSetup& s, void* userdata, SetupFailure& failure) {
    if (const int rc = StartLibrary(); rc != MOSQ_ERR_SUCCESS) {
        failure = {SetupStep::Library, Why(rc)};
        return nullptr;
    }
    // An inline password wins; the file is read only when none was given.
    QString password = s.password;
    if (password.isEmpty() && !s.passwordFile.isEmpty()) {
        // A password named without a user would be dropped without a word:
        // no login where one was asked for.
        if (s.user.isEmpty()) {
            failure = {SetupStep::Password, QStringLiteral("ein Passwort braucht user")};
            return nullptr;
        }
        QString why;
        const std::optional<QString> read = ReadPasswordFile(s.passwordFile, &why);
        if (!read) {
            failure = {SetupStep::Password, why};
            return nullptr;
        }
        password = *read;
    }
    // A CA file alone turns TLS on; the client certificate and key are optional.
    const bool tls = !s.caFile.isEmpty();
    const bool login = !s.user.isEmpty();
    // A password counts only together with a user, because without login it is never handed to the
    // client.
    if (const std::optional<QString> clear =
            PasswordInClearProblem(s.host, tls, login && !password.isEmpty())) {
        failure = {SetupStep::InClear, *clear};
        return nullptr;
    }
    const QByteArray id = s.clientId.toUtf8();
    mosquitto* mosq = mosquitto_new(id.constData(), s.cleanSession, userdata);
    if (!mosq) {
        failure = {SetupStep::Client, QString::fromLocal8Bit(std::strerror(errno))};
        return nullptr;
    }
    // On failure the client is destroyed before returning true, so each caller only returns
    // nullptr and leaves nothing to free.
    const auto failed = [&](int rc, SetupStep step) {
        if (rc == MOSQ_ERR_SUCCESS) {
            return false;
        }
        failure = {step, Why(rc)};
        mosquitto_destroy(mosq);
        return true;
    };
    if (failed(mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311),
               SetupStep::Protocol)) {
        return nullptr;
    }
    if (login) {
        const QByteArray user = s.user.toUtf8();
        const QByteArray pass = password.toUtf8();
        // An empty password passes nullptr, so only the user name is sent.
        if (failed(mosquitto_username_pw_set(mosq, user.constData(),
                                             password.isEmpty() ? nullptr : pass.constData()),
                   SetupStep::Login)) {
            return nullptr;
        }
    }
    if (tls) {
        // The byte arrays must live through the calls, since constData points into them; the ||
        // chain stops at the first failing step, so later TLS options are not set once one fails.
        const QByteArray ca = s.caFile.toLocal8Bit();
        const QByteArray cert = s.certFile.toLocal8Bit();
        const QByteArray key = s.keyFile.toLocal8Bit();
        // The broker's certificate is always checked, and its name with it.
        // A file that cannot be read now (gone since the start) means no
        // client, never one without TLS.
        if (failed(mosquitto_tls_set(mosq, ca.constData(), nullptr,
                                     s.certFile.isEmpty() ? nullptr : cert.constData(),
                                     s.keyFile.isEmpty() ? nullptr : key.constData(), nullptr),
                   SetupStep::Tls) ||
            failed(mosquitto_tls_opts_set(mosq, VerifyPeer, nullptr, nullptr),
                   SetupStep::TlsVerify) ||
            failed(mosquitto_tls_insecure_set(mosq, false), SetupStep::TlsName)) {
            return nullptr;
        }
    }
    return mosq;
}

// For TLS errors the caller's error line is preferred when it has one; MOSQ_ERR_ERRNO is explained
// from the errno the caller saved, not the current one.
MqttProblem ConnectProblem(int rc, int savedErrno, const QString& tlsError) {
    switch (rc) {
    case MOSQ_ERR_TLS:
    case MOSQ_ERR_TLS_HANDSHAKE:
        return {MqttProblem::Kind::Certificate, tlsError.isEmpty() ? Why(rc) : tlsError};
    case MOSQ_ERR_ERRNO:
        return {MqttProblem::Kind::Unreachable, QString::fromLocal8Bit(std::strerror(savedErrno))};
    case MOSQ_ERR_EAI:
        return {MqttProblem::Kind::Unreachable, QStringLiteral("Name nicht auflösbar")};
    default:
        return {MqttProblem::Kind::Unreachable, Why(rc)};
    }
}

// Every code other than 4 and 5 becomes Refused, with libmosquitto's text for it.
MqttProblem ConnackProblem(int connack) {
    // MQTT 3.1.1: 4 bad user name or password, 5 not authorised.
    return {connack == 4 || connack == 5 ? MqttProblem::Kind::Login : MqttProblem::Kind::Refused,
            QString::fromUtf8(mosquitto_connack_string(connack))};
}

} // namespace brovik::mqtt
