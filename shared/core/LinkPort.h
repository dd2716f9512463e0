#pragma once

// Byte transports of the control links. Framing and splitting are the link
// protocol's business (LinkProtocol.h); a port only moves blocks of bytes.
// All callbacks run on the UI thread.

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

namespace brovik {

// The server's end of one link: a listening port that accepts any number of
// connections and writes to all of them.
class ServerPort {
public:
    // Names one accepted connection for as long as the port lives; never 0.
    using ConnectionId = quint64;

    virtual ~ServerPort() = default;

    // Starts listening. On failure returns false and sets error to a text for
    // the operator.
    virtual bool open(QString* error) = 0;
    // Stops listening and drops every connection.
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    virtual int connectionCount() const = 0;

    // Writes bytes to every accepted connection, in accept order. Each write
    // leaves at once, before any pause that follows it.
    virtual void broadcast(const QByteArray& bytes) = 0;

    // How the operator is told which connection is meant: its number, and
    // where the port knows it, its peer and the port.
    virtual QString connectionName(ConnectionId connection) const {
        return QString::number(connection);
    }
    // Whether the connection's peer is the process with this id; nothing
    // where that cannot be known (a port without processes, a process gone).
    virtual std::optional<bool> connectionOfProcess(ConnectionId, qint64 /*pid*/) const {
        return std::nullopt;
    }

    // Data arrived on one connection: everything that was read in one go.
    std::function<void(ConnectionId connection, const QByteArray& block)> onData;
    // A connection was accepted; and one ended from its peer's side (after
    // everything it sent has been delivered). Closing the port itself tells
    // of none.
    std::function<void(ConnectionId connection)> onConnectionOpened;
    std::function<void(ConnectionId connection)> onConnectionClosed;
    // The socket layer reported an error on a connection.
    std::function<void(const QString& error)> onError;
    // A connection was refused because its peer may not use this link.
    std::function<void(const QString& peer)> onPeerRejected;
};

// A client's one connection to the server.
class ClientPort {
public:
    virtual ~ClientPort() = default;

    // Starts connecting; the outcome arrives as onConnected or onError.
    virtual void connectToServer() = 0;
    // True only while the connection is established.
    virtual bool isActive() const = 0;
    // Writes bytes on the connection; leaves at once. Does nothing when not
    // active.
    virtual void write(const QByteArray& bytes) = 0;
    // Closes the connection; no callback follows.
    virtual void close() = 0;

    std::function<void()> onConnected;
    std::function<void()> onDisconnected;
    // errorCode: the operating system's socket error number.
    std::function<void(int errorCode)> onError;
    std::function<void(const QByteArray& block)> onData;
};

} // namespace brovik
