#pragma once

// Finds which local user owns the other end of a loopback TCP connection, so
// that a link port accepts only programs of its own user, and whether a
// given process holds it, so that a client is known by its process.

#include <QByteArray>
#include <QHostAddress>
#include <optional>

namespace brovik {

// One socket of the kernel's table: its owner's user id and its inode.
struct SocketEntry {
    unsigned uid;
    quint64 inode;
};

// Looks through a kernel socket table (the text of /proc/net/tcp) for the
// socket whose local end is ownAddress:ownPort and whose remote end is
// remoteAddress:remotePort.
std::optional<SocketEntry> FindSocket(const QByteArray& table, const QHostAddress& ownAddress,
                                      quint16 ownPort, const QHostAddress& remoteAddress,
                                      quint16 remotePort);
// The same, its owner's user id alone.
std::optional<unsigned> FindSocketOwner(const QByteArray& table, const QHostAddress& ownAddress,
                                        quint16 ownPort, const QHostAddress& remoteAddress,
                                        quint16 remotePort);

// The user id owning the peer socket of an accepted IPv4 connection, seen
// from our end (localAddress:localPort) to the peer (peerAddress:peerPort).
std::optional<unsigned> PeerUserId(const QHostAddress& localAddress, quint16 localPort,
                                   const QHostAddress& peerAddress, quint16 peerPort);
// The peer's socket of such a connection, with its owner and inode.
std::optional<SocketEntry> PeerSocket(const QHostAddress& localAddress, quint16 localPort,
                                      const QHostAddress& peerAddress, quint16 peerPort);

// Whether the process holds the socket with this inode among its open
// files; nothing when its files cannot be read (gone, or another user's).
std::optional<bool> ProcessHoldsSocket(qint64 pid, quint64 inode);

} // namespace brovik
