// The [MQTT] group: off without a host, defaults, and every value that
// cannot be used turning publishing off with one clear tip.

#include "mqtt/adapters/MqttSettingsFile.h"
#include "tests/support/QtPrinters.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace brovik;
using namespace brovik::mqtt;
using namespace brovik::record;

namespace {

struct SettingsCase {
    const char* name;
    const char* ini;       // the [MQTT] group's lines; @ stands for the folder
    // on says whether ReadMqttSettings must return settings. A case with on false and tipHas
    // nullptr (NoHostIsOffSilently) must stay off without any warning at all.
    bool on;
    const char* tipHas;    // in the one tip, when off
};

// Each instance makes its own QTemporaryDir, so the files written below belong to one case only
// and are removed after it.
class MqttSettingsFile : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(MqttSettingsFile, Reads) {
    QTemporaryDir dir;
    // The password file has a second line so that only the first is taken. Owner-only permissions
    // keep it out of the "readable by others" tip.
    QFile pass(dir.filePath("pass"));
    ASSERT_TRUE(pass.open(QIODevice::WriteOnly));
    pass.write("geheim\nzweite Zeile\n");
    pass.close();
    ASSERT_TRUE(pass.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    // pass-open is the same password with ReadOther added. Only PasswordFileOthersMayRead points
    // at it and expects "für andere lesbar".
    ASSERT_TRUE(QFile::copy(dir.filePath("pass"), dir.filePath("pass-open")));
    ASSERT_TRUE(QFile::setPermissions(dir.filePath("pass-open"),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
    // ca.crt is left empty. Full still turns on with it, so these cases need only that the file
    // exists, while CaFileMissing names none.crt.
    QFile ca(dir.filePath("ca.crt"));
    ASSERT_TRUE(ca.open(QIODevice::WriteOnly));
    ca.close();
    const QString file = dir.filePath("brovik.ini");
    QFile ini(file);
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    // The group header is written before the case's lines. Each @ becomes the temporary folder, so
    // ca_file and password_file reach the files made above.
    ini.write("[MQTT]\n" + QString::fromUtf8(GetParam().ini).replace("@", dir.path()).toUtf8());
    ini.close();

    // The non-ASCII name is the fallback for machine_id when no machine_id is set; see the second
    // test for what it becomes.
    const MqttSettingsRead read = ReadMqttSettings(file, "spüle.küche");
    EXPECT_EQ(read.settings.has_value(), GetParam().on);
    if (GetParam().tipHas) {
        ASSERT_EQ(read.warnings.size(), 1) << read.warnings.join("\n").toStdString();
        EXPECT_TRUE(read.warnings[0].startsWith("MQTT aus: Einstellung MQTT/"));
        EXPECT_TRUE(read.warnings[0].contains(GetParam().tipHas))
            << read.warnings[0].toStdString();
        // This holds for every off case, including PasswordInTheSettings, where "geheim" stands in
        // the settings file itself.
        EXPECT_FALSE(read.warnings[0].contains("geheim"));
    } else {
        EXPECT_TRUE(read.warnings.isEmpty()) << read.warnings.join("\n").toStdString();
    }
}

// A user with password_file and no ca_file is off towards "broker" but on towards 127.0.0.1. So a
// password without TLS is refused only when it would leave this machine. The lambda names each
// instance after the case's name field.
INSTANTIATE_TEST_SUITE_P(
    Cases, MqttSettingsFile,
    ::testing::Values(
        SettingsCase{"NoHostIsOffSilently", "port=1883\n", false, nullptr},
        SettingsCase{"HostAlone", "host=broker\n", true, nullptr},
        SettingsCase{"Full",
                     "host=broker\nport=8883\nmachine_id=spuele-1\nca_file=@/ca.crt\n"
                     "user=brovik\npassword_file=@/pass\nkeepalive_s=10\n",
                     true, nullptr},
        SettingsCase{"PortNoNumber", "host=broker\nport=achtzehn\n", false, "\"achtzehn\""},
        SettingsCase{"PortOutOfRange", "host=broker\nport=70000\n", false, "1 bis 65535"},
        SettingsCase{"KeepaliveTooShort", "host=broker\nkeepalive_s=2\n", false, "keepalive_s"},
        SettingsCase{"MachineIdWithSlash", "host=broker\nmachine_id=a/b\n", false, "machine_id"},
        SettingsCase{"MachineIdWithWildcard", "host=broker\nmachine_id=a+\n", false, "machine_id"},
        SettingsCase{"CaFileMissing", "host=broker\nca_file=@/none.crt\n", false, "none.crt"},
        SettingsCase{"PasswordInTheSettings", "host=broker\nuser=u\npassword=geheim\n", false,
                     "password_file"},
        SettingsCase{"PasswordWithoutUser", "host=broker\npassword_file=@/pass\n", false,
                     "braucht user"},
        SettingsCase{"CertWithoutKey", "host=broker\nca_file=@/ca.crt\ncert_file=@/ca.crt\n",
                     false, "gehören zusammen"},
        SettingsCase{"PasswordFileOthersMayRead",
                     "host=broker\nca_file=@/ca.crt\nuser=u\npassword_file=@/pass-open\n", false,
                     "für andere lesbar"},
        SettingsCase{"PasswordInClearToAnotherMachine", "host=broker\nuser=u\npassword_file=@/pass\n",
                     false, "nur über TLS"},
        SettingsCase{"PasswordInClearOnThisMachine",
                     "host=127.0.0.1\nuser=u\npassword_file=@/pass\n", true, nullptr},
        SettingsCase{"UserWithoutPasswordInClear", "host=broker\nuser=u\n", true, nullptr},
        SettingsCase{"Fleet", "host=broker\nfleet=true\n", true, nullptr},
        SettingsCase{"FleetNeitherTrueNorFalse", "host=broker\nfleet=vielleicht\n", false,
                     "weder true noch false"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MqttSettingsFileValues, DefaultsAndThePasswordsFirstLine) {
    QTemporaryDir dir;
    QFile pass(dir.filePath("pass"));
    ASSERT_TRUE(pass.open(QIODevice::WriteOnly));
    // CRLF ending: the expected password "geheim" shows that both \r and the second line are
    // dropped.
    pass.write("geheim\r\nzweite Zeile\n");
    pass.close();
    ASSERT_TRUE(pass.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    const QString file = dir.filePath("brovik.ini");
    QFile ini(file);
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write(("[MQTT]\nhost=127.0.0.5\nuser=brovik\npassword_file=" + dir.filePath("pass") + "\n")
                  .toUtf8());
    ini.close();
    const MqttSettingsRead read = ReadMqttSettings(file, "spüle.küche");
    ASSERT_TRUE(read.settings);
    EXPECT_EQ(read.settings->host, "127.0.0.5");
    EXPECT_FALSE(read.settings->fleet);
    EXPECT_EQ(read.settings->port, 1883);
    EXPECT_EQ(read.settings->keepaliveS, 30);
    // From "spüle.küche", each ü and the dot become "_": s p _ l e _ k _ c h e.
    EXPECT_EQ(read.settings->machineId, "sp_le_k_che");
    EXPECT_EQ(read.settings->password, "geheim");
    // An empty name falls back to "brovik".
    EXPECT_EQ(SanitizedMachineId(""), "brovik");
    // Letters, digits, "-" and "_" pass through unchanged.
    EXPECT_EQ(SanitizedMachineId("Spuele-2_a"), "Spuele-2_a");
}

} // namespace
