// The server's connection to the broker, on libmosquitto, against a port
// that listens: whatever the settings ask for (TLS, a login) is set up or
// there is no connection at all. A CA file that is gone when the client
// connects (it was there when the settings were read) never turns into a
// connection without TLS that carries the password in clear. Against a real
// broker: what the library or the broker does not take is told, never
// dropped without a word.

#include "mqtt/adapters/MosquittoClient.h"
#include "shared/adapters/QtClock.h"
#include "tests/support/Broker.h"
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

// The client and its publisher at a broker, with what they tell.
struct AtBroker {
    explicit AtBroker(int port, bool fleet = false) {
        settings.host = QStringLiteral("127.0.0.1");
        settings.port = port;
        settings.machineId = QStringLiteral("spuele-1");
        settings.fleet = fleet;
        client = std::make_unique<MosquittoClient>(settings);
        publisher = std::make_unique<MqttPublisher>(
            clock, *client, nullptr, settings,
            MqttPublisher::Hooks{[]() { return MqttStateInput{}; },
                                 [this](const QString& t) { tips << t; },
                                 [this](const QString& l) { logs << l; }});
        client->start(*publisher);
    }
    QString told() const { return (tips + logs).join(u'\n'); }

    MqttSettings settings;
    QtClock clock;
    QStringList tips;
    QStringList logs;
    std::unique_ptr<MosquittoClient> client;
    std::unique_ptr<MqttPublisher> publisher;
};

// A broker that answers a subscription with "refused" (0x80 in the SUBACK,
// as brokers do for a topic their access list denies; mosquitto grants it
// and then delivers nothing, so a few lines of the protocol play this
// broker): the operator is told once, by topic, and why it matters.
TEST(MosquittoClient, ASubscriptionTheBrokerRefusesIsToldOnce) {
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost));
    QByteArray received;
    QObject::connect(&listener, &QTcpServer::newConnection, [&]() {
        QTcpSocket* socket = listener.nextPendingConnection();
        QObject::connect(socket, &QTcpSocket::readyRead, [&received, socket]() {
            received += socket->readAll();
            for (;;) { // whole packets: a type byte, the remaining length, the rest
                qsizetype length = 0;
                qsizetype at = 1;
                for (int shift = 0; at < received.size(); shift += 7) {
                    length |= qsizetype(quint8(received[at]) & 0x7f) << shift;
                    if ((quint8(received[at++]) & 0x80) == 0) {
                        break;
                    }
                }
                if (received.size() < 2 || received.size() < at + length) {
                    return;
                }
                const quint8 head = quint8(received[0]);
                const QByteArray body = received.mid(at, length);
                received.remove(0, at + length);
                if (head >> 4 == 1) { // CONNECT: accepted
                    socket->write(QByteArray::fromHex("20020000"));
                } else if (head >> 4 == 8) { // SUBSCRIBE: refused, by its message id
                    socket->write(QByteArray::fromHex("9003") + body.left(2) + '\x80');
                } else if (head >> 4 == 3 && (head & 0x06) != 0) { // PUBLISH, QoS 1
                    const int topicLength = (quint8(body[0]) << 8) | quint8(body[1]);
                    socket->write(QByteArray::fromHex("4002") + body.mid(2 + topicLength, 2));
                }
            }
        });
    });
    AtBroker at(listener.serverPort(), /*fleet=*/true);
    ASSERT_TRUE(test::WaitFor([&]() { return at.tips.size() == 2; })) << at.told().toStdString();
    EXPECT_TRUE(at.tips[0].contains("verweigert das Abonnement von homeassistant/status"))
        << at.tips[0].toStdString();
    EXPECT_TRUE(at.tips[1].contains("verweigert das Abonnement von brovik/spuele-1/ack"))
        << at.tips[1].toStdString();
    EXPECT_TRUE(at.tips[1].contains("Flotte")) << at.tips[1].toStdString();
    EXPECT_TRUE(at.publisher->isConnected());
}

// A message the library does not take gives the connection up with why,
// and the next connection hands everything over again.
TEST(MosquittoClient, AMessageTheLibraryDoesNotTakeEndsTheConnectionAndItComesBack) {
    test::Broker broker;
    ASSERT_TRUE(broker.started()) << broker.log().toStdString();
    AtBroker at(broker.port());
    ASSERT_TRUE(test::WaitFor([&]() { return at.publisher->isConnected(); }))
        << at.told().toStdString();
    // A wildcard is no topic to publish on.
    ASSERT_NE(at.client->send({QStringLiteral("brovik/+/x"), "1", 1, false}), 0u);
    ASSERT_TRUE(test::WaitFor([&]() { return !at.tips.isEmpty(); })) << at.told().toStdString();
    EXPECT_TRUE(at.tips[0].contains("verloren")) << at.tips[0].toStdString();
    EXPECT_TRUE(at.tips[0].contains("brovik/+/x nicht übergeben")) << at.tips[0].toStdString();
    ASSERT_TRUE(test::WaitFor([&]() { return at.logs.size() == 2 && at.publisher->isConnected(); }))
        << at.told().toStdString();
    EXPECT_TRUE(at.logs[1].startsWith("MQTT: verbunden mit")) << at.told().toStdString();
    EXPECT_EQ(at.tips.size(), 1) << at.told().toStdString();
    EXPECT_TRUE(at.client->finish(5000));
}

} // namespace
