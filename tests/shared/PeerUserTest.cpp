/*
 * Tests how the owner of a TCP connection's other end is found. FindSocketOwner reads a table laid
 * out like /proc/net/tcp, and PeerUserId does the same for a live socket. TcpServerPort uses that
 * owner to keep an accepted connection or close it, reporting a refused peer through
 * onPeerRejected.
 */
#include "shared/adapters/PeerUser.h"
#include "shared/adapters/TcpLinkPorts.h"
#include "tests/support/Wait.h"

#include <QTcpSocket>
#include <arpa/inet.h>
#include <csignal>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace brovik;
using brovik::test::WaitFor;

namespace {

// Two sockets of one loopback connection, 127.0.0.1:10020 <-> 127.0.0.1:40000
// (ports 0x2724 and 0x9C40), owned by users 1000 and 0.
const QByteArray Table = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when "
                         "retrnsmt   uid  timeout inode\n"
                         "   0: 0100007F:2724 00000000:0000 0A 00000000:00000000 00:00000000 "
                         "00000000  1000        0 1 1\n"
                         "   1: 0100007F:9C40 0100007F:2724 01 00000000:00000000 00:00000000 "
                         "00000000     0        0 2 1\n"
                         "   2: 0100007F:2724 0100007F:9C40 01 00000000:00000000 00:00000000 "
                         "00000000  1000        0 3 1\n";

// The first address and port belong to the socket sought, the second pair to its remote end. Port
// 40000 towards 10020 is the row owned by 0, and the reverse is owned by 1000. A port with no row,
// an empty table, or an IPv6 address matched against IPv4 rows gives nothing.
TEST(PeerUser, FindsTheOwnerOfTheMatchingSocket) {
    const QHostAddress lo(QHostAddress::LocalHost);
    EXPECT_EQ(FindSocketOwner(Table, lo, 40000, lo, 10020), std::optional<unsigned>(0));
    EXPECT_EQ(FindSocketOwner(Table, lo, 10020, lo, 40000), std::optional<unsigned>(1000));
    EXPECT_EQ(FindSocketOwner(Table, lo, 40001, lo, 10020), std::nullopt);
    EXPECT_EQ(FindSocketOwner("", lo, 40000, lo, 10020), std::nullopt);
    EXPECT_EQ(FindSocketOwner(Table, QHostAddress("::1"), 40000, lo, 10020), std::nullopt);
}

TEST(PeerUser, OwnConnectionBelongsToUs) {
    // Port 0 lets the system pick a free port; server.port() reports the one taken.
    TcpServerPort server(0);
    QStringList rejected;
    server.onPeerRejected = [&](const QString& peer) { rejected.push_back(peer); };
    ASSERT_TRUE(server.open(nullptr));
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, server.port());
    ASSERT_TRUE(socket.waitForConnected(5000));
    // Both ends of this connection belong to this process, so the owner found is this process's
    // user id.
    const auto owner = PeerUserId(QHostAddress::LocalHost, server.port(), socket.localAddress(),
                                  socket.localPort());
    EXPECT_EQ(owner, std::optional<unsigned>(::getuid()));
    // The server learns of the connection asynchronously, so the count is only checked after the
    // wait has seen it turn non-zero.
    WaitFor([&]() { return server.connectionCount() != 0; });
    EXPECT_EQ(server.connectionCount(), 1);
    EXPECT_TRUE(rejected.isEmpty());
}

} // namespace

namespace {

// A connection from a program of another user is closed at once and reported.
TEST(PeerUser, ConnectionOfAnotherUserIsRejected) {
    // Only root can change to another user, so the test is skipped for anyone else.
    if (::getuid() != 0) {
        GTEST_SKIP() << "needs root to act as another user";
    }
    TcpServerPort server(0);
    QStringList rejected;
    server.onPeerRejected = [&](const QString& peer) { rejected.push_back(peer); };
    ASSERT_TRUE(server.open(nullptr));
    const quint16 port = server.port();

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The group is changed before the user, because once the child is no longer root setgid would
    // fail. Exit codes 2 and 3 tell which step failed.
    if (child == 0) {
        // Only plain system calls here: become "nobody", connect, hold a while.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
            ::_exit(2);
        }
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::_exit(3);
        }
        ::sleep(3);
        ::_exit(0);
    }
    // The child holds its connection for three seconds, long enough for the server to see and
    // refuse it. The child is then killed and reaped with waitpid so it leaves no zombie.
    WaitFor([&]() { return !rejected.isEmpty(); });
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ASSERT_EQ(rejected.size(), 1);
    // The report names the peer's user id, 65534.
    EXPECT_TRUE(rejected[0].contains("65534")) << rejected[0].toStdString();
    EXPECT_EQ(server.connectionCount(), 0);
}

} // namespace
