/*
 * Checks the two refusals that guard an MQTT broker password. PasswordFileProblem and
 * PasswordInClearProblem each return an optional, and a value present means the setting is
 * refused. So every case compares has_value() with the expected refusal.
 */
#include "shared/adapters/MqttSecurity.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace brovik;

TEST(MqttSecurity, APasswordFileOthersMayReadOrWriteIsRefused) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("pass"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("secret\n");
    file.close();
    // Each row sets the mode of the same file anew. Owner bits alone pass, and any group or other
    // bit, read or write, is refused.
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
        ASSERT_TRUE(QFile::setPermissions(path, c.permissions));
        EXPECT_EQ(PasswordFileProblem(path).has_value(), c.refused) << int(c.permissions);
    }
    // A path that does not exist is refused, and so is a directory.
    EXPECT_TRUE(PasswordFileProblem(dir.filePath(QStringLiteral("none"))));
    EXPECT_TRUE(PasswordFileProblem(dir.path()));
}

TEST(MqttSecurity, APasswordGoesInClearOnlyToThisMachine) {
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
