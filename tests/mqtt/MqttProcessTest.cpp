// The real BrovikServer (simulation build, with its simulation clients)
// against a real, throwaway mosquitto that the test starts on a free
// loopback port with a configuration of its own. A test subscribes with
// mosquitto_sub and waits on what arrives and on the server's console lines,
// never for a fixed time.

#include "record/adapters/RecordDatabase.h"
#include "tests/support/Processes.h"
#include "tests/support/Program.h"
#include "tests/support/Wait.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>
#include <memory>
#include <pwd.h>
#include <unistd.h>

namespace {

using brovik::test::WaitFor;

// Generous: a run of the program's last steps, a broker's restart and the
// server's next attempt (it waits up to a minute between attempts).
constexpr int Long = 120000;

using brovik::test::ProcessesOf;

using brovik::test::FreePort;
using brovik::test::Program;

class MqttProcess : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        runtime = folder.filePath("run");
        ASSERT_TRUE(QDir().mkpath(runtime));
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        ASSERT_TRUE(QDir().mkpath(folder.filePath("config/brovik")));
        ASSERT_TRUE(QDir().mkpath(folder.filePath("broker")));
        marker = "XDG_RUNTIME_DIR=" + runtime.toUtf8();
        port = FreePort();
        ASSERT_NE(port, 0);
    }

    void TearDown() override {
        for (const char* program : {BROVIK_SERVER, BROVIK_QUINTSIM, BROVIK_TARVOSIM}) {
            for (const qint64 pid : ProcessesOf(program, marker)) {
                ::kill(static_cast<pid_t>(pid), SIGKILL);
            }
        }
    }

    // The broker's configuration: a loopback listener on our port, a
    // persistent store of its own, and extra lines.
    void configureBroker(const QString& extra = "allow_anonymous true\n") {
        QFile conf(folder.filePath("broker/mosquitto.conf"));
        ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
        // As the test's own user: a broker started by root would otherwise
        // become the user "mosquitto", who may not enter the test's folder.
        conf.write(QStringLiteral("listener %1 127.0.0.1\n"
                                  "user %3\n"
                                  "persistence true\n"
                                  "persistence_location %2/\n"
                                  "log_dest stderr\n"
                                  "log_type all\n")
                       .arg(port)
                       .arg(folder.filePath("broker"))
                       .arg(QString::fromLocal8Bit(::getpwuid(::geteuid())->pw_name))
                       .toUtf8() +
                   extra.toUtf8());
    }

    Program& startBroker() {
        brokers.push_back(std::make_unique<Program>("mosquitto"));
        Program& b = *brokers.back();
        b.process.start("/usr/sbin/mosquitto", {"-c", folder.filePath("broker/mosquitto.conf")});
        EXPECT_TRUE(b.process.waitForStarted(5000));
        EXPECT_TRUE(b.waitFor(QStringLiteral("Opening ipv4 listen socket on port %1").arg(port)))
            << b.dump();
        EXPECT_TRUE(b.waitFor("running")) << b.dump();
        return b;
    }

    // A subscriber to everything of the machine, with a session the broker
    // keeps (QoS 1), so that what arrives while it reconnects waits for it.
    Program& subscribe(const QStringList& extra = {}) {
        subscribers.push_back(std::make_unique<Program>("mosquitto_sub"));
        Program& s = *subscribers.back();
        QStringList args = {"-h", "127.0.0.1", "-p", QString::number(port), "-v", "-q", "1",
                            "-c", "-i", QStringLiteral("fleet-%1").arg(subscribers.size()),
                            "-t", "brovik/#", "-t", "homeassistant/#", "-d"};
        // Line-buffered: each message as it comes, not when a buffer fills.
        s.process.start("stdbuf", QStringList{"-oL", "mosquitto_sub"} + args + extra);
        EXPECT_TRUE(s.process.waitForStarted(5000));
        EXPECT_TRUE(s.waitFor("received SUBACK")) << s.dump();
        return s;
    }

    void writeSettings(const QString& lines) {
        QFile ini(folder.filePath("config/brovik/brovik.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write(QStringLiteral("[MQTT]\nhost=127.0.0.1\nport=%1\nmachine_id=spuele-1\n")
                      .arg(port)
                      .toUtf8() +
                  lines.toUtf8());
    }

    Program& startServer(const QString& startStep = "45") {
        servers.push_back(std::make_unique<Program>("BrovikServer"));
        Program& s = *servers.back();
        QProcessEnvironment env = brovik::test::ProgramEnvironment(runtime);
        env.insert("XDG_CONFIG_HOME", folder.filePath("config"));
        s.process.setProcessEnvironment(env);
        s.process.start(BROVIK_SERVER, {"--start-step", startStep});
        EXPECT_TRUE(s.process.waitForStarted(5000));
        return s;
    }

    bool clientsGone() {
        return WaitFor([&]() {
            return ProcessesOf(BROVIK_QUINTSIM, marker).isEmpty() &&
                   ProcessesOf(BROVIK_TARVOSIM, marker).isEmpty();
        });
    }

    void endServer(Program& server) {
        ::kill(static_cast<pid_t>(server.process.processId()), SIGTERM);
        ASSERT_TRUE(brovik::test::Ended(server.process)) << server.dump();
        ASSERT_TRUE(clientsGone());
    }

    // The messages on a topic that a subscriber printed, payloads only.
    static QList<QJsonObject> jsonOn(Program& sub, const QString& topic) {
        QList<QJsonObject> found;
        for (const QString& line : sub.lines()) {
            if (line.startsWith(topic + " ")) {
                found << QJsonDocument::fromJson(line.mid(topic.size() + 1).toUtf8()).object();
            }
        }
        return found;
    }
    static QList<qint64> runIds(Program& sub) {
        QList<qint64> ids;
        for (const QJsonObject& run : jsonOn(sub, "brovik/spuele-1/run")) {
            ids << run["run_id"].toInteger();
        }
        return ids;
    }

    QString recordPath() const { return runtime + "/data/Brovik Server/runs.sqlite"; }

    QTemporaryDir folder;
    QString runtime;
    QByteArray marker;
    quint16 port = 0;
    std::vector<std::unique_ptr<Program>> brokers;
    std::vector<std::unique_ptr<Program>> subscribers;
    std::vector<std::unique_ptr<Program>> servers;
};

TEST_F(MqttProcess, AHealthyServerPublishesStateDiscoveryAndItsRun) {
    configureBroker();
    startBroker();
    Program& sub = subscribe();
    writeSettings("keepalive_s=10\n");
    Program& server = startServer();
    ASSERT_TRUE(sub.waitFor("brovik/spuele-1/availability online")) << sub.dump();
    ASSERT_TRUE(sub.waitFor("homeassistant/binary_sensor/brovik_spuele-1/fault/config "))
        << sub.dump();
    ASSERT_TRUE(sub.waitFor("brovik/spuele-1/run {", 0, Long)) << sub.dump() << server.dump();
    EXPECT_TRUE(server.output().contains(
        "brovik.server: log: MQTT: verbunden mit 127.0.0.1:" + QString::number(port) +
        " als spuele-1"));
    ASSERT_TRUE(sub.waitFor("\"operation_mode\":\"ready\"")) << sub.dump();

    // The run as the record has it.
    const QList<QJsonObject> runs = jsonOn(sub, "brovik/spuele-1/run");
    ASSERT_EQ(runs.size(), 1);
    brovik::record::RecordDatabase record(recordPath(), brovik::record::RecordDatabase::Mode::View);
    const std::vector<brovik::record::RunSummary> stored = record.runs();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(runs[0]["run_id"].toInteger(), stored[0].id);
    EXPECT_EQ(runs[0]["seal"].toString(), stored[0].hash);
    EXPECT_EQ(runs[0]["ending"].toString(), "finished");
    EXPECT_EQ(runs[0]["start_step"].toInt(), 46);
    EXPECT_EQ(runs[0]["machine_id"].toString(), "spuele-1");
    EXPECT_DOUBLE_EQ(runs[0]["water_l"].toDouble(), stored[0].consumption.waterL);

    // Acknowledged, so marked in the record.
    EXPECT_TRUE(WaitFor([&]() {
        brovik::record::RecordDatabase view(recordPath(),
                                            brovik::record::RecordDatabase::Mode::View);
        return view.unsentRuns(10).empty();
    }));

    // The orderly end: "off", then "offline" (not the last will).
    endServer(server);
    ASSERT_TRUE(sub.waitFor("brovik/spuele-1/availability offline")) << sub.dump();
    const QList<QJsonObject> states = jsonOn(sub, "brovik/spuele-1/state");
    ASSERT_FALSE(states.isEmpty());
    EXPECT_EQ(states.back()["operation_mode"].toString(), "off");
    EXPECT_EQ(server.count("MQTT"), 1) << server.dump(); // the connection's line, no trouble
}

// The whole way: the server's run through the broker into BrovikFleet's
// record, and out of it again as the fleet's CSV, the figures as the
// machine's record has them.
TEST_F(MqttProcess, ARunTravelsFromTheServerThroughTheBrokerIntoTheFleetsRecord) {
    configureBroker();
    startBroker();
    Program fleet("BrovikFleet");
    QProcessEnvironment env = brovik::test::ProgramEnvironment(runtime);
    env.insert("XDG_CONFIG_HOME", folder.filePath("fleet-config"));
    fleet.process.setProcessEnvironment(env);
    const QString db = folder.filePath("fleet.sqlite");
    fleet.process.start(BROVIK_FLEET, {"--port", QString::number(port), "--db", db});
    ASSERT_TRUE(fleet.waitFor("verbunden")) << fleet.dump();
    // Delivered once the fleet has committed the run and confirmed it: the
    // broker's acknowledgement alone says nothing about the fleet's record.
    writeSettings("keepalive_s=10\nfleet=true\n");
    Program& server = startServer();
    ASSERT_TRUE(server.waitFor("Programm durchgelaufen", 0, Long)) << server.dump();
    ASSERT_TRUE(WaitFor([&]() {
        brovik::record::RecordDatabase view(recordPath(),
                                            brovik::record::RecordDatabase::Mode::View);
        // Sealed first: the record lists only sealed runs as waiting, and
        // the run's row is there before its seal is written.
        const std::vector<brovik::record::RunSummary> runs = view.runs();
        return runs.size() == 1 && !runs[0].hash.isEmpty() &&
               view.unsentRuns(10, brovik::record::Delivery::Fleet).empty();
    }, Long)) << server.dump() << fleet.dump();
    endServer(server);
    ::kill(static_cast<pid_t>(fleet.process.processId()), SIGTERM);
    ASSERT_TRUE(brovik::test::Ended(fleet.process)) << fleet.dump();

    brovik::record::RecordDatabase record(recordPath(), brovik::record::RecordDatabase::Mode::View);
    const brovik::record::RunSummary run = record.runs().at(0);
    const QDate day = QDateTime::fromMSecsSinceEpoch(run.startMs).date();
    QProcess exporter;
    exporter.setProcessEnvironment(env);
    const QString csv = folder.filePath("runs.csv");
    exporter.start(BROVIK_FLEET, {"--db", db, "--export", day.toString(Qt::ISODate),
                                  day.toString(Qt::ISODate), csv});
    ASSERT_TRUE(brovik::test::Ended(exporter));
    ASSERT_EQ(exporter.exitCode(), 0) << exporter.readAllStandardError().toStdString();
    QFile file(csv);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    const QList<QByteArray> lines = text.split('\n');
    ASSERT_TRUE(lines.size() >= 2 && !lines[1].isEmpty())
        << text.toStdString() << exporter.readAll().toStdString()
        << "run " << run.id << " started " << run.startMs << "\n"
        << fleet.dump() << server.dump();
    const QList<QByteArray> head = lines[0].split(',');
    const QList<QByteArray> row = lines[1].split(',');
    ASSERT_EQ(head.size(), row.size()) << lines[1].toStdString();
    const auto field = [&](const char* name) { return row.value(head.indexOf(name)); };
    EXPECT_EQ(field("machine_id"), "spuele-1");
    EXPECT_EQ(field("run_id").toLongLong(), run.id);
    EXPECT_EQ(field("seal"), run.hash.toUtf8());
    EXPECT_EQ(field("ending"), "finished");
    EXPECT_DOUBLE_EQ(field("water_l").toDouble(), run.consumption.waterL);
    EXPECT_DOUBLE_EQ(field("heater_s").toDouble(), run.consumption.heaterS);
}

TEST_F(MqttProcess, ABrokerKilledMidRunGetsTheRunOnceWhenItIsBack) {
    configureBroker();
    Program& first = startBroker();
    Program& sub = subscribe();
    // The subscriber's session on disk, so that it outlives the kill.
    ::kill(static_cast<pid_t>(first.process.processId()), SIGUSR1);
    ASSERT_TRUE(first.waitFor("Saving in-memory database")) << first.dump();
    writeSettings("keepalive_s=5\n");
    Program& server = startServer("44"); // the last steps: about half a minute
    ASSERT_TRUE(sub.waitFor("brovik/spuele-1/availability online")) << sub.dump();
    ASSERT_TRUE(server.waitFor("tip: Programm gestartet", 0, Long)) << server.dump();

    ::kill(static_cast<pid_t>(first.process.processId()), SIGKILL);
    ASSERT_TRUE(brovik::test::Ended(first.process));
    ASSERT_TRUE(server.waitFor("tip: MQTT: Verbindung zum Broker", 0, Long)) << server.dump();
    ASSERT_TRUE(server.waitFor("tip: Programm durchgelaufen", 0, Long)) << server.dump();
    EXPECT_TRUE(runIds(sub).isEmpty());

    startBroker();
    ASSERT_TRUE(WaitFor([&]() { return !runIds(sub).isEmpty(); }, Long))
        << sub.dump() << server.dump();
    EXPECT_TRUE(WaitFor([&]() {
        brovik::record::RecordDatabase view(recordPath(),
                                            brovik::record::RecordDatabase::Mode::View);
        return view.unsentRuns(10).empty();
    }));
    endServer(server);
    ASSERT_TRUE(sub.waitFor("brovik/spuele-1/availability offline")) << sub.dump();
    EXPECT_EQ(runIds(sub), QList<qint64>{1});
    // Told once that the broker went; not again while it was away.
    EXPECT_EQ(server.count("tip: MQTT:"), 1) << server.dump();
}

TEST_F(MqttProcess, RunsLeftUnsentByAKilledServerGoOutAfterItsRestart) {
    configureBroker();
    writeSettings("keepalive_s=5\n");
    // No broker: the run is recorded, not sent.
    Program& lonely = startServer();
    ASSERT_TRUE(lonely.waitFor("tip: MQTT: Broker 127.0.0.1:" + QString::number(port) +
                               " nicht erreichbar"))
        << lonely.dump();
    ASSERT_TRUE(lonely.waitFor("tip: Programm durchgelaufen", 0, Long)) << lonely.dump();
    ASSERT_TRUE(WaitFor([&]() {
        brovik::record::RecordDatabase view(recordPath(),
                                            brovik::record::RecordDatabase::Mode::View);
        return view.unsentRuns(10).size() == 1;
    }));
    ::kill(static_cast<pid_t>(lonely.process.processId()), SIGKILL);
    ASSERT_TRUE(brovik::test::Ended(lonely.process));
    ASSERT_TRUE(clientsGone());

    startBroker();
    Program& sub = subscribe();
    Program& again = startServer(); // and a second run
    ASSERT_TRUE(WaitFor([&]() { return runIds(sub).size() >= 2; }, Long))
        << sub.dump() << again.dump();
    endServer(again);
    ASSERT_TRUE(sub.waitFor("brovik/spuele-1/availability offline")) << sub.dump();
    EXPECT_EQ(runIds(sub), (QList<qint64>{1, 2})); // oldest first, each once
}

TEST_F(MqttProcess, AMachineKilledMidRunShowsOfflineByItsLastWill) {
    configureBroker();
    startBroker();
    Program& sub = subscribe();
    writeSettings("keepalive_s=5\n");
    Program& server = startServer("0"); // the whole program: mid-run for long
    ASSERT_TRUE(sub.waitFor("brovik/spuele-1/availability online")) << sub.dump();
    ASSERT_TRUE(server.waitFor("tip: Programm gestartet", 0, Long)) << server.dump();
    ASSERT_TRUE(sub.waitFor("\"program_running\":true")) << sub.dump();
    const qsizetype before = sub.output().size();
    ::kill(static_cast<pid_t>(server.process.processId()), SIGKILL);
    // The broker publishes the will once it misses the machine (1.5 times
    // its keep-alive at the latest; a socket it sees close, sooner).
    ASSERT_TRUE(sub.waitFor("brovik/spuele-1/availability offline", before, Long)) << sub.dump();
    EXPECT_LT(sub.output().indexOf("\"operation_mode\":\"off\"", before), 0);
}

TEST_F(MqttProcess, ABrokerThatRefusesTheLoginIsToldOnceAndTheRunGoesOn) {
    const QString passwords = folder.filePath("broker/passwords");
    QProcess make;
    make.start("mosquitto_passwd", {"-c", "-b", passwords, "brovik", "richtig"});
    ASSERT_TRUE(make.waitForFinished(10000));
    ASSERT_EQ(make.exitCode(), 0) << make.readAll().toStdString();
    configureBroker("allow_anonymous false\npassword_file " + passwords + "\n");
    Program& broker = startBroker();
    QFile pass(folder.filePath("config/mqtt.pass"));
    ASSERT_TRUE(pass.open(QIODevice::WriteOnly));
    pass.write("falsch\n");
    pass.close();
    ASSERT_TRUE(pass.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    writeSettings("user=brovik\npassword_file=" + pass.fileName() + "\n");
    Program& server = startServer();
    ASSERT_TRUE(server.waitFor("tip: MQTT: Broker 127.0.0.1:" + QString::number(port) +
                               " lehnt die Anmeldung ab"))
        << server.dump();
    ASSERT_TRUE(server.waitFor("tip: Programm durchgelaufen", 0, Long)) << server.dump();
    // Tried again, told once.
    ASSERT_TRUE(WaitFor([&]() { return broker.count("not authorised") >= 3; }, Long))
        << broker.dump();
    EXPECT_EQ(server.count("tip: MQTT:"), 1) << server.dump();
    EXPECT_FALSE(server.output().contains("falsch"));
    endServer(server);
}

// TLS: the broker's certificate is checked against ca_file; a CA that did
// not sign it is told once, and the control goes on.
TEST_F(MqttProcess, TheBrokersCertificateIsCheckedAgainstTheCaFile) {
    const QString dir = folder.filePath("broker");
    const auto openssl = [&](const QStringList& args) {
        QProcess p;
        p.setWorkingDirectory(dir);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start("openssl", args);
        return p.waitForFinished(30000) && p.exitCode() == 0;
    };
    for (const char* ca : {"ca", "other-ca"}) {
        ASSERT_TRUE(openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                             QString(ca) + ".key", "-out", QString(ca) + ".crt", "-days", "2",
                             "-subj", QString("/CN=") + ca}));
    }
    QFile ext(folder.filePath("broker/san.ext"));
    ASSERT_TRUE(ext.open(QIODevice::WriteOnly));
    ext.write("subjectAltName=IP:127.0.0.1\n");
    ext.close();
    ASSERT_TRUE(openssl({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", "broker.key", "-out",
                         "broker.csr", "-subj", "/CN=127.0.0.1"}));
    ASSERT_TRUE(openssl({"x509", "-req", "-in", "broker.csr", "-CA", "ca.crt", "-CAkey", "ca.key",
                         "-CAcreateserial", "-out", "broker.crt", "-days", "2", "-extfile",
                         "san.ext"}));
    configureBroker(QStringLiteral("allow_anonymous true\ncafile %1/ca.crt\ncertfile "
                                   "%1/broker.crt\nkeyfile %1/broker.key\n")
                        .arg(dir));
    startBroker();

    // The wrong CA: one tip, and the run finishes.
    writeSettings("ca_file=" + dir + "/other-ca.crt\n");
    Program& refused = startServer();
    ASSERT_TRUE(refused.waitFor("tip: MQTT: Zertifikat des Brokers 127.0.0.1:" +
                                QString::number(port) + " nicht anerkannt"))
        << refused.dump();
    ASSERT_TRUE(refused.waitFor("tip: Programm durchgelaufen", 0, Long)) << refused.dump();
    EXPECT_EQ(refused.count("tip: MQTT:"), 1) << refused.dump();
    endServer(refused);

    // The right one: connected, the run (the first one too) goes out.
    Program& sub = subscribe({"--cafile", dir + "/ca.crt"});
    writeSettings("ca_file=" + dir + "/ca.crt\n");
    Program& server = startServer();
    ASSERT_TRUE(WaitFor([&]() { return runIds(sub).size() >= 2; }, Long))
        << sub.dump() << server.dump();
    EXPECT_EQ(server.count("tip: MQTT:"), 0) << server.dump();
    endServer(server);
}

} // namespace
