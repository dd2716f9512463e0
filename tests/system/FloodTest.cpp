// A peer that floods: each real program, sent one oversized message and one
// block of 100,000 valid messages, stays alive, keeps its rhythm on the wire
// and answers normally afterwards.

#include "server/core/ServerConstants.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/Wait.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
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

// Everything that arrives on a socket, with the times of its message starts.
struct Wire {
    explicit Wire(QTcpSocket* s) : socket(s) {
        clock.start();
        QObject::connect(socket, &QTcpSocket::readyRead, [this]() { read(); });
        read();
    }
    void read() {
        const QByteArray bytes = socket->readAll();
        for (qsizetype i = bytes.indexOf(':'); i >= 0; i = bytes.indexOf(':', i + 1)) {
            times.push_back(clock.elapsed());
        }
        text += bytes;
    }
    void send(const QByteArray& bytes) {
        socket->write(bytes);
        socket->flush();
    }
    // The longest pause between two arrivals after from (ms), up to now.
    qint64 longestGapSince(qint64 from) const {
        qint64 last = from, longest = 0;
        for (qint64 t : times) {
            if (t >= from) {
                longest = std::max(longest, t - last);
                last = t;
            }
        }
        return std::max(longest, clock.elapsed() - last);
    }
    QTcpSocket* socket;
    QElapsedTimer clock;
    QByteArray text;
    std::vector<qint64> times;
};

// Runs the event loop (writes go out, replies come in) for ms.
void RunEvents(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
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

    const qint64 start = wire.clock.elapsed();
    wire.send(Flood(c.valid));
    // Answers flow from the start: never a second without one while the
    // program works the flood off.
    ASSERT_TRUE(WaitFor([&]() { return wire.text.count(c.answer) >= 1000; }));
    EXPECT_LT(wire.longestGapSince(start), 1000);
    RunEvents(1500); // until it is through
    EXPECT_EQ(process->state(), QProcess::Running);

    QElapsedTimer answer;
    answer.start();
    const qsizetype before = wire.text.size();
    wire.send(":CHECK");
    ASSERT_TRUE(WaitFor([&]() { return wire.text.indexOf(":CHECK;OK", before) >= 0; }));
    EXPECT_LT(answer.elapsed(), 1000);

    wire.send(":EXIT");
    EXPECT_TRUE(WaitFor([&]() { return process->state() == QProcess::NotRunning; }) ||
                process->waitForFinished(Patience));
}

INSTANTIATE_TEST_SUITE_P(
    Clients, FloodedClient,
    ::testing::Values(ClientCase{"TarvoSim", BROVIK_TARVOSIM, 10020, "GET_TEMP", ":GET_TEMP;"},
                      ClientCase{"QuintSim", BROVIK_QUINTSIM, 10021, "LOCK;1", ":LOCK;OK"}),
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

    const qint64 start = mcu.clock.elapsed();
    rel.send(Flood("READY"));
    RunEvents(8000);
    // The poll (every 2 s) and the check (every 4 s) go on at their pace.
    EXPECT_LT(mcu.longestGapSince(start), 2000 + 1000);
    EXPECT_GE(mcu.text.count(":GET_TEMP;"), 5);
    EXPECT_EQ(process->state(), QProcess::Running);

    const qsizetype polled = mcu.text.count(":GET_TEMP;");
    ASSERT_TRUE(WaitFor([&]() { return mcu.text.count(":GET_TEMP;") > polled; }));
    // And it ends in order: both clients told to exit.
    process->terminate();
    EXPECT_TRUE(WaitFor([&]() { return rel.text.contains(":LOCK;0;:EXIT;"); }));
    EXPECT_TRUE(process->waitForFinished(Patience));
    EXPECT_EQ(process->exitCode(), 0);
}

} // namespace
