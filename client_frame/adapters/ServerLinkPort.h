#pragma once

// A client's TCP connection to the server on the IPv4 loopback address. The
// connection counts as established only once the listening end is known to
// belong to this program's own user; a listener of another user (a program
// that took the port first) is refused as a socket error with EACCES, so
// that the client never takes commands from it.

#include "core/LinkPort.h"

#include <QHostAddress>
#include <QObject>
#include <functional>
#include <optional>

class QTcpSocket;

namespace brovik {

class ServerLinkPort : public QObject, public ClientPort {
    Q_OBJECT
public:
    // The user owning the server's end of a connection, seen from the
    // client's end (local address and port) to the server (peer address and
    // port); nothing when it cannot be found.
    using OwnerLookup = std::function<std::optional<unsigned>(
        const QHostAddress& local, quint16 localPort, const QHostAddress& peer, quint16 peerPort)>;

    explicit ServerLinkPort(quint16 port, OwnerLookup ownerLookup = {}, QObject* parent = nullptr);
    ~ServerLinkPort() override;

    void connectToServer() override;
    bool isActive() const override;
    void write(const QByteArray& bytes) override;
    void close() override;

private:
    void Established();

    quint16 port_;
    OwnerLookup ownerLookup_;
    QTcpSocket* socket_ = nullptr;
    bool verified_ = false;
};

} // namespace brovik
