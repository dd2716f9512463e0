// The server's connection to the broker, on libmosquitto, against a port
// that listens: whatever the settings ask for (TLS, a login) is set up or
// there is no connection at all. A CA file that is gone when the client
// connects (it was there when the settings were read) never turns into a
// connection without TLS that carries the password in clear.

#include "mqtt/adapters/MosquittoClient.h"
#include "shared/adapters/QtClock.h"
#include "tests/support/Wait.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace brovik;
using namespace brovik::mqtt;
using namespace brovik::record;

namespace {

class NullTransport : public MqttTransport {
public:
    quint64 send(const MqttMessage&) override { return 0; }
    void subscribe(const QString&) override {}
};

TEST(MosquittoClient, ACaFileGoneAtConnectingMeansNoConnectionNeverOneInClear) {
    // Whatever reaches this port, byte for byte.
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost));
    QByteArray received;
    int connections = 0;
    QObject::connect(&listener, &QTcpServer::newConnection, [&]() {
        while (QTcpSocket* socket = listener.nextPendingConnection()) {
            ++connections;
            QObject::connect(socket, &QTcpSocket::readyRead,
                             [&received, socket]() { received += socket->readAll(); });
        }
    });
    QTemporaryDir dir;
    MqttSettings settings;
    settings.host = QStringLiteral("127.0.0.1");
    settings.port = listener.serverPort();
    settings.machineId = QStringLiteral("spuele-1");
    settings.caFile = dir.filePath(QStringLiteral("ca.crt")); // gone since the start
    settings.user = QStringLiteral("brovik");
    settings.password = QStringLiteral("geheim-123");

    QtClock clock;
    NullTransport unused;
    QStringList tips;
    MosquittoClient client(settings);
    MqttPublisher publisher(clock, client, nullptr, settings,
                            MqttPublisher::Hooks{[]() { return MqttStateInput{}; },
                                                 [&tips](const QString& t) { tips << t; },
                                                 [](const QString&) {}});
    client.start(publisher);
    ASSERT_TRUE(test::WaitFor([&]() { return !tips.isEmpty(); }));
    EXPECT_TRUE(tips[0].contains("keine Verbindung")) << tips[0].toStdString();
    EXPECT_TRUE(tips[0].contains("ca_file")) << tips[0].toStdString();
    EXPECT_FALSE(tips[0].contains("geheim")) << tips[0].toStdString();
    EXPECT_FALSE(publisher.isConnected());
    EXPECT_EQ(connections, 0);
    EXPECT_FALSE(received.contains("geheim-123"));
    EXPECT_TRUE(client.finish(2000));
}

} // namespace
