/*
 * In-memory server and client ports that hand connects, data and closes to each other as events
 * posted to a shared clock, so both ends run in one thread in virtual time. Each connection is a
 * counted record shared by the client port, the server's lists and every posted delivery. Each
 * side marks its own close in that record, and a posted event checks the flags when it runs, so
 * bytes written before a close still arrive and nothing reaches an end that has closed. A client
 * calls connectToServer and may write only once a later clock event has accepted it.
 */
#include "shared/core/MemoryLink.h"

#include <algorithm>
#include <cerrno>

namespace brovik {

using detail::ConnectionRef;
using detail::MemoryConnection;

// The posted deliveries capture their own (not const) copies, so that the
// clock moves them along instead of copying them.

MemoryServerPort::MemoryServerPort(Clock& clock)
    : clock_(clock), alive_(std::make_shared<bool>(true)) {}

MemoryServerPort::~MemoryServerPort() {
    // Closing first posts a disconnect to every accepted client while connections_ still lists
    // them.
    close();
    // What is still posted towards this port finds it gone.
    for (const ConnectionRef& connection : attached_) {
        connection->server = nullptr;
    }
    *alive_ = false;
}

bool MemoryServerPort::open(QString* error) {
    // A requested failure applies to one open only: it is cleared here, so the next open succeeds.
    if (!failOpen_.isEmpty()) {
        if (error) {
            *error = failOpen_;
        }
        failOpen_.clear();
        return false;
    }
    open_ = true;
    return true;
}

void MemoryServerPort::close() {
    // The port forgets its connections at once, but each client hears of the close only in a later
    // event, which is skipped if that client closed first.
    open_ = false;
    for (const ConnectionRef& connection : connections_) {
        connection->serverClosed = true;
        // A client that closed or went meanwhile has clientClosed set.
        clock_.post([connection = connection]() {
            if (connection->clientClosed) {
                return;
            }
            connection->clientSawClose = true;
            if (connection->client->onDisconnected) {
                connection->client->onDisconnected();
            }
        });
    }
    connections_.clear();
}

int MemoryServerPort::connectionCount() const { return static_cast<int>(connections_.size()); }

void MemoryServerPort::broadcast(const QByteArray& bytes) {
    if (keepWritten_) {
        written_.push_back(bytes);
    }
    // Every accepted connection gets its own posted copy of the bytes.
    for (const ConnectionRef& connection : connections_) {
        clock_.post([connection = connection, bytes = bytes]() {
            if (!connection->clientClosed && connection->client->onData) {
                connection->client->onData(bytes);
            }
        });
    }
}

// A count of 1 means only attached_ still holds the connection: neither its client nor any posted
// event does. Pruning here keeps repeated reconnects from growing the list.
void MemoryServerPort::attach(const ConnectionRef& connection) {
    // Those only this list still holds are done with.
    attached_.erase(std::remove_if(attached_.begin(), attached_.end(),
                                   [](const ConnectionRef& c) { return c->refs == 1; }),
                    attached_.end());
    connection->server = this;
    attached_.push_back(connection);
}

void MemoryServerPort::accept(const ConnectionRef& connection) {
    connection->established = true;
    // Ids start at 1 and are never reused; 0 marks a connection not yet accepted.
    connection->id = ++nextId_;
    connections_.push_back(connection);
    if (onConnectionOpened) {
        onConnectionOpened(connection->id);
    }
}

void MemoryServerPort::deliver(const ConnectionRef& connection, const QByteArray& bytes) {
    clock_.post([connection = connection, bytes = bytes]() {
        MemoryServerPort* server = connection->server;
        if (server && !connection->serverClosed && server->onData) {
            server->onData(connection->id, bytes);
        }
    });
}

void MemoryServerPort::drop(const ConnectionRef& connection) {
    // Removed at once, so later broadcasts no longer reach a client that has closed.
    connections_.erase(
        std::remove_if(connections_.begin(), connections_.end(),
                       [&](const ConnectionRef& c) { return c.get() == connection.get(); }),
        connections_.end());
    // Told after what the client wrote before its close has arrived.
    clock_.post([connection = connection]() {
        MemoryServerPort* server = connection->server;
        if (server && !connection->serverClosed && server->onConnectionClosed) {
            server->onConnectionClosed(connection->id);
        }
    });
}

MemoryClientPort::MemoryClientPort(Clock& clock, MemoryServerPort& server)
    : clock_(clock), server_(server), serverAlive_(server.alive_) {}

MemoryClientPort::~MemoryClientPort() { close(); }

void MemoryClientPort::connectToServer() {
    // Any earlier connection is closed first. If the server port is gone, the connection never
    // names a server, and the connect event reports ECONNREFUSED. It does the same if the port is
    // not open by the time that event runs.
    close();
    ConnectionRef connection(new MemoryConnection);
    connection->client = this;
    if (!serverAlive_.expired()) {
        server_.attach(connection);
    }
    connection_ = connection;
    // A client that closed or went meanwhile has clientClosed set.
    clock_.post([this, connection]() {
        if (connection->clientClosed) {
            return;
        }
        MemoryServerPort* server = connection->server;
        if (!server || !server->isOpen()) {
            connection->clientClosed = true;
            if (onError) {
                onError(ECONNREFUSED);
            }
            return;
        }
        server->accept(connection);
        if (onConnected) {
            onConnected();
        }
    });
}

bool MemoryClientPort::isActive() const {
    // False from the connect call until its event has run, and again once either end's close has
    // been seen.
    return connection_ && connection_->established && !connection_->clientClosed &&
           !connection_->clientSawClose;
}

void MemoryClientPort::write(const QByteArray& bytes) {
    if (!isActive()) {
        return;
    }
    if (keepWritten_) {
        written_.push_back(bytes);
    }
    if (connection_->server) {
        connection_->server->deliver(connection_, bytes);
    }
}

void MemoryClientPort::close() {
    if (!connection_) {
        return;
    }
    // A connection not yet accepted is only marked closed, so its pending connect event returns
    // without an accept.
    connection_->clientClosed = true;
    MemoryServerPort* server = connection_->server;
    if (connection_->established && !connection_->serverClosed && server) {
        server->drop(connection_);
    }
    connection_ = ConnectionRef();
}

} // namespace brovik
