/*
 * Matches a TCP connection's two endpoints against the text of Linux's /proc/net/tcp to get the
 * owning user id and inode of a socket. ProcessHoldsSocket then looks for that inode among the
 * links under /proc/<pid>/fd. FindSocket works on any table text given to it. PeerSocket reads the
 * live table and asks for the peer's own row, with the two ends swapped. Only IPv4 addresses can
 * match.
 */
#include "shared/adapters/PeerUser.h"

#include <QFile>
#include <QList>
#include <QtEndian>
#include <dirent.h>
#include <unistd.h>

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

std::optional<SocketEntry> FindSocket(const QByteArray& table, const QHostAddress& ownAddress,
                                      quint16 ownPort, const QHostAddress& remoteAddress,
                                      quint16 remotePort) {
    const QByteArray local = ProcEndpoint(ownAddress, ownPort);
    const QByteArray remote = ProcEndpoint(remoteAddress, remotePort);
    if (local.isEmpty() || remote.isEmpty()) {
        return std::nullopt;
    }
    const QList<QByteArray> lines = table.split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) { // line 0 is the heading
        // simplified() collapses runs of blanks, so field 1 is the local end, 2 the remote end, 7
        // the uid and 9 the inode. The first matching row with a readable uid and inode wins; a
        // row where either fails to parse is passed over.
        const QList<QByteArray> cols = lines[i].simplified().split(' ');
        // sl local rem st tx:rx tr:when retrnsmt uid timeout inode ...
        if (cols.size() < 10 || cols[1].toUpper() != local || cols[2].toUpper() != remote) {
            continue;
        }
        bool ok = false, inodeOk = false;
        const unsigned uid = cols[7].toUInt(&ok);
        const quint64 inode = cols[9].toULongLong(&inodeOk);
        if (ok && inodeOk) {
            return SocketEntry{uid, inode};
        }
    }
    return std::nullopt;
}

std::optional<unsigned> FindSocketOwner(const QByteArray& table, const QHostAddress& ownAddress,
                                        quint16 ownPort, const QHostAddress& remoteAddress,
                                        quint16 remotePort) {
    const std::optional<SocketEntry> entry =
        FindSocket(table, ownAddress, ownPort, remoteAddress, remotePort);
    return entry ? std::optional<unsigned>(entry->uid) : std::nullopt;
}

std::optional<SocketEntry> PeerSocket(const QHostAddress& localAddress, quint16 localPort,
                                      const QHostAddress& peerAddress, quint16 peerPort) {
    // Without a readable /proc/net/tcp there is no answer, never a guessed one.
    QFile file(QStringLiteral("/proc/net/tcp"));
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    // The peer's socket: its local end is the peer address, its remote end is us.
    return FindSocket(file.readAll(), peerAddress, peerPort, localAddress, localPort);
}

std::optional<unsigned> PeerUserId(const QHostAddress& localAddress, quint16 localPort,
                                   const QHostAddress& peerAddress, quint16 peerPort) {
    const std::optional<SocketEntry> entry =
        PeerSocket(localAddress, localPort, peerAddress, peerPort);
    return entry ? std::optional<unsigned>(entry->uid) : std::nullopt;
}

// Each fd entry is a symlink; a socket's target reads "socket:[inode]". Returns nullopt when the
// folder cannot be opened, and false when no entry matches.
std::optional<bool> ProcessHoldsSocket(qint64 pid, quint64 inode) {
    const QByteArray folder = QByteArray("/proc/") + QByteArray::number(pid) + "/fd";
    DIR* fds = ::opendir(folder.constData());
    if (!fds) {
        return std::nullopt;
    }
    const QByteArray wanted = "socket:[" + QByteArray::number(inode) + "]";
    bool holds = false;
    while (const dirent* entry = ::readdir(fds)) {
        // Skips "." and "..".
        if (entry->d_name[0] == '.') {
            continue;
        }
        const QByteArray path = folder + '/' + entry->d_name;
        // The wanted text is under 30 bytes, so a target cut short at 64 bytes can never match it
        // by mistake.
        char target[64];
        const ssize_t n = ::readlink(path.constData(), target, sizeof target);
        if (n > 0 && QByteArray(target, static_cast<qsizetype>(n)) == wanted) {
            holds = true;
            break;
        }
    }
    ::closedir(fds);
    return holds;
}

} // namespace brovik
