#pragma once

// In-memory link ports that deliver through a clock, so that the server core
// and the client cores can talk in one test process in virtual time. Every
// delivery (connect, data, disconnect) is a posted event of the clock. The
// ports and the clock belong to one thread.

#include "shared/core/Clock.h"
#include "shared/core/LinkPort.h"

#include <memory>
#include <utility>
#include <vector>

namespace brovik {

class MemoryClientPort;
class MemoryServerPort;

namespace detail {

// One connection. Each end closes on its own; bytes written before a close
// still arrive, as on a real connection. Kept while a port or a posted
// delivery refers to it (counted without atomics: one thread).
struct MemoryConnection {
    int refs = 0;
    quint64 id = 0;                     // the server port's name for it, once accepted
    MemoryClientPort* client = nullptr; // valid while !clientClosed
    MemoryServerPort* server = nullptr; // null once the server port is gone
    bool established = false;           // the client has seen its connect event
    bool clientClosed = false;
    bool serverClosed = false;
    bool clientSawClose = false; // the client has seen the disconnect event
};

class ConnectionRef {
public:
    ConnectionRef() = default;
    explicit ConnectionRef(MemoryConnection* connection) noexcept : c_(connection) {
        if (c_) {
            ++c_->refs;
        }
    }
    ConnectionRef(const ConnectionRef& other) noexcept : ConnectionRef(other.c_) {}
    ConnectionRef(ConnectionRef&& other) noexcept : c_(std::exchange(other.c_, nullptr)) {}
    ConnectionRef& operator=(ConnectionRef other) noexcept {
        std::swap(c_, other.c_);
        return *this;
    }
    ~ConnectionRef() {
        if (c_ && --c_->refs == 0) {
            delete c_;
        }
    }
    MemoryConnection* operator->() const { return c_; }
    MemoryConnection* get() const { return c_; }
    explicit operator bool() const { return c_ != nullptr; }

private:
    MemoryConnection* c_ = nullptr;
};

} // namespace detail

class MemoryServerPort : public ServerPort {
public:
    explicit MemoryServerPort(Clock& clock);
    ~MemoryServerPort() override;

    bool open(QString* error) override;
    void close() override;
    bool isOpen() const override { return open_; }
    int connectionCount() const override;
    void broadcast(const QByteArray& bytes) override;

    // Makes the next open() fail with this text (a port in use, say).
    void failNextOpen(const QString& error) { failOpen_ = error; }

    // Everything broadcast so far, in order (for tests).
    const std::vector<QByteArray>& written() const { return written_; }
    // A long run keeps nothing (written() stays as it is).
    void setKeepWritten(bool keep) { keepWritten_ = keep; }

private:
    friend class MemoryClientPort;
    // A client's new connection names this port (until it is gone).
    void attach(const detail::ConnectionRef& connection);
    void accept(const detail::ConnectionRef& connection);
    void deliver(const detail::ConnectionRef& connection, const QByteArray& bytes);
    void drop(const detail::ConnectionRef& connection);

    Clock& clock_;
    bool open_ = false;
    QString failOpen_;
    std::vector<detail::ConnectionRef> connections_;
    // Every connection that names this port and may still be used.
    std::vector<detail::ConnectionRef> attached_;
    std::vector<QByteArray> written_;
    bool keepWritten_ = true;
    quint64 nextId_ = 0;
    std::shared_ptr<bool> alive_;
};

class MemoryClientPort : public ClientPort {
public:
    MemoryClientPort(Clock& clock, MemoryServerPort& server);
    ~MemoryClientPort() override;

    void connectToServer() override;
    bool isActive() const override;
    void write(const QByteArray& bytes) override;
    void close() override;

    // Everything written so far, in order (for tests).
    const std::vector<QByteArray>& written() const { return written_; }
    // A long run keeps nothing (written() stays as it is).
    void setKeepWritten(bool keep) { keepWritten_ = keep; }

private:
    friend class MemoryServerPort;
    Clock& clock_;
    MemoryServerPort& server_;
    std::weak_ptr<bool> serverAlive_;
    detail::ConnectionRef connection_;
    std::vector<QByteArray> written_;
    bool keepWritten_ = true;
};

} // namespace brovik
