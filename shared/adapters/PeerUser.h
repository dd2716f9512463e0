#pragma once

// Finds which local user owns the other end of a loopback TCP connection, so
// that a link port accepts only programs of its own user.

#include <QByteArray>
#include <QHostAddress>
#include <optional>

namespace brovik {

// Looks through a kernel socket table (the text of /proc/net/tcp) for the
// socket whose local end is ownAddress:ownPort and whose remote end is
// remoteAddress:remotePort, and returns its owner's user id.
std::optional<unsigned> FindSocketOwner(const QByteArray& table, const QHostAddress& ownAddress,
                                        quint16 ownPort, const QHostAddress& remoteAddress,
                                        quint16 remotePort);

// The user id owning the peer socket of an accepted IPv4 connection, seen
// from our end (localAddress:localPort) to the peer (peerAddress:peerPort).
std::optional<unsigned> PeerUserId(const QHostAddress& localAddress, quint16 localPort,
                                   const QHostAddress& peerAddress, quint16 peerPort);

} // namespace brovik
