// A peer that floods: each real program, sent one oversized message and one
// block of 100,000 valid messages, stays alive, keeps answering or polling
// while it works the flood off, and answers normally afterwards. How long
// it stalls meanwhile is a figure of bench/FloodBench.cpp, not a test.

#include "server/core/ServerConstants.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/Wait.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

using namespace brovik;
using brovik::test::Patience;
using brovik::test::WaitFor;

namespace {

// One message of a megabyte, then 100,000 copies of a valid one, written at
// once (the writes go on while the program reads).
QByteArray Flood(const QByteArray& valid) {
    QByteArray flood = ':' + QByteArray(1 << 20, 'X');
    flood.reserve(flood.size() + 100000 * (valid.size() + 1));
    for (int i = 0; i < 100000; ++i) {
        flood += ':' + valid;
    }
    return flood;
}

// Everything that arrives on a socket.
struct Wire {
    explicit Wire(QTcpSocket* s) : socket(s) {
        QObject::connect(socket, &QTcpSocket::readyRead, [this]() { read(); });
        read();
    }
    void read() { text += socket->readAll(); }
    void send(const QByteArray& bytes) {
        socket->write(bytes);
        socket->flush();
    }
    QTcpSocket* socket;
    QByteArray text;
};

// Sends probe until its answer comes back. The order of a link's messages
// never changes, so once it does, every message sent before it has been
// handled or dropped: the flood is through. A probe that finds the queue
// full is dropped, so it goes out again, at most every 200 ms.
bool WorkedOff(Wire& wire, const QByteArray& probe, const QByteArray& answer) {
    const qsizetype from = wire.text.size();
    QDeadlineTimer again;
    return WaitFor([&]() {
        if (wire.text.indexOf(answer, from) >= 0) {
            return true;
        }
        if (again.hasExpired()) {
            wire.send(probe);
            again.setRemainingTime(200);
        }
        return false;
    });
}

std::unique_ptr<QProcess> Start(const QString& program, const QString& runtime) {
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(test::ProgramEnvironment(runtime));
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    process->start(program, {});
    return process;
}

struct ClientCase {
    const char* name;
    QString program;
    quint16 port;
    QByteArray valid, answer;
    QByteArray probe, probeAnswer; // a message the flood does not hold
    friend void PrintTo(const ClientCase& c, std::ostream* os) { *os << c.name; }
};

class FloodedClient : public ::testing::TestWithParam<ClientCase> {};

TEST_P(FloodedClient, StaysAliveKeepsAnsweringAndAnswersNormallyAfterwards) {
    const ClientCase& c = GetParam();
    QTemporaryDir runtime;
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, c.port));
    auto process = Start(c.program, runtime.path());
    ASSERT_TRUE(WaitFor([&]() { return server.hasPendingConnections(); }));
    Wire wire(server.nextPendingConnection());
    ASSERT_TRUE(WaitFor([&]() { return wire.text.contains(":READY"); }));

    wire.send(Flood(c.valid));
    // Answers flow while the program works the flood off.
    ASSERT_TRUE(WaitFor([&]() { return wire.text.count(c.answer) >= 1000; }));
    ASSERT_TRUE(WorkedOff(wire, ':' + c.probe, ':' + c.probeAnswer));
    EXPECT_EQ(process->state(), QProcess::Running);

    const qsizetype before = wire.text.size();
    wire.send(":CHECK");
    ASSERT_TRUE(WaitFor([&]() { return wire.text.indexOf(":CHECK;OK", before) >= 0; }));

    wire.send(":EXIT");
    EXPECT_TRUE(test::Ended(*process));
}

INSTANTIATE_TEST_SUITE_P(
    Clients, FloodedClient,
    ::testing::Values(ClientCase{"TarvoSim", BROVIK_TARVOSIM, 10020, "GET_TEMP", ":GET_TEMP;",
                                 "GET_WW_STATE", "GET_WW_STATE;"},
                      ClientCase{"QuintSim", BROVIK_QUINTSIM, 10021, "LOCK;1", ":LOCK;OK",
                                 "RESUME_DUMMY;1", "RESUME_DUMMY;OK"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FloodedServer, KeepsPollingAndCheckingTheOtherLinkAndAnswersNormallyAfterwards) {
    // A copy of the server alone in a folder: it launches no client.
    QTemporaryDir folder;
    const QString program = folder.filePath("BrovikServer");
    ASSERT_TRUE(QFile::copy(BROVIK_SERVER, program));
    const QString runtime = folder.filePath("run");
    ASSERT_TRUE(QDir().mkdir(runtime));
    auto process = Start(program, runtime);

    QTcpSocket mcuSocket, relSocket;
    ASSERT_TRUE(WaitFor([&]() {
        mcuSocket.abort();
        mcuSocket.connectToHost(QHostAddress::LocalHost, server::MCUPort);
        return mcuSocket.waitForConnected(200);
    }));
    relSocket.connectToHost(QHostAddress::LocalHost, server::RELPort);
    ASSERT_TRUE(relSocket.waitForConnected(Patience));
    Wire mcu(&mcuSocket), rel(&relSocket);
    mcu.send(":WELCOME:READY");
    rel.send(":WELCOME:READY");
    // Healthy links: every CHECK answered.
    QObject::connect(&mcuSocket, &QTcpSocket::readyRead, [&]() {
        if (mcu.text.endsWith(":CHECK;")) {
            mcu.send(":CHECK;OK");
        }
    });
    QObject::connect(&relSocket, &QTcpSocket::readyRead, [&]() {
        if (rel.text.endsWith(":CHECK;")) {
            rel.send(":CHECK;OK");
        }
    });
    ASSERT_TRUE(WaitFor([&]() { return mcu.text.count(":GET_TEMP;") >= 2; }));

    const qsizetype start = mcu.text.size();
    rel.send(Flood("READY"));
    // The poll (every 2 s) and the check (every 4 s) of the other link go
    // on: three polls and a check after the flood began.
    EXPECT_TRUE(WaitFor([&]() {
        return mcu.text.sliced(start).count(":GET_TEMP;") >= 3 &&
               mcu.text.indexOf(":CHECK;", start) >= 0;
    })) << mcu.text.toStdString();
    EXPECT_GE(mcu.text.count(":GET_TEMP;"), 5);
    EXPECT_EQ(process->state(), QProcess::Running);

    const qsizetype polled = mcu.text.count(":GET_TEMP;");
    ASSERT_TRUE(WaitFor([&]() { return mcu.text.count(":GET_TEMP;") > polled; }));
    // And it ends in order: both clients told to exit.
    process->terminate();
    EXPECT_TRUE(WaitFor([&]() { return rel.text.contains(":LOCK;0;:EXIT;"); }));
    EXPECT_TRUE(test::Ended(*process));
    EXPECT_EQ(process->exitCode(), 0);
}

} // namespace
