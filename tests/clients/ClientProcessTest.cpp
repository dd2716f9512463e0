// The real client programs over the real ports: the test plays the server
// with a QTcpServer on 127.0.0.1:10021 (relay) and 10020 (sensor).

#include "tests/support/Wait.h"

#include <QByteArrayList>
#include <QCoreApplication>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace {

using brovik::test::Ended;
using brovik::test::WaitFor;

// Starts the program with no arguments, in an environment built from the temporary directory's
// path. The start is not awaited, so a program that fails to start only shows up later, when
// Accept or Ended gives up waiting.
std::unique_ptr<QProcess> Launch(const QString& program, const QTemporaryDir& runtimeDir) {
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(brovik::test::ProgramEnvironment(runtimeDir.path()));
    process->start(program, {});
    return process;
}

// The test's server end of one link.
class Link {
public:
    // The listen result is stored rather than asserted because a constructor cannot use gtest's
    // ASSERT macros. The tests check it right after construction so that a taken port fails with
    // its own message.
    explicit Link(quint16 port) { listening = server.listen(QHostAddress::LocalHost, port); }
    bool Accept() {
        // WaitFor polls until a client has connected. If none connects in time, Accept returns
        // false and peer stays null.
        if (!WaitFor([&]() { return server.hasPendingConnections(); })) {
            return false;
        }
        peer = server.nextPendingConnection();
        // From here on, everything the client writes piles up in received. Expect only ever looks
        // at this buffer, never at the socket.
        QObject::connect(peer, &QTcpSocket::readyRead, [this]() { received += peer->readAll(); });
        received += peer->readAll(); // what arrived before the connection above
        return true;
    }
    // Waits until the client's replies so far end with the expected text.
    bool Expect(const QByteArray& tail) {
        // Only the end of the whole buffer is compared. A reply that is followed by any further
        // bytes would therefore no longer match, which is why every call comes straight after the
        // Send it answers.
        return WaitFor([&]() { return received.endsWith(tail); });
    }
    void Send(const QByteArray& message) {
        // Each outgoing message is framed as ':' + text + ';', for example Send("LOCK;1") writes
        // ":LOCK;1;". The client's replies come back starting with ':' but without the closing
        // ';', so expectations look like ":LOCK;OK".
        peer->write(":" + message + ";");
        // flush hands the bytes to the socket at once instead of leaving them until the event loop
        // next runs.
        peer->flush();
    }
    QTcpServer server;
    QTcpSocket* peer = nullptr;
    QByteArray received;
    bool listening = false;
};

// One run of a client program. command and reply form the one program-specific exchange, and
// serverSaysExit chooses how the session ends.
struct ProgramCase {
    const char* name;
    QString program;
    quint16 port;
    QByteArray command, reply;
    bool serverSaysExit; // else the server goes away
    // Makes gtest name the failing case instead of dumping the struct's bytes.
    friend void PrintTo(const ProgramCase& c, std::ostream* os) { *os << c.name; }
};

class Program : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(Program, ConnectsGreetsReportsReadyAnswersAndEnds) {
    const ProgramCase& c = GetParam();
    QTemporaryDir runtimeDir;
    Link link(c.port);
    // Without the listening port the client would have nobody to connect to, so the rest of the
    // test is pointless.
    ASSERT_TRUE(link.listening) << "port " << c.port << " is taken";
    auto process = Launch(c.program, runtimeDir);
    ASSERT_TRUE(link.Accept());
    // The greeting and the ready report arrive back to back in one stream, each with its leading
    // ':'.
    ASSERT_TRUE(link.Expect(":WELCOME:READY")) << link.received.toStdString();

    link.Send("LOCK;1");
    ASSERT_TRUE(link.Expect(":LOCK;OK"));
    link.Send(c.command);
    // The reply is checked with its leading ':' so that a match cannot come from the tail of an
    // earlier reply.
    ASSERT_TRUE(link.Expect(":" + c.reply)) << link.received.toStdString();
    link.Send("CHECK");
    ASSERT_TRUE(link.Expect(":CHECK;OK"));

    if (c.serverSaysExit) {
        link.Send("EXIT");
        // The server's EXIT is acknowledged first, and the client then sends its own EXIT:
        // ":EXIT;OK" followed by ":EXIT".
        EXPECT_TRUE(link.Expect(":EXIT;OK:EXIT")) << link.received.toStdString();
    } else {
        // Closing both the accepted socket and the listener makes the client lose its link with
        // nothing left listening on the port.
        link.peer->close();
        link.server.close();
    }
    ASSERT_TRUE(Ended(*process));
    EXPECT_EQ(process->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process->exitCode(), 0);
    const QString console = QString::fromUtf8(process->readAllStandardError());
    // The relay program (port 10021) writes its console lines under brovik.quint, and the sensor
    // program (10020) under brovik.tarvo.
    const QString source = c.port == 10021 ? "brovik.quint: " : "brovik.tarvo: ";
    EXPECT_TRUE(console.contains(source +
                                 QStringLiteral("balloon: Verbunden mit localhost:%1").arg(c.port)))
        << console.toStdString();
    EXPECT_TRUE(console.contains(source + "status: Beende Programm"));
    // The lost-connection line must appear exactly in the cases where the server went away, and
    // must be absent after an orderly EXIT.
    EXPECT_EQ(console.contains(source + "balloon: Verbindung verloren! Beende Programm"),
              !c.serverSaysExit)
        << console.toStdString();
}

// Each program is run twice: once ended by the server's EXIT and once by the server disappearing.
INSTANTIATE_TEST_SUITE_P(Clients, Program,
                         ::testing::Values(ProgramCase{"relay_exit", QUINTSIM, 10021,
                                                       "SET_RELAIS;1;3;1", "SET_RELAIS;OK", true},
                                           ProgramCase{"relay_server_gone", QUINTSIM, 10021,
                                                       "RESUME_DUMMY;2", "RESUME_DUMMY;OK", false},
                                           ProgramCase{"sensor_exit", TARVOSIM, 10020,
                                                       "GET_WW_STATE", "GET_WW_STATE;0", true},
                                           ProgramCase{"sensor_server_gone", TARVOSIM, 10020,
                                                       "GET_IN_SUM", "GET_IN_SUM;0", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Its first poll shows nowhere outside: the test asks until the answer is
// the simulated reading. Before that poll only the 0 it starts with may
// come.
TEST(SensorProgram, AnswersTheSimulatedTemperatureAfterItsFirstPoll) {
    QTemporaryDir runtimeDir;
    Link link(10020);
    ASSERT_TRUE(link.listening);
    auto process = Launch(TARVOSIM, runtimeDir);
    ASSERT_TRUE(link.Accept());
    ASSERT_TRUE(link.Expect(":WELCOME:READY"));
    // Clearing received first means the returned bytes hold only the answer to this one GET_TEMP.
    const auto ask = [&]() {
        link.received.clear();
        link.Send("GET_TEMP");
        // A reply has no end mark: wait for one of the two it may be.
        WaitFor([&]() {
            return link.received.endsWith(":GET_TEMP;0") || link.received.endsWith(":GET_TEMP;561");
        });
        return link.received;
    };
    QByteArrayList answers;
    // The question is asked again and again until the simulated reading appears. Every answer
    // collected along the way is kept for the failure message and for the loop below.
    EXPECT_TRUE(WaitFor([&]() {
        answers.append(ask());
        return answers.last() == ":GET_TEMP;561";
    })) << answers.join(' ').toStdString();
    // Before the reading shows up, only the starting 0 is allowed. Any other value means the
    // client answered with something it should never hold.
    for (const QByteArray& answer : answers) {
        EXPECT_TRUE(answer == ":GET_TEMP;0" || answer == ":GET_TEMP;561") << answer.toStdString();
    }
    link.Send("EXIT");
    EXPECT_TRUE(Ended(*process));
}

TEST(RelayProgram, WithoutAServerEndsWithTheSocketError) {
    {
        // The probe lives only inside this block. It proves the port is free and then releases it,
        // so nothing is listening on it when the program starts.
        Link probe(10021);
        ASSERT_TRUE(probe.listening) << "port 10021 is taken";
    }
    QTemporaryDir runtimeDir;
    auto process = Launch(QUINTSIM, runtimeDir);
    ASSERT_TRUE(Ended(*process));
    // Even though the connection failed, the program is expected to end with code 0.
    EXPECT_EQ(process->exitCode(), 0);
    const QString console = QString::fromUtf8(process->readAllStandardError());
    EXPECT_TRUE(console.contains("brovik.quint: balloon: Fehler 111. Beende Programm"))
        << console.toStdString();
}

// Both copies share the same runtime directory, which is what lets the second copy detect the
// first.
TEST(RelayProgram, ASecondCopyIsRefusedAndTheFirstGoesOn) {
    QTemporaryDir runtimeDir;
    Link link(10021);
    ASSERT_TRUE(link.listening);
    auto first = Launch(QUINTSIM, runtimeDir);
    ASSERT_TRUE(link.Accept());
    ASSERT_TRUE(link.Expect(":WELCOME:READY"));

    auto second = Launch(QUINTSIM, runtimeDir);
    QByteArray console;
    EXPECT_TRUE(WaitFor([&]() {
        // Standard error is collected across polls, because the guard line may arrive in several
        // reads.
        console += second->readAllStandardError();
        return console.contains("brovik.quint: guard: Anwendung läuft bereits!");
    })) << console.toStdString();
    // On this platform nobody sees a message box: the copy ends by itself.
    EXPECT_TRUE(Ended(*second));
    // The refused copy must never have opened a connection to the server.
    EXPECT_FALSE(link.server.hasPendingConnections());

    // The first copy still answers on its link, showing that the refused second start left it
    // untouched.
    link.Send("CHECK");
    EXPECT_TRUE(link.Expect(":CHECK;OK"));
    link.Send("EXIT");
    EXPECT_TRUE(Ended(*first));
}

// Ended by the system, even while locked, the relay client still switches
// every relay off and says goodbye on its link.
TEST(RelayProgram, TerminationSignalRunsTheOrderlyEnd) {
    QTemporaryDir runtimeDir;
    Link link(10021);
    ASSERT_TRUE(link.listening);
    auto process = Launch(QUINTSIM, runtimeDir);
    ASSERT_TRUE(link.Accept());
    ASSERT_TRUE(link.Expect(":WELCOME:READY"));
    link.Send("LOCK;1");
    ASSERT_TRUE(link.Expect(":LOCK;OK"));

    process->terminate(); // SIGTERM
    // Even while locked, the termination signal leads to the client's own EXIT on the link before
    // the process ends.
    ASSERT_TRUE(link.Expect(":EXIT")) << link.received.toStdString();
    ASSERT_TRUE(Ended(*process));
    EXPECT_EQ(process->exitStatus(), QProcess::NormalExit);
    const QString console = QString::fromUtf8(process->readAllStandardError());
    // Board 1, then board 2: the second, unchanged status is not written again.
    EXPECT_EQ(console.count("brovik.quint: status: Alle Relais aus"), 1) << console.toStdString();
    EXPECT_TRUE(console.contains("brovik.quint: status: Beende Programm"));
}

} // namespace
