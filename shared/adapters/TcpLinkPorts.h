#pragma once

// TCP implementations of the link ports. The server port listens on the
// loopback interface only and, on Linux, accepts only peers of its own user.

#include "core/LinkPort.h"

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <vector>

class QTcpServer;
class QTcpSocket;

namespace brovik {

class TcpServerPort : public QObject, public ServerPort {
    Q_OBJECT
public:
    explicit TcpServerPort(quint16 port, QObject* parent = nullptr);
    ~TcpServerPort() override;

    bool open(QString* error) override;
    void close() override;
    bool isOpen() const override;
    int connectionCount() const override { return static_cast<int>(connections_.size()); }
    void broadcast(const QByteArray& bytes) override;

    // The listening port (the one the system chose, when 0 was asked for).
    quint16 port() const;

private:
    void acceptPending();
    void forget(QTcpSocket* socket);

    quint16 port_;
    QTcpServer* server_ = nullptr;
    std::vector<QTcpSocket*> connections_;
};

class TcpClientPort : public QObject, public ClientPort {
    Q_OBJECT
public:
    TcpClientPort(QString host, quint16 port, QObject* parent = nullptr);
    ~TcpClientPort() override;

    void connectToServer() override;
    bool isActive() const override;
    void write(const QByteArray& bytes) override;
    void close() override;

private:
    QString host_;
    quint16 port_;
    QTcpSocket* socket_ = nullptr;
};

// Closes a socket without handling anything it still holds: unread data is
// discarded first, so that the close is an orderly one.
void CloseQuietly(QTcpSocket* socket);

// The operating system's error number for a socket error that Qt reports.
int SocketErrorNumber(int qtSocketError);

} // namespace brovik
