#pragma once

// In-memory link ports that deliver through a clock, so that the server core
// and the client cores can talk in one test process in virtual time. Every
// delivery (connect, data, disconnect) is a posted event of the clock.

#include "shared/core/Clock.h"
#include "shared/core/LinkPort.h"

#include <memory>
#include <vector>

namespace brovik {

class MemoryClientPort;

namespace detail {
struct MemoryConnection;
}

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
    void accept(const std::shared_ptr<detail::MemoryConnection>& connection);
    void deliver(const std::shared_ptr<detail::MemoryConnection>& connection,
                 const QByteArray& bytes);
    void drop(const std::shared_ptr<detail::MemoryConnection>& connection);

    Clock& clock_;
    bool open_ = false;
    QString failOpen_;
    std::vector<std::shared_ptr<detail::MemoryConnection>> connections_;
    std::vector<QByteArray> written_;
    bool keepWritten_ = true;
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
    std::shared_ptr<detail::MemoryConnection> connection_;
    std::vector<QByteArray> written_;
    bool keepWritten_ = true;
    std::shared_ptr<bool> alive_;
};

} // namespace brovik
