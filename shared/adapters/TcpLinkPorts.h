#pragma once

// TCP implementations of the link ports, on the IPv4 loopback interface only.
// Each end accepts the other only when it belongs to the same user: the server
// port closes a connection from another user's program, and the client port
// refuses a listener of another user (a program that took the port first), so
// that no other user can command the machine or pose as its server.

#include "shared/core/LinkPort.h"
#include "shared/core/MessageStream.h"

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

class QTcpServer;
class QTcpSocket;

namespace brovik {

// Bytes a connection holds unread at most: one block, as the receiving end
// takes it.
inline constexpr qint64 MaxReadBuffer = MessageStream::MaxBlockLength;

class TcpServerPort : public QObject, public ServerPort {
    Q_OBJECT
public:
    explicit TcpServerPort(quint16 port, QObject* parent = nullptr);
    ~TcpServerPort() override;

    bool open(QString* error) override;
    void close() override;
    bool isOpen() const override;
    int connectionCount() const override { return static_cast<int>(connections_.size()); }
    void broadcast(const QByteArray& bytes) override;
    // "3 (127.0.0.1:45678 an Port 10021)"
    QString connectionName(ConnectionId connection) const override;
    // By the peer socket's inode, read as the connection was accepted.
    std::optional<bool> connectionOfProcess(ConnectionId connection, qint64 pid) const override;

    // The listening port (the one the system chose, when 0 was asked for).
    quint16 port() const;

private:
    void acceptPending();
    void forget(QTcpSocket* socket);

    struct Connection {
        QTcpSocket* socket;
        ConnectionId id;
        quint64 peerInode; // 0: not known
    };

    quint16 port_;
    QTcpServer* server_ = nullptr;
    std::vector<Connection> connections_;
    ConnectionId nextId_ = 0;
};

// Connects to 127.0.0.1. The connection counts as established only once the
// listening end is known to belong to this program's own user; a listener of
// another user is refused as a socket error with EACCES.
class TcpClientPort : public QObject, public ClientPort {
    Q_OBJECT
public:
    // The user owning the server's end of a connection, seen from the
    // client's end (local address and port) to the server (peer address and
    // port); nothing when it cannot be found.
    using OwnerLookup = std::function<std::optional<unsigned>(
        const QHostAddress& local, quint16 localPort, const QHostAddress& peer, quint16 peerPort)>;

    explicit TcpClientPort(quint16 port, OwnerLookup ownerLookup = {}, QObject* parent = nullptr);
    ~TcpClientPort() override;

    void connectToServer() override;
    bool isActive() const override;
    void write(const QByteArray& bytes) override;
    void close() override;

private:
    void established();

    quint16 port_;
    OwnerLookup ownerLookup_;
    QTcpSocket* socket_ = nullptr;
    bool verified_ = false;
};

// Closes a socket without handling anything it still holds: unread data is
// discarded first, so that the close is an orderly one.
void CloseQuietly(QTcpSocket* socket);

// The operating system's error number for a socket error that Qt reports.
int SocketErrorNumber(int qtSocketError);

} // namespace brovik
