// The client port accepts a server only of its own user.

#include "shared/adapters/TcpLinkPorts.h"
#include "tests/support/Wait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <cerrno>
#include <functional>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace brovik;
using brovik::test::WaitFor;

namespace {

// Records every callback of a client port. The lambdas capture this, so an Events must stay where
// it was built while the port can still call it.
struct Events {
    explicit Events(ClientPort& port) {
        port.onConnected = [this]() { connected = true; };
        port.onDisconnected = [this]() { disconnected = true; };
        port.onError = [this](int code) { error = code; };
        port.onData = [this](const QByteArray& b) { data += b; };
    }
    bool connected = false;
    bool disconnected = false;
    int error = 0;
    QByteArray data;
};

TEST(TcpClientPort, ConnectsToAServerOfItsOwnUser) {
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    TcpClientPort port(server.serverPort());
    Events events(port);
    port.connectToServer();
    // Both sides must see the connection: the client's onConnected and the server's pending
    // socket.
    ASSERT_TRUE(WaitFor([&]() { return events.connected && server.hasPendingConnections(); }));
    EXPECT_TRUE(port.isActive());
    QTcpSocket* peer = server.nextPendingConnection();

    port.write(":WELCOME");
    // Eight bytes is the length of ":WELCOME". Bytes pass through unchanged in both directions.
    ASSERT_TRUE(WaitFor([&]() { return peer->bytesAvailable() >= 8; }));
    EXPECT_EQ(peer->readAll(), QByteArray(":WELCOME"));
    peer->write(":LOCK;1;");
    peer->flush();
    ASSERT_TRUE(WaitFor([&]() { return !events.data.isEmpty(); }));
    EXPECT_EQ(events.data, QByteArray(":LOCK;1;"));

    peer->close();
    ASSERT_TRUE(WaitFor([&]() { return events.disconnected; }));
    EXPECT_FALSE(port.isActive());
    // A disconnect caused by the server is not an error, so error stays 0.
    EXPECT_EQ(events.error, 0);
}

// The parameter is what the owner lookup reports: another user id, or no owner found.
class ForeignServer : public ::testing::TestWithParam<std::optional<unsigned>> {};

TEST_P(ForeignServer, IsRefusedAsASocketError) {
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    const auto owner = GetParam();
    // The injected lookup replaces the real one and ignores the addresses and ports it is given.
    TcpClientPort port(
        server.serverPort(),
        [owner](const QHostAddress&, quint16, const QHostAddress&, quint16) { return owner; });
    Events events(port);
    port.connectToServer();
    ASSERT_TRUE(WaitFor([&]() { return events.error != 0; }));
    // A foreign or unknown owner is reported through onError as EACCES, never as a connection.
    // Writes made afterwards send nothing.
    EXPECT_EQ(events.error, EACCES);
    EXPECT_FALSE(events.connected);
    EXPECT_FALSE(port.isActive());
    port.write(":WELCOME"); // goes nowhere

    ASSERT_TRUE(WaitFor([&]() { return server.hasPendingConnections(); }));
    QTcpSocket* peer = server.nextPendingConnection();
    // The server did accept the TCP connection, and the client then drops it without sending a
    // byte.
    WaitFor([&]() { return peer->state() != QAbstractSocket::ConnectedState; });
    EXPECT_NE(peer->state(), QAbstractSocket::ConnectedState);
    EXPECT_TRUE(peer->readAll().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Owners, ForeignServer,
                         ::testing::Values(std::optional<unsigned>(::getuid() + 1),
                                           std::optional<unsigned>()));

TEST(TcpClientPort, NoServerIsConnectionRefused) {
    // Listening on port 0 and closing again yields a port that nothing listens on, so connecting
    // there is refused with ECONNREFUSED.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 free = probe.serverPort();
    probe.close();
    TcpClientPort port(free);
    Events events(port);
    port.connectToServer();
    ASSERT_TRUE(WaitFor([&]() { return events.error != 0; }));
    EXPECT_EQ(events.error, ECONNREFUSED);
    EXPECT_FALSE(port.isActive());
}

} // namespace
