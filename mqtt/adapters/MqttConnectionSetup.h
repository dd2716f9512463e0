#pragma once

// How a libmosquitto client is set up, once for both programs that talk to
// a broker (the server's MosquittoClient, the fleet's MqttSubscriber): the
// library started once per process, a fresh client with MQTT 3.1.1, the
// login and TLS, each call's result checked. A step that fails means no
// client at all, never one without the TLS or the login asked for; a
// password goes only from a file that is the user's alone, and only over
// TLS or to a broker on this machine. What each program does with the
// client (its thread, its queue, its subscriptions, the last will) stays
// with that program.

#include "mqtt/core/MqttPublisher.h"

#include <QString>
#include <optional>

struct mosquitto;

namespace brovik::mqtt {

struct ClientSetup {
    QString clientId;
    bool cleanSession = true;
    QString host;     // for the password's rule only; nothing connects here
    QString caFile;   // TLS: the CA that signed the broker's certificate
    QString certFile; // TLS client certificate (with keyFile), optional
    QString keyFile;
    QString user;
    QString password;     // the password itself (already read), or
    QString passwordFile; // the file whose first line it is
};

// Which step refused, so that each program says it in its own words.
enum class SetupStep {
    Library,  // libmosquitto did not start
    Password, // the password file (others may read it, it is missing) or no user
    InClear,  // a password without TLS to a broker elsewhere
    Client,   // no client could be made
    Protocol, // MQTT 3.1.1 not set
    Login,    // user and password not set
    Tls,      // the CA, certificate or key not taken
    TlsVerify,
    TlsName,
};

struct SetupFailure {
    SetupStep step = SetupStep::Client;
    QString detail; // the operator's words (Password, InClear) or libmosquitto's
};

// A fresh client with userdata for its callbacks; nullptr and failure when
// a step fails (then nothing is left to destroy).
mosquitto* NewMqttClient(const ClientSetup& setup, void* userdata, SetupFailure& failure);

// Why the password file must not be used (others may read it, or it is no
// regular file), in the operator's words; nullopt: fine.
std::optional<QString> PasswordFileProblem(const QString& path);

// The password: the file's first line without its line end; nullopt with
// why (the file's rule as above, or it cannot be read).
std::optional<QString> ReadPasswordFile(const QString& path, QString* why);

// Whether host names this machine: "localhost", 127.0.0.0/8 or ::1. A name
// is not resolved.
bool IsLoopbackHost(const QString& host);

// Why a password must not go to host without TLS; nullopt: it may.
std::optional<QString> PasswordInClearProblem(const QString& host, bool tls, bool hasPassword);

// A libmosquitto result of connecting or of the network loop, as a reason:
// savedErrno for MOSQ_ERR_ERRNO, tlsError libmosquitto's last error line.
MqttProblem ConnectProblem(int rc, int savedErrno, const QString& tlsError = {});
// The broker's CONNACK code as a reason (4, 5: the login).
MqttProblem ConnackProblem(int connack);

} // namespace brovik::mqtt
