/*
 * Tests TcpServerPort and TcpClientPort talking over loopback. Server frames go to every
 * connection, and client frames come back through onData. Connections are known by id, by peer
 * process and by name. Closing on either side ends the link without an error.
 */
#include "shared/adapters/TcpLinkPorts.h"
#include "shared/core/LinkProtocol.h"
#include "tests/support/Wait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTcpServer>
#include <functional>
#include <gtest/gtest.h>

using namespace brovik;
using brovik::test::WaitFor;

namespace {

// Wraps a client port together with its callbacks. The callbacks capture this, so a Client is
// built in place and never moved.
struct Client {
    explicit Client(quint16 port) : port(port) {
        this->port.onConnected = [this]() { connected = true; };
        this->port.onDisconnected = [this]() { disconnected = true; };
        this->port.onError = [this](int code) { error = code; };
        this->port.onData = [this](const QByteArray& b) { data += b; };
    }
    TcpClientPort port;
    bool connected = false;
    bool disconnected = false;
    int error = 0;
    QByteArray data;
};

TEST(TcpLink, BroadcastReachesEveryConnectionAndRepliesArrive) {
    TcpServerPort server(0);
    QByteArray received;
    server.onData = [&](auto, const QByteArray& b) { received += b; };
    QString error;
    ASSERT_TRUE(server.open(&error)) << error.toStdString();

    Client a(server.port());
    Client b(server.port());
    a.port.connectToServer();
    b.port.connectToServer();
    ASSERT_TRUE(
        WaitFor([&]() { return server.connectionCount() == 2 && a.connected && b.connected; }));
    EXPECT_TRUE(a.port.isActive());

    // A server frame is the message between a leading ':' and a closing ';'.
    server.broadcast(FrameServerMessage("LOCK;1"));
    ASSERT_TRUE(WaitFor([&]() { return !a.data.isEmpty() && !b.data.isEmpty(); }));
    EXPECT_EQ(a.data, QByteArray(":LOCK;1;"));
    EXPECT_EQ(b.data, QByteArray(":LOCK;1;"));

    a.port.write(FrameClientMessage("LOCK;OK"));
    b.port.write(FrameClientMessage("LOCK;OK"));
    // A client frame has no closing ';', so two ":LOCK;OK" of 8 bytes each make 16.
    ASSERT_TRUE(WaitFor([&]() { return received.size() == 16; }));
    EXPECT_EQ(received, QByteArray(":LOCK;OK:LOCK;OK"));
}

// A connection is known by the process at its other end: this one's own
// client is this process's, no other's; the port names it with its peer.
TEST(TcpLink, AConnectionIsKnownByItsPeersProcess) {
    TcpServerPort server(0);
    // Here 0 means "not opened yet"; the test takes connection ids to be non-zero.
    ServerPort::ConnectionId id = 0;
    server.onConnectionOpened = [&](ServerPort::ConnectionId c) { id = c; };
    ASSERT_TRUE(server.open(nullptr));
    Client a(server.port());
    a.port.connectToServer();
    ASSERT_TRUE(WaitFor([&]() { return a.connected && id != 0; }));
    // connectionOfProcess answers true or false for a known id and nothing for an unknown one.
    // With only one connection open, id + 1 is unknown.
    EXPECT_EQ(server.connectionOfProcess(id, QCoreApplication::applicationPid()),
              std::optional<bool>(true));
    QProcess other;
    // A running sleep gives a live process that is not at the connection's other end.
    other.start("sleep", {"30"});
    ASSERT_TRUE(other.waitForStarted());
    EXPECT_EQ(server.connectionOfProcess(id, other.processId()), std::optional<bool>(false));
    other.kill();
    other.waitForFinished();
    EXPECT_EQ(server.connectionOfProcess(id + 1, QCoreApplication::applicationPid()), std::nullopt);
    // The name holds the id, the peer's loopback address and the server's port.
    EXPECT_TRUE(server.connectionName(id).startsWith(QStringLiteral("%1 (127.0.0.1:").arg(id)))
        << server.connectionName(id).toStdString();
    EXPECT_TRUE(server.connectionName(id).endsWith(QStringLiteral(" an Port %1)").arg(server.port())));
}

TEST(TcpLink, ServerCloseIsADisconnectForTheClient) {
    TcpServerPort server(0);
    ASSERT_TRUE(server.open(nullptr));
    Client a(server.port());
    a.port.connectToServer();
    ASSERT_TRUE(WaitFor([&]() { return a.connected && server.connectionCount() == 1; }));
    // Flushed before a blocking close: the message is on the wire already.
    server.broadcast(FrameServerMessage("EXIT"));
    // The client then sees a plain disconnect, with error left at 0.
    server.close();
    ASSERT_TRUE(WaitFor([&]() { return a.disconnected; }));
    EXPECT_EQ(a.data, QByteArray(":EXIT;"));
    EXPECT_EQ(a.error, 0);
    EXPECT_FALSE(a.port.isActive());
}

TEST(TcpLink, ClientLeavingDropsItFromTheList) {
    TcpServerPort server(0);
    QByteArray received;
    server.onData = [&](auto, const QByteArray& b) { received += b; };
    ASSERT_TRUE(server.open(nullptr));
    Client a(server.port());
    a.port.connectToServer();
    ASSERT_TRUE(WaitFor([&]() { return server.connectionCount() == 1; }));
    // The frame written just before close still reaches the server, which then drops the
    // connection. A close on our own side raises no onDisconnected.
    a.port.write(FrameClientMessage("EXIT"));
    a.port.close();
    EXPECT_FALSE(a.port.isActive());
    ASSERT_TRUE(WaitFor([&]() { return server.connectionCount() == 0; }));
    EXPECT_EQ(received, QByteArray(":EXIT"));
    EXPECT_FALSE(a.disconnected); // no event after our own close
}

TEST(TcpLink, PortInUseFailsWithAText) {
    TcpServerPort first(0);
    ASSERT_TRUE(first.open(nullptr));
    TcpServerPort second(first.port());
    QString error;
    // The second port asks for the port the first one holds, so open fails, gives a text and
    // leaves the port closed.
    EXPECT_FALSE(second.open(&error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(second.isOpen());
    second.broadcast("nothing"); // sends nothing, never crashes
    second.close();
}

TEST(TcpLink, ListensOnLoopbackOnly) {
    TcpServerPort server(0);
    ASSERT_TRUE(server.open(nullptr));
    QTcpServer* listener = server.findChild<QTcpServer*>();
    ASSERT_NE(listener, nullptr);
    EXPECT_EQ(listener->serverAddress(), QHostAddress(QHostAddress::LocalHost));
}

} // namespace
