// End to end: the server starts both simulation clients from its own folder,
// both links come up, and an orderly end of the server ends all three.
#include "record/adapters/RecordDatabase.h"
#include "server/core/ServerConstants.h"
#include "shared/core/LinkProtocol.h"
#include "tests/support/Processes.h"
#include "tests/support/Wait.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <algorithm>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <iterator>
#include <sys/types.h>

namespace {

using brovik::test::NeverWithin;
using brovik::test::WaitFor;

// What the server writes when a link fails.
const char* const FaultLines[] = {"tip: MCU Fehler", "tip: REL Fehler", "tip: MCU beendet",
                                  "tip: REL Beendet", ": error:"};

using brovik::test::ProcessesOf;

class System : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(runtime.isValid());
        QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ExeOwner);
        marker = "XDG_RUNTIME_DIR=" + runtime.path().toUtf8();
        server.setProcessEnvironment(brovik::test::ProgramEnvironment(runtime.path()));
        server.setProcessChannelMode(QProcess::MergedChannels);
    }

    void TearDown() override {
        for (const char* program : {BROVIK_SERVER, BROVIK_QUINTSIM, BROVIK_TARVOSIM}) {
            for (const qint64 pid : ProcessesOf(program, marker)) {
                ::kill(static_cast<pid_t>(pid), SIGKILL);
            }
        }
        server.kill();
        server.waitForFinished(5000);
    }

    // Everything the server wrote so far (its clients inherit its channels).
    QString output() {
        text += QString::fromUtf8(server.readAll());
        return text;
    }
    bool outputHas(const QString& line) { return output().contains(line); }
    // Waits until the server has written line, at or after from.
    bool waitForOutput(const QString& line, qsizetype from = 0) {
        return WaitFor([&]() {
            server.waitForReadyRead(50);
            return output().indexOf(line, from) >= 0;
        });
    }
    int clientsRunning() {
        return ProcessesOf(BROVIK_QUINTSIM, marker).size() +
               ProcessesOf(BROVIK_TARVOSIM, marker).size();
    }

    QTemporaryDir runtime;
    QByteArray marker;
    QProcess server;
    QString text;
};

TEST_F(System, ServerStartsBothClientsLinksComeUpAndAllEndTogether) {
    server.start(BROVIK_SERVER, {});
    ASSERT_TRUE(server.waitForStarted(5000));
    const auto pump = [&](const QString& line) {
        return WaitFor([&]() {
            server.waitForReadyRead(50);
            return outputHas(line);
        });
    };
    ASSERT_TRUE(pump("brovik.server: status: Bereit")) << output().toStdString();
    ASSERT_TRUE(pump("log: MCU->: READY")) << output().toStdString();
    ASSERT_TRUE(pump("log: REL->: READY")) << output().toStdString();
    EXPECT_TRUE(WaitFor([&]() { return clientsRunning() == 2; }));

    // Steady running: polls answered, and both links' first check.
    ASSERT_TRUE(pump("log: MCU->: GET_WW_STATE;0")) << output().toStdString();
    ASSERT_TRUE(pump("log: MCU->: CHECK;OK")) << output().toStdString();
    ASSERT_TRUE(pump("log: REL->: CHECK;OK")) << output().toStdString();
    // No fault: this watches one whole check cycle (4 s) on purpose, the time
    // in which the supervision judges that check.
    EXPECT_TRUE(NeverWithin(4000 + 500, [&]() {
        server.waitForReadyRead(50);
        const QString now = output();
        return std::any_of(std::begin(FaultLines), std::end(FaultLines),
                           [&](const char* fault) { return now.contains(fault); });
    }));
    const QString running = output();
    for (const char* fault : FaultLines) {
        EXPECT_FALSE(running.contains(fault)) << fault << "\n" << running.toStdString();
    }
    EXPECT_TRUE(running.contains("log: MCU->: GET_TEMP;561")) << running.toStdString();
    EXPECT_TRUE(running.contains("log: REL->: LOCK;OK")) << running.toStdString();

    // The orderly end: the server unlocks and ends both clients, then itself.
    ::kill(static_cast<pid_t>(server.processId()), SIGTERM);
    ASSERT_TRUE(server.waitForFinished(10000));
    EXPECT_EQ(server.exitStatus(), QProcess::NormalExit);
    EXPECT_TRUE(WaitFor([&]() { return clientsRunning() == 0; }, 10000)) << output().toStdString();
    // The record is closed: its lock is let go.
    const QString record = runtime.path() + "/data/Brovik Server/runs.sqlite";
    EXPECT_TRUE(QFile::exists(record));
    EXPECT_FALSE(QFile::exists(record + ".lock"));
    const QString all = output();
    const qsizetype unlock = all.indexOf("log: MCU<-: LOCK;0");
    const qsizetype exit = all.indexOf("log: MCU<-: EXIT");
    EXPECT_GE(unlock, 0);
    EXPECT_GT(exit, unlock);
}

// A relay client killed without a word is started again by the server: it
// comes up with every relay off and is told every output the server holds,
// the fault it caused stays latched, and the orderly end afterwards ends all
// three without starting anything again.
TEST_F(System, AKilledRelayClientIsStartedAgainWithEveryRelayOff) {
    server.start(BROVIK_SERVER, {});
    ASSERT_TRUE(server.waitForStarted(5000));
    const auto pump = [&](const QString& line, qsizetype from = 0, int ms = 20000) {
        return WaitFor(
            [&]() {
                server.waitForReadyRead(50);
                return output().indexOf(line, from) >= 0;
            },
            ms);
    };
    ASSERT_TRUE(pump("brovik.server: status: Bereit")) << output().toStdString();
    ASSERT_TRUE(WaitFor([&]() { return clientsRunning() == 2; }));
    const QList<qint64> quint = ProcessesOf(BROVIK_QUINTSIM, marker);
    ASSERT_EQ(quint.size(), 1);

    const qsizetype killedAt = output().size();
    ::kill(static_cast<pid_t>(quint[0]), SIGKILL);
    // The feature's own bound: gone for 3 s, then started.
    ASSERT_TRUE(pump("tip: Relais-Client neu gestartet", killedAt, 15000))
        << output().toStdString();
    const qsizetype restartedAt = output().indexOf("tip: Relais-Client neu gestartet", killedAt);
    ASSERT_TRUE(pump("brovik.quint: balloon: Client bereit", restartedAt))
        << output().toStdString();
    // Locked as at start-up, then told every output (the last one last).
    ASSERT_TRUE(pump("log: REL<-: SET_RELAIS_DUMMY;2;8;0", restartedAt)) << output().toStdString();
    EXPECT_LT(output().indexOf("log: REL<-: LOCK;1", restartedAt),
              output().indexOf("log: REL<-: SET_RELAIS;1;1;0", restartedAt));
    EXPECT_TRUE(pump("log: REL->: LOCK;OK", restartedAt)) << output().toStdString();
    const QList<qint64> again = ProcessesOf(BROVIK_QUINTSIM, marker);
    ASSERT_EQ(again.size(), 1);
    EXPECT_NE(again[0], quint[0]);
    // The fault stays latched: the status never says "Bereit" again.
    ASSERT_TRUE(pump("status: Fehler in der Steuerung!", killedAt)) << output().toStdString();
    EXPECT_LT(output().indexOf("brovik.server: status: Bereit", killedAt), 0);

    ::kill(static_cast<pid_t>(server.processId()), SIGTERM);
    ASSERT_TRUE(server.waitForFinished(10000));
    EXPECT_TRUE(WaitFor([&]() { return clientsRunning() == 0; }, 10000)) << output().toStdString();
    EXPECT_EQ(output().count("tip: Relais-Client neu gestartet"), 1);
    EXPECT_EQ(output().count("tip: Sensor-Client neu gestartet"), 0);
}

// The server killed in the middle of the program (it gets no chance to
// write anything more): what reached its record is there, the run shows as
// running until the next start marks it cut off. What the kill costs is
// printed: the samples since the last commit (the bound itself, the commit
// interval, is checked in virtual time, RunRecord.AtEveryMoment...).
TEST_F(System, AServerKilledMidProgramLeavesItsRunToBeMarkedCutOffAtTheNextStart) {
    using brovik::record::RecordDatabase;
    using brovik::record::RunEnd;
    const QString record = runtime.path() + "/data/Brovik Server/runs.sqlite";
    const auto stored = [&]() -> std::optional<brovik::record::RunData> {
        RecordDatabase view(record, RecordDatabase::Mode::View);
        const std::vector<brovik::record::RunSummary> runs = view.runs();
        return runs.empty() ? std::nullopt : view.run(runs.front().id);
    };
    const auto pump = [&](const QString& line, qsizetype from = 0) {
        return waitForOutput(line, from);
    };

    server.start(BROVIK_SERVER, {"--start-step", "0"});
    ASSERT_TRUE(server.waitForStarted(5000));
    ASSERT_TRUE(pump("brovik.server: tip: Programm gestartet")) << output().toStdString();
    ASSERT_TRUE(pump("brovik.server: log: Aufzeichnung in " + record)) << output().toStdString();
    // Some commits into the program.
    std::size_t committed = 0;
    ASSERT_TRUE(WaitFor([&]() {
        server.waitForReadyRead(50);
        const std::optional<brovik::record::RunData> run = stored();
        committed = run ? run->samples.size() : 0;
        return committed >= 12;
    }, 60000)) << output().toStdString();
    ::kill(static_cast<pid_t>(server.processId()), SIGKILL);
    const qint64 killedAt = QDateTime::currentMSecsSinceEpoch();
    ASSERT_TRUE(server.waitForFinished(10000));
    EXPECT_EQ(server.exitStatus(), QProcess::CrashExit);

    const std::optional<brovik::record::RunData> left = stored();
    ASSERT_TRUE(left);
    EXPECT_EQ(left->summary.end, RunEnd::Running);
    EXPECT_GE(left->samples.size(), committed);
    EXPECT_FALSE(left->steps.empty());
    ASSERT_FALSE(left->samples.empty());
    const double lostS = (killedAt - left->samples.back().tMs) / 1000.0;
    RecordProperty("seconds_of_samples_lost", QString::number(lostS, 'f', 1).toStdString());
    std::cout << "killed " << lostS << " s after the last sample in the record ("
              << left->samples.size() << " samples kept)" << std::endl;

    // The clients end once they have lost their link; then the next start.
    ASSERT_TRUE(WaitFor([&]() { return clientsRunning() == 0; })) << output().toStdString();
    const qsizetype restartedAt = output().size();
    server.start(BROVIK_SERVER, {});
    ASSERT_TRUE(server.waitForStarted(5000));
    ASSERT_TRUE(pump("als abgebrochen aufgezeichnet", restartedAt)) << output().toStdString();
    EXPECT_EQ(output().count("als abgebrochen aufgezeichnet"), 1);
    const std::optional<brovik::record::RunData> cut = stored();
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->summary.end, RunEnd::CutOff);
    EXPECT_EQ(cut->summary.endMs, left->samples.back().tMs);
    EXPECT_EQ(cut->samples, left->samples);

    ::kill(static_cast<pid_t>(server.processId()), SIGTERM);
    ASSERT_TRUE(server.waitForFinished(10000));
}

// A record file that is no database: the console says so once, and the
// server comes up as always.
TEST_F(System, ACorruptRecordIsSaidOnceAndTheServerRunsAsAlways) {
    const QString folder = runtime.path() + "/data/Brovik Server";
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile corrupt(folder + "/runs.sqlite");
    ASSERT_TRUE(corrupt.open(QIODevice::WriteOnly));
    corrupt.write(QByteArray(4096, 'x'));
    corrupt.close();

    server.start(BROVIK_SERVER, {});
    ASSERT_TRUE(server.waitForStarted(5000));
    const auto pump = [&](const QString& line) { return waitForOutput(line); };
    ASSERT_TRUE(pump("brovik.server: tip: Aufzeichnung aus: Datenbank " + folder +
                     "/runs.sqlite ist beschädigt"))
        << output().toStdString();
    ASSERT_TRUE(pump("brovik.server: status: Bereit")) << output().toStdString();
    ASSERT_TRUE(pump("log: MCU->: CHECK;OK")) << output().toStdString();
    EXPECT_EQ(output().count("Aufzeichnung aus"), 1);
    ::kill(static_cast<pid_t>(server.processId()), SIGTERM);
    ASSERT_TRUE(server.waitForFinished(10000));
    EXPECT_EQ(server.exitCode(), 0);
}

// A second connection on a client's port, of the same user: a copy started
// by hand, a leftover script. It says READY first, answers every CHECK with
// OK, and can say anything else it is told to.
class Stray {
public:
    explicit Stray(quint16 port) {
        WaitFor([&]() {
            socket.abort();
            socket.connectToHost(QStringLiteral("127.0.0.1"), port);
            return socket.waitForConnected(1000);
        });
        QObject::connect(&socket, &QTcpSocket::readyRead, [this]() {
            for (const QString& piece : brovik::SplitBlock(socket.readAll())) {
                if (piece.startsWith(QLatin1String("CHECK"))) {
                    send(QStringLiteral("CHECK;OK"));
                }
            }
        });
        send(QStringLiteral("READY"));
    }
    bool connected() const { return socket.state() == QAbstractSocket::ConnectedState; }
    void send(const QString& message) {
        socket.write(brovik::FrameClientMessage(message));
        socket.flush();
    }

    QTcpSocket socket;
};

// The server with both clients up and the program running from its start.
class Frozen : public System {
protected:
    void startRunning() {
        server.start(BROVIK_SERVER, {"--start-step", "0"});
        ASSERT_TRUE(server.waitForStarted(5000));
        ASSERT_TRUE(waitForOutput("brovik.server: tip: Programm gestartet")) << output().toStdString();
        ASSERT_TRUE(waitForOutput("log: REL->: CHECK;OK")) << output().toStdString();
        ASSERT_TRUE(WaitFor([&]() { return clientsRunning() == 2; }));
    }
    // Stops a client's process (SIGSTOP): it and its connection stay, it
    // answers nothing. Returns its process id.
    qint64 freeze(const char* program) {
        const QList<qint64> pids = ProcessesOf(program, marker);
        EXPECT_EQ(pids.size(), 1);
        if (pids.size() != 1) {
            return -1;
        }
        ::kill(static_cast<pid_t>(pids[0]), SIGSTOP);
        frozenAt.start();
        return pids[0];
    }
    // The fault the frozen client gives, how long it took, and what the
    // server does next: the process is asked to end, killed (SIGCONT never
    // comes), a new one started, ready and locked.
    void expectFoundEndedAndStartedAgain(const QString& link, const QString& name,
                                         const char* program, qint64 frozenPid,
                                         qsizetype from) {
        ASSERT_TRUE(waitForOutput("tip: " + link + " Antwort-Fehler/anderer Fehler", from))
            << output().toStdString();
        const qint64 foundMs = frozenAt.elapsed();
        RecordProperty("frozen_" + link.toStdString() + "_found_after_ms", std::to_string(foundMs));
        std::cout << link.toStdString() << ": the frozen client was found after " << foundMs
                  << " ms" << std::endl;
        ASSERT_TRUE(waitForOutput("status: Fehler in der Steuerung!", from)) << output().toStdString();
        ASSERT_TRUE(waitForOutput("tip: " + name + " antwortet nicht mehr und wird beendet", from))
            << output().toStdString();
        ASSERT_TRUE(waitForOutput("tip: " + name + " endet nicht von selbst und wird abgebrochen", from))
            << output().toStdString();
        ASSERT_TRUE(waitForOutput("tip: " + name + " neu gestartet", from)) << output().toStdString();
        EXPECT_GT(output().indexOf("tip: " + name + " neu gestartet", from),
                  output().indexOf(" wird abgebrochen", from));
        const QList<qint64> now = ProcessesOf(program, marker);
        ASSERT_EQ(now.size(), 1) << "not left behind next to the new one";
        EXPECT_NE(now[0], frozenPid);
        const qsizetype after = output().indexOf("tip: " + name + " neu gestartet", from);
        ASSERT_TRUE(waitForOutput("log: " + link + "->: READY", after)) << output().toStdString();
        EXPECT_TRUE(waitForOutput("log: " + link + "<-: LOCK;1", after)) << output().toStdString();
    }

    QElapsedTimer frozenAt;
};

// The relay client frozen while the program runs, with a second connection
// on its port that said READY and answers every CHECK: the relay link's
// fault all the same, and the frozen process is not left behind.
TEST_F(Frozen, AFrozenRelayClientIsFoundWhateverAnotherConnectionAnswers) {
    startRunning();
    Stray stray(brovik::server::RELPort);
    ASSERT_TRUE(waitForOutput("tip: REL: Meldungen von Verbindung ")) << output().toStdString();
    const qsizetype from = output().size();
    const qint64 pid = freeze(BROVIK_QUINTSIM);
    expectFoundEndedAndStartedAgain("REL", "Relais-Client", BROVIK_QUINTSIM, pid, from);
    // The server sent its relay commands into the frozen client no more
    // than the check took: the program is stopped.
    EXPECT_TRUE(output().indexOf("tip: Programm gestopt", from) >= 0) << output().toStdString();
    EXPECT_EQ(output().count("nicht der Client"), 1);
    EXPECT_TRUE(stray.connected());
}

// The sensor client frozen while the program pumps out: the sensor link's
// fault, the outputs off through the relay client, a new sensor client.
TEST_F(Frozen, AFrozenSensorClientIsFoundAndTheOutputsGoOff) {
    startRunning();
    Stray stray(brovik::server::MCUPort);
    // The drain pump (board 1, relay 3) runs.
    ASSERT_TRUE(waitForOutput("log: REL<-: SET_RELAIS;1;3;1")) << output().toStdString();
    const qsizetype from = output().size();
    const qint64 pid = freeze(BROVIK_TARVOSIM);
    ASSERT_TRUE(waitForOutput("tip: MCU Antwort-Fehler/anderer Fehler", from)) << output().toStdString();
    const qsizetype found = output().indexOf("tip: MCU Antwort-Fehler/anderer Fehler", from);
    EXPECT_TRUE(waitForOutput("log: REL<-: ZEROBYTE;1", found)) << output().toStdString();
    EXPECT_TRUE(waitForOutput("log: REL<-: ZEROBYTE;2", found)) << output().toStdString();
    expectFoundEndedAndStartedAgain("MCU", "Sensor-Client", BROVIK_TARVOSIM, pid, from);
}

// What another connection says changes no flag: no link fault, no fault,
// and the operator is told once.
TEST_F(System, AnotherConnectionsMessagesChangeNothing) {
    server.start(BROVIK_SERVER, {});
    ASSERT_TRUE(server.waitForStarted(5000));
    ASSERT_TRUE(waitForOutput("brovik.server: status: Bereit")) << output().toStdString();
    ASSERT_TRUE(waitForOutput("log: REL->: CHECK;OK")) << output().toStdString();
    Stray stray(brovik::server::RELPort);
    for (const char* message : {"ERROR", "SET_RELAIS;1;1;ERROR", "CHECK;ERROR", "EXIT", "WELCOME"}) {
        stray.send(QString::fromLatin1(message));
    }
    ASSERT_TRUE(waitForOutput("log: REL->: WELCOME")) << output().toStdString();
    // A whole check cycle (4 s) on purpose: nothing of it may count.
    const qsizetype from = output().indexOf("log: REL->: WELCOME");
    EXPECT_TRUE(NeverWithin(4000 + 500, [&]() {
        server.waitForReadyRead(50);
        const QString now = output().mid(from);
        return now.contains("tip: REL Fehler") || now.contains("tip: REL Beendet") ||
               now.contains("status: Fehler in der Steuerung");
    })) << output().toStdString();
    EXPECT_EQ(output().count("tip: REL: Meldungen von Verbindung "), 1) << output().toStdString();
    EXPECT_TRUE(output().contains(QStringLiteral(" (127.0.0.1:%1 an Port %2) zählen nicht")
                                      .arg(stray.socket.localPort())
                                      .arg(brovik::server::RELPort)))
        << output().toStdString();
}

// A relay client killed while another connection answers every CHECK, and
// greets the empty link: the dead client is found and started again, and
// the new one is the client.
TEST_F(System, ADeadClientIsStartedAgainThoughAnotherConnectionAnswersItsChecks) {
    server.start(BROVIK_SERVER, {});
    ASSERT_TRUE(server.waitForStarted(5000));
    ASSERT_TRUE(waitForOutput("brovik.server: status: Bereit")) << output().toStdString();
    ASSERT_TRUE(WaitFor([&]() { return clientsRunning() == 2; }));
    Stray stray(brovik::server::RELPort);
    ASSERT_TRUE(waitForOutput("tip: REL: Meldungen von Verbindung ")) << output().toStdString();
    const QList<qint64> quint = ProcessesOf(BROVIK_QUINTSIM, marker);
    ASSERT_EQ(quint.size(), 1);
    const qsizetype from = output().size();
    ::kill(static_cast<pid_t>(quint[0]), SIGKILL);
    ASSERT_TRUE(waitForOutput("tip: REL Verbindung verloren", from)) << output().toStdString();
    // It greets the empty link as a client would, before the new one comes.
    stray.send("WELCOME");
    stray.send("READY");
    ASSERT_TRUE(waitForOutput("tip: Relais-Client neu gestartet", from)) << output().toStdString();
    const qsizetype restarted = output().indexOf("tip: Relais-Client neu gestartet", from);
    ASSERT_TRUE(waitForOutput("log: REL->: READY", restarted)) << output().toStdString();
    ASSERT_TRUE(waitForOutput("log: REL<-: LOCK;1", restarted)) << output().toStdString();
    EXPECT_TRUE(waitForOutput("log: REL<-: SET_RELAIS_DUMMY;2;8;0", restarted)) << output().toStdString();
    EXPECT_TRUE(waitForOutput("log: REL->: LOCK;OK", restarted)) << output().toStdString();
    EXPECT_TRUE(stray.connected());
}

} // namespace
