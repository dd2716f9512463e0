/*
 * Carries link bytes over loopback TCP and lets only the same user's programs take part. The
 * server port takes each pending connection, looks up the user owning the peer socket, and then
 * drops it, rejects it through onPeerRejected, or records it under a fresh id with its readyRead,
 * errorOccurred and disconnected signals wired to the callbacks. A disconnect goes through forget,
 * which delivers the last bytes before onConnectionClosed. The client port makes a new socket for
 * each connectToServer and holds back data and disconnects until established has checked the
 * listener's owner. Both ends close sockets through CloseQuietly, which detaches every signal
 * first, so no callback follows a close.
 */
#include "shared/adapters/TcpLinkPorts.h"

#include "shared/adapters/PeerUser.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <algorithm>
#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace brovik {

namespace {

// A connection its peer has closed or reset already (a same-user program
// that gave up at once): its owner can no longer be read.
bool PeerGone(QTcpSocket* socket) {
    if (socket->state() != QAbstractSocket::ConnectedState || socket->peerPort() == 0) {
        return true;
    }
    char byte = 0;
    // Peeking leaves any byte in place for the normal read, and MSG_DONTWAIT keeps the check from
    // blocking the UI thread.
    const ssize_t n =
        ::recv(static_cast<int>(socket->socketDescriptor()), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    // 0 means the peer shut its end in order. EAGAIN or EWOULDBLOCK means nothing has arrived yet,
    // and a peeked byte means data is waiting; in both cases the peer is still there. Any other
    // error, such as a reset, counts as gone.
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

} // namespace

TcpServerPort::TcpServerPort(quint16 port, QObject* parent) : QObject(parent), port_(port) {}

TcpServerPort::~TcpServerPort() { close(); }

bool TcpServerPort::open(QString* error) {
    // Opening again first drops the old listener and all of its connections.
    close();
    server_ = new QTcpServer(this);
    if (!server_->listen(QHostAddress::LocalHost, port_)) {
        if (error) {
            *error = server_->errorString();
        }
        // It never listened and has no signal connections, so it is deleted at once rather than
        // through deleteLater.
        delete server_;
        server_ = nullptr;
        return false;
    }
    connect(server_, &QTcpServer::newConnection, this, &TcpServerPort::acceptPending);
    return true;
}

// Before open, or after a failed open, this is the port that was asked for, which may be 0.
quint16 TcpServerPort::port() const { return isOpen() ? server_->serverPort() : port_; }

bool TcpServerPort::isOpen() const { return server_ && server_->isListening(); }

void TcpServerPort::close() {
    // CloseQuietly detaches each socket's signals, so forget never runs for these sockets and no
    // onConnectionClosed is reported.
    for (const Connection& connection : connections_) {
        CloseQuietly(connection.socket);
        connection.socket->deleteLater();
    }
    connections_.clear();
    if (server_) {
        server_->close();
        server_->deleteLater();
        server_ = nullptr;
    }
}

void TcpServerPort::broadcast(const QByteArray& bytes) {
    for (const Connection& connection : connections_) {
        QTcpSocket* socket = connection.socket;
        // One that is closing (its peer left, not yet forgotten) takes nothing.
        if (socket->state() != QAbstractSocket::ConnectedState) {
            continue;
        }
        socket->write(bytes);
        // flush hands the bytes that Qt buffered to the system now, which is what lets them leave
        // before a pause that follows.
        socket->flush();
    }
}

QString TcpServerPort::connectionName(ConnectionId connection) const {
    const auto it = std::find_if(connections_.begin(), connections_.end(),
                                 [connection](const Connection& c) { return c.id == connection; });
    // An unknown id, or one already forgotten, gets only its number from the base class.
    if (it == connections_.end()) {
        return ServerPort::connectionName(connection);
    }
    return QStringLiteral("%1 (%2:%3 an Port %4)")
        .arg(connection)
        .arg(it->socket->peerAddress().toString())
        .arg(it->socket->peerPort())
        .arg(port());
}

std::optional<bool> TcpServerPort::connectionOfProcess(ConnectionId connection, qint64 pid) const {
    const auto it = std::find_if(connections_.begin(), connections_.end(),
                                 [connection](const Connection& c) { return c.id == connection; });
    // peerInode is 0 when the peer socket was not found at accept time, so there is nothing to
    // compare.
    if (it == connections_.end() || it->peerInode == 0) {
        return std::nullopt;
    }
    return ProcessHoldsSocket(pid, it->peerInode);
}

void TcpServerPort::acceptPending() {
    // server_ is checked on every pass because a callback run below could close the port, which
    // sets server_ to null.
    while (server_ && server_->hasPendingConnections()) {
        QTcpSocket* socket = server_->nextPendingConnection();
        const std::optional<SocketEntry> peerSocket =
            PeerSocket(socket->localAddress(), socket->localPort(), socket->peerAddress(),
                       socket->peerPort());
        const std::optional<unsigned> owner =
            peerSocket ? std::optional<unsigned>(peerSocket->uid) : std::nullopt;
        // When the owner is unknown but the peer is still connected, the connection falls through
        // to the rejection below and is reported.
        if (!owner && PeerGone(socket)) {
            // Gone before its owner could be read: nobody to tell about.
            socket->abort();
            socket->deleteLater();
            continue;
        }
        if (!owner || *owner != static_cast<unsigned>(::getuid())) {
            const QString peer = QStringLiteral("%1:%2 (Benutzer %3)")
                                     .arg(socket->peerAddress().toString())
                                     .arg(socket->peerPort())
                                     .arg(owner ? QString::number(*owner) : QStringLiteral("?"));
            socket->abort();
            socket->deleteLater();
            if (onPeerRejected) {
                onPeerRejected(peer);
            }
            continue;
        }
        // What waits unread in one connection is bounded; a peer that sends
        // faster than it is read waits in its own socket.
        socket->setReadBufferSize(MaxReadBuffer);
        // Pre-incrementing from 0 makes the first id 1, so no connection is ever numbered 0.
        const ConnectionId id = ++nextId_;
        connections_.push_back({socket, id, peerSocket ? peerSocket->inode : 0});
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, id]() {
            const QByteArray block = socket->readAll();
            if (!block.isEmpty() && onData) {
                onData(id, block);
            }
        });
        connect(socket, &QTcpSocket::errorOccurred, this,
                [this, socket](QAbstractSocket::SocketError error) {
                    // A peer that closes its end is a disconnect, not an error.
                    if (error != QAbstractSocket::RemoteHostClosedError && onError) {
                        onError(socket->errorString());
                    }
                });
        // Removal is left to this signal; the error handler above only reports.
        connect(socket, &QTcpSocket::disconnected, this, [this, socket]() { forget(socket); });
        if (onConnectionOpened) {
            onConnectionOpened(id);
        }
    }
}

// The lookup goes by socket because the disconnected handler knows only the socket. A socket that
// close already dropped is not found and is ignored.
void TcpServerPort::forget(QTcpSocket* socket) {
    auto it = std::find_if(connections_.begin(), connections_.end(),
                           [socket](const Connection& c) { return c.socket == socket; });
    if (it == connections_.end()) {
        return;
    }
    const ConnectionId id = it->id;
    // The entry is erased before the last data and the close are reported, so during those
    // callbacks the port neither counts the connection nor broadcasts to it.
    connections_.erase(it);
    // What it sent last is read before it is forgotten.
    const QByteArray rest = socket->readAll();
    if (!rest.isEmpty() && onData) {
        onData(id, rest);
    }
    // deleteLater is needed because this runs inside the socket's own disconnected signal.
    socket->deleteLater();
    if (onConnectionClosed) {
        onConnectionClosed(id);
    }
}

TcpClientPort::TcpClientPort(quint16 port, OwnerLookup ownerLookup, QObject* parent)
    : QObject(parent), port_(port), ownerLookup_(std::move(ownerLookup)) {
    // An empty lookup falls back to PeerUserId.
    if (!ownerLookup_) {
        ownerLookup_ = &PeerUserId;
    }
}

TcpClientPort::~TcpClientPort() { close(); }

void TcpClientPort::connectToServer() {
    close();
    socket_ = new QTcpSocket(this);
    socket_->setReadBufferSize(MaxReadBuffer);
    connect(socket_, &QTcpSocket::connected, this, &TcpClientPort::established);
    // A connection that never passed the owner check was never reported as connected, so it
    // reports no disconnect either.
    connect(socket_, &QTcpSocket::disconnected, this, [this]() {
        if (verified_ && onDisconnected) {
            onDisconnected();
        }
    });
    connect(socket_, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        // A server that closes the connection shows as the disconnect event.
        if (error == QAbstractSocket::RemoteHostClosedError) {
            return;
        }
        if (onError) {
            onError(SocketErrorNumber(error));
        }
    });
    connect(socket_, &QTcpSocket::readyRead, this, [this]() {
        // Data from an unverified listener stays unread in the socket; after verification, the
        // readAll of the next readyRead delivers it together with anything that came later.
        if (!verified_) {
            return;
        }
        const QByteArray block = socket_->readAll();
        if (!block.isEmpty() && onData) {
            onData(block);
        }
    });
    socket_->connectToHost(QHostAddress(QHostAddress::LocalHost), port_);
}

void TcpClientPort::established() {
    const auto owner = ownerLookup_(socket_->localAddress(), socket_->localPort(),
                                    socket_->peerAddress(), socket_->peerPort());
    if (!owner || *owner != static_cast<unsigned>(::getuid())) {
        // socket_ is cleared and the signals are detached before abort, so neither handler above
        // runs for this refusal and EACCES is its only report.
        QTcpSocket* socket = socket_;
        socket_ = nullptr;
        socket->disconnect();
        socket->abort();
        socket->deleteLater();
        if (onError) {
            onError(EACCES);
        }
        return;
    }
    verified_ = true;
    if (onConnected) {
        onConnected();
    }
}

bool TcpClientPort::isActive() const {
    // A socket that is connected but not yet verified does not count, so write drops bytes while
    // the owner check is pending.
    return socket_ && verified_ && socket_->state() == QAbstractSocket::ConnectedState;
}

void TcpClientPort::write(const QByteArray& bytes) {
    if (!isActive()) {
        return;
    }
    socket_->write(bytes);
    socket_->flush();
}

void TcpClientPort::close() {
    // This is cleared even without a socket, so the next socket starts unverified.
    verified_ = false;
    if (!socket_) {
        return;
    }
    CloseQuietly(socket_);
    socket_->deleteLater();
    socket_ = nullptr;
}

void CloseQuietly(QTcpSocket* socket) {
    socket->disconnect();
    socket->flush();
    // This reads away what Qt buffered and what the system already holds, with waitForReadyRead(0)
    // polling without waiting. An empty read ends the loop so it cannot spin.
    while (socket->bytesAvailable() > 0 || socket->waitForReadyRead(0)) {
        if (socket->readAll().isEmpty()) {
            break;
        }
    }
    socket->close();
}

int SocketErrorNumber(int qtSocketError) {
    switch (static_cast<QAbstractSocket::SocketError>(qtSocketError)) {
    case QAbstractSocket::ConnectionRefusedError:
        return ECONNREFUSED;
    case QAbstractSocket::RemoteHostClosedError:
        return ECONNRESET;
    case QAbstractSocket::HostNotFoundError:
        return EHOSTUNREACH;
    case QAbstractSocket::SocketAccessError:
        return EACCES;
    case QAbstractSocket::SocketResourceError:
        return EMFILE;
    case QAbstractSocket::SocketTimeoutError:
        return ETIMEDOUT;
    case QAbstractSocket::NetworkError:
        return ENETUNREACH;
    case QAbstractSocket::AddressInUseError:
        return EADDRINUSE;
    case QAbstractSocket::SocketAddressNotAvailableError:
        return EADDRNOTAVAIL;
    case QAbstractSocket::UnsupportedSocketOperationError:
        return EOPNOTSUPP;
    default:
        // Any Qt error not listed above, such as a proxy error, becomes EIO.
        return EIO;
    }
}

} // namespace brovik
