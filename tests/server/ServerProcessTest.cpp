// The real BrovikServer over the real ports, with a scripted client on each.
// The server runs from a private folder that holds a copy of it and nothing
// else it could launch, with a runtime folder of its own for the guard.

#include "server/core/ServerConstants.h"
#include "shared/core/LinkProtocol.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/Wait.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>
#include <memory>

using namespace brovik;
using namespace brovik::server;

namespace {

using test::WaitFor;

class ScriptedClient {
public:
    // Until the server listens: a refused connect is tried again.
    bool connectTo(quint16 port) {
        return WaitFor([&]() {
            socket.abort();
            socket.connectToHost(QStringLiteral("127.0.0.1"), port);
            return socket.waitForConnected(1000);
        });
    }

    void send(const QString& message) {
        socket.write(FrameClientMessage(message));
        socket.flush();
        socket.waitForBytesWritten(1000);
    }

    // Waits until message has arrived at or after index from; its index, or
    // -1 when it did not come.
    qsizetype waitFor(const QString& message, qsizetype from = 0) {
        WaitFor([&]() {
            read();
            return messages.indexOf(message, from) >= 0;
        });
        return messages.indexOf(message, from);
    }

    bool waitForDisconnect() {
        const bool gone = WaitFor([&]() {
            read();
            return socket.state() != QAbstractSocket::ConnectedState;
        });
        read();
        return gone;
    }

    QTcpSocket socket;
    QStringList messages; // without frames

private:
    // What has arrived so far.
    void read() {
        for (QString piece : SplitBlock(socket.readAll())) {
            if (piece.endsWith(u';')) {
                piece.chop(1);
            }
            messages.append(piece);
        }
    }
};

class ServerProcess : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        program = folder.filePath("BrovikServer");
        ASSERT_TRUE(QFile::copy(QStringLiteral(BROVIK_SERVER), program));
        runtime = folder.filePath("run");
        ASSERT_TRUE(QDir().mkdir(runtime));
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    void TearDown() override {
        for (auto& p : processes) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(5000);
            }
        }
    }

    // Starts a copy of the server; its standard error goes to errFile.
    QProcess& start(const QString& errFile, const QString& workingDir = {}) {
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(test::ProgramEnvironment(runtime));
        p->setStandardErrorFile(folder.filePath(errFile));
        p->setStandardOutputFile(QProcess::nullDevice());
        p->setWorkingDirectory(workingDir.isEmpty() ? folder.path() : workingDir);
        p->start(program, {});
        EXPECT_TRUE(p->waitForStarted(5000));
        processes.push_back(std::move(p));
        return *processes.back();
    }

    QString errorText(const QString& errFile) {
        QFile file(folder.filePath(errFile));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    bool waitForErrorLine(const QString& errFile, const QString& line) {
        return WaitFor([&]() { return errorText(errFile).split(u'\n').contains(line); });
    }

    // The orderly end: both clients are unlocked and told to exit, then
    // dropped, and the process ends by itself.
    void expectOrderlyEnd(QProcess& server, ScriptedClient& tarvo, ScriptedClient& quint) {
        for (ScriptedClient* client : {&tarvo, &quint}) {
            const qsizetype unlock = client->waitFor("LOCK;0");
            ASSERT_GE(unlock, 0);
            EXPECT_EQ(client->waitFor("EXIT", unlock), unlock + 1);
            EXPECT_TRUE(client->waitForDisconnect());
            EXPECT_EQ(client->messages.size(), unlock + 2);
        }
        ASSERT_TRUE(test::Ended(server));
        EXPECT_EQ(server.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(server.exitCode(), 0);
    }

    QTemporaryDir folder;
    QString program;
    QString runtime;
    std::vector<std::unique_ptr<QProcess>> processes;
};

TEST_F(ServerProcess, LocksAndPollsItsClientsAndEndsInOrderOnSigterm) {
    QElapsedTimer sinceStart;
    sinceStart.start();
    QProcess& server = start("server.err");
    ScriptedClient tarvo, quint;
    ASSERT_TRUE(tarvo.connectTo(MCUPort));
    ASSERT_TRUE(quint.connectTo(RELPort));
    for (ScriptedClient* client : {&tarvo, &quint}) {
        client->send("WELCOME");
        client->send("READY");
    }

    ASSERT_EQ(tarvo.waitFor("LOCK;1"), 0);
    ASSERT_EQ(quint.waitFor("LOCK;1"), 0);
    // Sent by the start-up's second step, not at once. Only a lower bound:
    // a loaded machine makes it longer, never shorter. The steps' times are
    // checked in virtual time (Startup.StepsRunAtOneTwoThreeAndFourSeconds).
    EXPECT_GE(sinceStart.elapsed(), 1500);

    // The five polls, in order, as the first ones after the start-up's
    // messages.
    const qsizetype polls = tarvo.waitFor("GET_TEMP");
    ASSERT_GE(polls, 1);
    ASSERT_GE(tarvo.waitFor("GET_WW_STATE", polls), polls);
    EXPECT_EQ(tarvo.messages.mid(polls, 5),
              QStringList({"GET_TEMP", "GET_IN", "GET_IN_SUM", "GET_WW_TIME", "GET_WW_STATE"}));
    // Ready at the last start-up step: the inflow counter is switched off.
    EXPECT_EQ(tarvo.messages.mid(0, polls), QStringList({"LOCK;1", "DISABLE_IN"}));
    EXPECT_EQ(quint.messages, QStringList({"LOCK;1"}));

    tarvo.send("GET_TEMP;561");
    EXPECT_TRUE(waitForErrorLine("server.err", "brovik.server: log: MCU->: GET_TEMP;561"));
    EXPECT_TRUE(waitForErrorLine("server.err", "brovik.server: status: Bereit"));

    server.terminate(); // SIGTERM
    expectOrderlyEnd(server, tarvo, quint);
    const QStringList lines = errorText("server.err").split(u'\n');
    EXPECT_TRUE(lines.contains("brovik.server: log: Beende Programm"));
    EXPECT_TRUE(lines.contains("brovik.server: log: REL<-: EXIT"));
}

TEST_F(ServerProcess, ASecondCopyRefusesWhileTheFirstKeepsItsPorts) {
    QProcess& first = start("first.err");
    ScriptedClient tarvo, quint;
    ASSERT_TRUE(tarvo.connectTo(MCUPort));
    ASSERT_TRUE(quint.connectTo(RELPort));
    tarvo.send("READY");
    ASSERT_GE(tarvo.waitFor("LOCK;1"), 0);

    QProcess& second = start("second.err");
    // Nobody would see a message box on this platform: the refusal goes to
    // standard error and the copy ends at once.
    ASSERT_TRUE(test::Ended(second));
    EXPECT_TRUE(errorText("second.err")
                    .split(u'\n')
                    .contains("brovik.server: guard: Anwendung läuft bereits!"));
    EXPECT_FALSE(errorText("second.err").contains("brovik.server: log:"));

    // The first goes on serving its clients and accepts new ones.
    EXPECT_EQ(first.state(), QProcess::Running);
    const qsizetype polled = tarvo.messages.size();
    EXPECT_GE(tarvo.waitFor("GET_TEMP", polled), polled);
    ScriptedClient another;
    ASSERT_TRUE(another.connectTo(RELPort));
    another.send("LOCK;OK");
    EXPECT_TRUE(waitForErrorLine("first.err", "brovik.server: log: REL->: LOCK;OK"));

    first.terminate();
    expectOrderlyEnd(first, tarvo, quint);
}

TEST_F(ServerProcess, LaunchesBothClientsFromItsOwnFolderAndEndsOnSigint) {
    // Stand-ins for the clients that only note how they were started.
    const ClientPrograms names = ClientProgramsFor(true);
    for (const QString& name : {names.sensorClient, names.relayClient}) {
        QFile script(folder.filePath(name));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\necho \"$0|$#\" >> \"$(dirname \"$0\")/launched.txt\"\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // Started from another folder: the clients are still found in its own.
    QProcess& server = start("server.err", runtime);
    ScriptedClient tarvo, quint;
    ASSERT_TRUE(tarvo.connectTo(MCUPort));
    ASSERT_TRUE(quint.connectTo(RELPort));

    QStringList launched;
    WaitFor([&]() {
        QFile file(folder.filePath("launched.txt"));
        if (file.open(QIODevice::ReadOnly)) {
            launched = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
        }
        return launched.size() >= 2;
    });
    launched.sort();
    QStringList expected = {folder.filePath(names.sensorClient) + "|0",
                            folder.filePath(names.relayClient) + "|0"};
    expected.sort();
    EXPECT_EQ(launched, expected);

    ASSERT_GE(tarvo.waitFor("LOCK;1"), 0);
    ::kill(static_cast<pid_t>(server.processId()), SIGINT);
    expectOrderlyEnd(server, tarvo, quint);
}

} // namespace

namespace {

// A scripted client that answers every CHECK with OK.
void AnswerChecks(ScriptedClient& client, qsizetype& answered) {
    for (qsizetype i = answered; i < client.messages.size(); ++i) {
        if (client.messages[i] == "CHECK") {
            client.send("CHECK;OK");
        }
    }
    answered = client.messages.size();
}

const QString FaultLine =
    "brovik.server: status: Fehler in der Steuerung! Bitte beheben und neu starten";

TEST_F(ServerProcess, ARelayClientThatNeverGetsReadyMeetsTheFaultReactionOnTheFirstCheckTick) {
    QProcess& server = start("server.err");
    ScriptedClient tarvo, quint;
    ASSERT_TRUE(tarvo.connectTo(MCUPort));
    ASSERT_TRUE(quint.connectTo(RELPort));
    tarvo.send("WELCOME");
    tarvo.send("READY");
    quint.send("WELCOME"); // and never READY

    const qsizetype check = quint.waitFor("CHECK");
    ASSERT_GE(check, 0);
    EXPECT_EQ(quint.waitFor("ZEROBYTE;1", check), check + 1);
    EXPECT_EQ(quint.waitFor("ZEROBYTE;2", check), check + 2);
    EXPECT_TRUE(waitForErrorLine("server.err", FaultLine));

    server.terminate();
    expectOrderlyEnd(server, tarvo, quint);
}

// How soon the reaction comes is a matter of the server's timers, checked in
// virtual time (Supervision.AReadingOfSeventyThreeDegrees...); here the real
// program over real links.
TEST_F(ServerProcess, ATemperatureOfSeventyThreeDegreesBringsTheFaultReaction) {
    QProcess& server = start("server.err");
    ScriptedClient tarvo, quint;
    ASSERT_TRUE(tarvo.connectTo(MCUPort));
    ASSERT_TRUE(quint.connectTo(RELPort));
    for (ScriptedClient* client : {&tarvo, &quint}) {
        client->send("WELCOME");
        client->send("READY");
    }
    // Healthy: the first check tick reports "Bereit".
    ASSERT_GE(quint.waitFor("CHECK"), 0);
    ASSERT_GE(tarvo.waitFor("CHECK"), 0);
    qsizetype tarvoAnswered = 0, quintAnswered = 0;
    AnswerChecks(tarvo, tarvoAnswered);
    AnswerChecks(quint, quintAnswered);
    ASSERT_GE(tarvo.waitFor("GET_TEMP"), 0);

    tarvo.send("GET_TEMP;24"); // 73.01 °C
    ASSERT_GE(quint.waitFor("ZEROBYTE;1"), 0);
    EXPECT_TRUE(waitForErrorLine("server.err",
                                 "brovik.server: tip: Maschine über Maximaltemperatur 73 °C"));
    EXPECT_TRUE(waitForErrorLine("server.err", FaultLine));
    // The temperature, not a link, was the first fault.
    const QStringList tips = errorText("server.err").split(u'\n').filter("brovik.server: tip: ");
    ASSERT_FALSE(tips.isEmpty());
    EXPECT_EQ(tips.first(), "brovik.server: tip: Maschine über Maximaltemperatur 73 °C");

    server.terminate();
    expectOrderlyEnd(server, tarvo, quint);
}

} // namespace
