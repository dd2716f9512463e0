#include "shared/adapters/PeerUser.h"

#include <QFile>
#include <QList>
#include <QtEndian>

namespace brovik {

namespace {

// The kernel prints an IPv4 address as the 32-bit value in host byte order of
// the big-endian address, and the port in host order, both in hex.
QByteArray ProcEndpoint(const QHostAddress& address, quint16 port) {
    bool ok = false;
    const quint32 ip = address.toIPv4Address(&ok);
    if (!ok) {
        return {};
    }
    const quint32 raw = qToBigEndian(ip);
    return QByteArray::number(raw, 16).rightJustified(8, '0').toUpper() + ':' +
           QByteArray::number(port, 16).rightJustified(4, '0').toUpper();
}

} // namespace

std::optional<unsigned> FindSocketOwner(const QByteArray& table, const QHostAddress& ownAddress,
                                        quint16 ownPort, const QHostAddress& remoteAddress,
                                        quint16 remotePort) {
    const QByteArray local = ProcEndpoint(ownAddress, ownPort);
    const QByteArray remote = ProcEndpoint(remoteAddress, remotePort);
    if (local.isEmpty() || remote.isEmpty()) {
        return std::nullopt;
    }
    const QList<QByteArray> lines = table.split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) { // line 0 is the heading
        const QList<QByteArray> cols = lines[i].simplified().split(' ');
        // sl local rem st tx:rx tr:when retrnsmt uid ...
        if (cols.size() < 8 || cols[1].toUpper() != local || cols[2].toUpper() != remote) {
            continue;
        }
        bool ok = false;
        const unsigned uid = cols[7].toUInt(&ok);
        if (ok) {
            return uid;
        }
    }
    return std::nullopt;
}

std::optional<unsigned> PeerUserId(const QHostAddress& localAddress, quint16 localPort,
                                   const QHostAddress& peerAddress, quint16 peerPort) {
    QFile file(QStringLiteral("/proc/net/tcp"));
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    // The peer's socket: its local end is the peer address, its remote end is us.
    return FindSocketOwner(file.readAll(), peerAddress, peerPort, localAddress, localPort);
}

} // namespace brovik
