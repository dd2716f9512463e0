// The connection setup both MQTT clients (the server's and the fleet's) go
// through: what it refuses before anything connects, and its rules for a
// password (the file the user's alone, in clear only to this machine).

#include "mqtt/adapters/MqttConnectionSetup.h"

#include <QFile>
#include <QTemporaryDir>
#include <cerrno>
#include <gtest/gtest.h>
#include <mosquitto.h>

using namespace brovik::mqtt;

namespace {

// Writes the text to a file in dir, sets its mode bits and returns the full path; a failed open or
// chmod is recorded without stopping the test, so a later check fails with the cause already
// shown.
QString WriteFile(const QTemporaryDir& dir, const char* name, const QByteArray& text,
                  QFile::Permissions permissions) {
    QFile file(dir.filePath(QString::fromLatin1(name)));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
    file.close();
    EXPECT_TRUE(file.setPermissions(permissions));
    return file.fileName();
}

// Owner read and write only; the permission cases below show that this mode and owner read alone
// pass the password-file check.
constexpr QFile::Permissions Mine = QFile::ReadOwner | QFile::WriteOwner;

// Each refusal names its step and says why; nothing of the password is in
// it. The cases that may go make a client (nothing connects: no broker is
// asked).
TEST(MqttConnectionSetup, RefusesEveryClientThatWouldBeWeakerThanAsked) {
    QTemporaryDir dir;
    const QString mine = WriteFile(dir, "mine", "geheim-1\n", Mine);
    // The same password as mine but readable by others, so only the permission rule can refuse it.
    const QString open = WriteFile(dir, "open", "geheim-1\n", Mine | QFile::ReadOther);
    const QString ca = WriteFile(dir, "ca.crt", "", Mine); // an empty CA file is read later
    // Never created, so each row that uses it checks the refusal of a file that does not exist.
    const QString missing = dir.filePath(QStringLiteral("missing.crt"));
    const struct {
        const char* name;
        const char* host;
        QString caFile, certFile, keyFile;
        const char* user;
        const char* password;
        QString passwordFile;
        std::optional<SetupStep> refused;
        const char* why;
    } cases[] = {
        {"a CA file that is not there", "192.0.2.1", missing, {}, {}, "", "", {}, SetupStep::Tls,
         ""},
        {"a client certificate that is not there", "192.0.2.1", ca, missing, missing, "", "", {},
         SetupStep::Tls, ""},
        {"a password in clear to another host", "192.0.2.1", {}, {}, {}, "brovik", "geheim-1", {},
         SetupStep::InClear, "Klartext an 192.0.2.1"},
        {"a password file in clear to a named host", "broker.example", {}, {}, {}, "brovik", "",
         mine, SetupStep::InClear, "Klartext"},
        {"a password file others may read", "127.0.0.1", {}, {}, {}, "brovik", "", open,
         SetupStep::Password, "für andere lesbar"},
        {"a password file that is not there", "127.0.0.1", {}, {}, {}, "brovik", "", missing,
         SetupStep::Password, "fehlt"},
        {"a password file without a user", "127.0.0.1", {}, {}, {}, "", "", mine,
         SetupStep::Password, "braucht user"},
        {"a password to this machine", "127.0.0.1", {}, {}, {}, "brovik", "geheim-1", {}, {}, ""},
        {"a password file to localhost", "localhost", {}, {}, {}, "brovik", "", mine, {}, ""},
        {"no password to another host", "192.0.2.1", {}, {}, {}, "brovik", "", {}, {}, ""},
    };
    for (const auto& c : cases) {
        // Each failure inside the loop is labelled with the row's name.
        SCOPED_TRACE(c.name);
        ClientSetup setup;
        setup.clientId = QStringLiteral("setup-test");
        setup.host = QString::fromLatin1(c.host);
        setup.caFile = c.caFile;
        setup.certFile = c.certFile;
        setup.keyFile = c.keyFile;
        setup.user = QString::fromLatin1(c.user);
        setup.password = QString::fromLatin1(c.password);
        setup.passwordFile = c.passwordFile;
        SetupFailure failure;
        mosquitto* client = NewMqttClient(setup, nullptr, failure);
        // A null client must come exactly with an expected refusal, so an unexpected client and an
        // unexpected refusal both fail here.
        EXPECT_EQ(client == nullptr, c.refused.has_value()) << failure.detail.toStdString();
        if (client) {
            // The test owns a returned client and frees it at once; failure is only read when no
            // client came back.
            mosquitto_destroy(client);
            continue;
        }
        EXPECT_EQ(failure.step, *c.refused) << failure.detail.toStdString();
        EXPECT_FALSE(failure.detail.isEmpty());
        // QString::contains is true for an empty needle, so the rows whose why is "" check only
        // the step.
        EXPECT_TRUE(failure.detail.contains(QString::fromUtf8(c.why))) << failure.detail.toStdString();
        // Every row's password starts with geheim, so any piece of it in the detail fails this
        // check.
        EXPECT_FALSE(failure.detail.contains(QStringLiteral("geheim"))) << failure.detail.toStdString();
    }
}

// Modes with only owner bits pass; any group or other bit, whether read or write, is refused.
TEST(MqttConnectionSetup, APasswordFileOthersMayReadOrWriteIsRefused) {
    QTemporaryDir dir;
    const QString path = WriteFile(dir, "pass", "secret\n", Mine);
    const struct {
        QFile::Permissions permissions;
        bool refused;
    } cases[] = {
        {QFile::ReadOwner | QFile::WriteOwner, false},
        {QFile::ReadOwner, false},
        {QFile::ReadOwner | QFile::ReadGroup, true},
        {QFile::ReadOwner | QFile::ReadOther, true},
        {QFile::ReadOwner | QFile::WriteOther, true},
    };
    for (const auto& c : cases) {
        // The same file is reused and only its mode changes per row.
        ASSERT_TRUE(QFile::setPermissions(path, c.permissions));
        // The flag bits are printed as a number, so a failure shows which mode was checked.
        EXPECT_EQ(PasswordFileProblem(path).has_value(), c.refused) << int(c.permissions);
    }
    // A path that does not exist is a problem, and so is a directory given in place of a file.
    EXPECT_TRUE(PasswordFileProblem(dir.filePath(QStringLiteral("none"))));
    EXPECT_TRUE(PasswordFileProblem(dir.path()));
}

// Only the first line counts, with \n or \r\n removed; inner and edge spaces stay, and an empty
// file gives an empty password as a value, not a failure.
TEST(MqttConnectionSetup, ThePasswordIsTheFilesFirstLineWithoutItsLineEnd) {
    QTemporaryDir dir;
    const struct {
        const char* text;
        const char* password;
    } cases[] = {
        {"geheim\n", "geheim"},     {"geheim\r\nzweite\n", "geheim"},
        {"geheim", "geheim"},       {" mit Leer \n", " mit Leer "},
        {"", ""},
    };
    for (const auto& c : cases) {
        // QFile opened WriteOnly truncates, so no text from an earlier row is left in the reused
        // file.
        const QString path = WriteFile(dir, "pass", c.text, Mine);
        QString why;
        // why is only needed when no password comes back, and the assertion prints it.
        const std::optional<QString> password = ReadPasswordFile(path, &why);
        ASSERT_TRUE(password) << why.toStdString();
        EXPECT_EQ(*password, QString::fromUtf8(c.password)) << c.text;
    }
}

// Any 127.x.y.z address, ::1 and localhost in any letter case count as this machine; a name that
// only begins with localhost does not. TLS, or no password at all, lifts the refusal for any host.
TEST(MqttConnectionSetup, APasswordGoesInClearOnlyToThisMachine) {
    const struct {
        const char* host;
        bool tls;
        bool password;
        bool refused;
    } cases[] = {
        {"127.0.0.1", false, true, false}, {"127.3.4.5", false, true, false},
        {"::1", false, true, false},       {"localhost", false, true, false},
        {"LocalHost", false, true, false}, {"broker.example", false, true, true},
        {"192.168.1.2", false, true, true}, {"192.168.1.2", true, true, false},
        {"192.168.1.2", false, false, false}, {"localhost.evil", false, true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PasswordInClearProblem(QString::fromLatin1(c.host), c.tls, c.password).has_value(),
                  c.refused)
            << c.host;
    }
}

// One way from libmosquitto's results and the broker's answer to a reason.
TEST(MqttConnectionSetup, ResultsAndAnswersBecomeReasons) {
    // ConnectProblem takes a libmosquitto result code, an errno value and optionally a text; the
    // ConnackProblem codes are MQTT 3.1.1 CONNACK return codes, where 4 (bad user name or
    // password) and 5 (not authorised) mean the login, and 3 (server unavailable) means a plain
    // refusal.
    const struct {
        MqttProblem problem;
        MqttProblem::Kind kind;
    } cases[] = {
        {ConnectProblem(MOSQ_ERR_TLS, 0, QStringLiteral("certificate verify failed")),
         MqttProblem::Kind::Certificate},
        {ConnectProblem(MOSQ_ERR_TLS_HANDSHAKE, 0), MqttProblem::Kind::Certificate},
        {ConnectProblem(MOSQ_ERR_ERRNO, ECONNREFUSED), MqttProblem::Kind::Unreachable},
        {ConnectProblem(MOSQ_ERR_EAI, 0), MqttProblem::Kind::Unreachable},
        {ConnectProblem(MOSQ_ERR_NO_CONN, 0), MqttProblem::Kind::Unreachable},
        {ConnackProblem(4), MqttProblem::Kind::Login},
        {ConnackProblem(5), MqttProblem::Kind::Login},
        {ConnackProblem(3), MqttProblem::Kind::Refused},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.problem.kind, c.kind) << c.problem.detail.toStdString();
        EXPECT_FALSE(c.problem.detail.isEmpty());
    }
    // A text passed with the result becomes the detail unchanged; without one, a name-resolution
    // error still gets a fixed wording of its own.
    EXPECT_EQ(ConnectProblem(MOSQ_ERR_TLS, 0, QStringLiteral("certificate verify failed")).detail,
              "certificate verify failed");
    EXPECT_EQ(ConnectProblem(MOSQ_ERR_EAI, 0).detail, "Name nicht auflösbar");
}

} // namespace
