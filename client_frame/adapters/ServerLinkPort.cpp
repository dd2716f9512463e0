/*
 * Connects to the server on loopback and holds back data and disconnect callbacks until
 * Established confirms, through the owner lookup, that the listening end belongs to this process's
 * user id. verified_ gates data delivery, the disconnect callback, isActive and write. close
 * resets verified_, and each connectToServer starts over with a new socket.
 */
#include "client_frame/adapters/ServerLinkPort.h"

#include "adapters/PeerUser.h"
#include "adapters/TcpLinkPorts.h"

#include <QTcpSocket>
#include <cerrno>
#include <unistd.h>

namespace brovik {

ServerLinkPort::ServerLinkPort(quint16 port, OwnerLookup ownerLookup, QObject* parent)
    : QObject(parent), port_(port), ownerLookup_(std::move(ownerLookup)) {
    // With no lookup supplied, PeerUserId is used.
    if (!ownerLookup_) {
        ownerLookup_ = &PeerUserId;
    }
}

ServerLinkPort::~ServerLinkPort() { close(); }

void ServerLinkPort::connectToServer() {
    // Drops any earlier socket first, so only one socket and one set of signal connections exist
    // at a time.
    close();
    socket_ = new QTcpSocket(this);
    connect(socket_, &QTcpSocket::connected, this, &ServerLinkPort::Established);
    // A disconnect before verification is not passed on; a refused owner is reported as EACCES
    // instead.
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
    // Until verification nothing is read, so any early bytes stay in the socket's buffer.
    connect(socket_, &QTcpSocket::readyRead, this, [this]() {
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

void ServerLinkPort::Established() {
    const auto owner = ownerLookup_(socket_->localAddress(), socket_->localPort(),
                                    socket_->peerAddress(), socket_->peerPort());
    // Refused when the owner cannot be found or differs from this process's real user id.
    if (!owner || *owner != static_cast<unsigned>(::getuid())) {
        // socket_ is cleared first so isActive and write see no socket. disconnect() removes this
        // object's signal connections, so the abort raises no callbacks. deleteLater is used
        // because this runs inside the socket's own connected signal.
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

bool ServerLinkPort::isActive() const {
    return socket_ && verified_ && socket_->state() == QAbstractSocket::ConnectedState;
}

void ServerLinkPort::write(const QByteArray& bytes) {
    if (!isActive()) {
        return;
    }
    socket_->write(bytes);
    socket_->flush();
}

void ServerLinkPort::close() {
    // verified_ drops before the socket closes, so a disconnect during the close is not reported
    // as a lost link.
    verified_ = false;
    if (!socket_) {
        return;
    }
    CloseQuietly(socket_);
    socket_->deleteLater();
    socket_ = nullptr;
}

} // namespace brovik
