#pragma once

// The rules both MQTT clients (the server's and the fleet's) keep before a
// password leaves the machine: the password file is the user's alone, and a
// password goes only over TLS or to a broker on this machine.

#include <QString>
#include <optional>

namespace brovik {

// Why the password file must not be used (others may read it, or it is no
// regular file), in the operator's words; nullopt: fine.
std::optional<QString> PasswordFileProblem(const QString& path);

// Whether host names this machine: "localhost", 127.0.0.0/8 or ::1. A name
// is not resolved.
bool IsLoopbackHost(const QString& host);

// Why a password must not go to host without TLS; nullopt: it may.
std::optional<QString> PasswordInClearProblem(const QString& host, bool tls, bool hasPassword);

} // namespace brovik
