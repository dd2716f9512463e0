#include "shared/core/MemoryLink.h"

#include <algorithm>
#include <cerrno>

namespace brovik {

namespace detail {
// Each end closes on its own; bytes written before a close still arrive, as
// on a real connection.
struct MemoryConnection {
    MemoryClientPort* client = nullptr;
    bool established = false; // the client has seen its connect event
    bool clientClosed = false;
    bool serverClosed = false;
    bool clientSawClose = false; // the client has seen the disconnect event
};
} // namespace detail

using detail::MemoryConnection;

MemoryServerPort::MemoryServerPort(Clock& clock)
    : clock_(clock), alive_(std::make_shared<bool>(true)) {}

MemoryServerPort::~MemoryServerPort() {
    close();
    *alive_ = false;
}

bool MemoryServerPort::open(QString* error) {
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
    open_ = false;
    for (const auto& connection : connections_) {
        connection->serverClosed = true;
        MemoryClientPort* client = connection->client;
        std::weak_ptr<bool> clientAlive = client->alive_;
        clock_.post([client, clientAlive, connection]() {
            auto alive = clientAlive.lock();
            if (!alive || !*alive || connection->clientClosed) {
                return;
            }
            connection->clientSawClose = true;
            if (client->onDisconnected) {
                client->onDisconnected();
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
    for (const auto& connection : connections_) {
        MemoryClientPort* client = connection->client;
        std::weak_ptr<bool> clientAlive = client->alive_;
        clock_.post([client, clientAlive, connection, bytes]() {
            auto alive = clientAlive.lock();
            if (alive && *alive && !connection->clientClosed && client->onData) {
                client->onData(bytes);
            }
        });
    }
}

void MemoryServerPort::accept(const std::shared_ptr<MemoryConnection>& connection) {
    connection->established = true;
    connections_.push_back(connection);
}

void MemoryServerPort::deliver(const std::shared_ptr<MemoryConnection>& connection,
                               const QByteArray& bytes) {
    std::weak_ptr<bool> serverAlive = alive_;
    clock_.post([this, serverAlive, connection, bytes]() {
        auto alive = serverAlive.lock();
        if (alive && *alive && !connection->serverClosed && onData) {
            onData(bytes);
        }
    });
}

void MemoryServerPort::drop(const std::shared_ptr<MemoryConnection>& connection) {
    connections_.erase(std::remove(connections_.begin(), connections_.end(), connection),
                       connections_.end());
}

MemoryClientPort::MemoryClientPort(Clock& clock, MemoryServerPort& server)
    : clock_(clock), server_(server), serverAlive_(server.alive_),
      alive_(std::make_shared<bool>(true)) {}

MemoryClientPort::~MemoryClientPort() {
    close();
    *alive_ = false;
}

void MemoryClientPort::connectToServer() {
    close();
    auto connection = std::make_shared<MemoryConnection>();
    connection->client = this;
    connection_ = connection;
    std::weak_ptr<bool> clientAlive = alive_;
    clock_.post([this, clientAlive, serverAlive = serverAlive_, connection]() {
        auto client = clientAlive.lock();
        if (!client || !*client || connection->clientClosed) {
            return;
        }
        auto server = serverAlive.lock();
        if (!server || !*server || !server_.isOpen()) {
            connection->clientClosed = true;
            if (onError) {
                onError(ECONNREFUSED);
            }
            return;
        }
        server_.accept(connection);
        if (onConnected) {
            onConnected();
        }
    });
}

bool MemoryClientPort::isActive() const {
    return connection_ && connection_->established && !connection_->clientClosed &&
           !connection_->clientSawClose;
}

void MemoryClientPort::write(const QByteArray& bytes) {
    if (!isActive()) {
        return;
    }
    auto server = serverAlive_.lock();
    if (keepWritten_) {
        written_.push_back(bytes);
    }
    if (server && *server) {
        server_.deliver(connection_, bytes);
    }
}

void MemoryClientPort::close() {
    if (!connection_) {
        return;
    }
    connection_->clientClosed = true;
    auto server = serverAlive_.lock();
    if (connection_->established && !connection_->serverClosed && server && *server) {
        server_.drop(connection_);
    }
    connection_.reset();
}

} // namespace brovik
