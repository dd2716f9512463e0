#pragma once

// The fleet's subscription at the broker, through libmosquitto: its network
// loop runs on a thread of its own (which also connects again after a
// loss), and hands every message into a bounded queue that the owner's
// thread drains. A full queue holds the network thread back (and with it
// the broker, which keeps QoS 1 messages for the fleet's session) rather
// than growing.
//
// The session is persistent (the same client id, no clean start): runs
// published while the fleet was away wait at the broker for it.

#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QWaitCondition>
#include <deque>
#include <vector>

struct mosquitto;
struct mosquitto_message;

namespace brovik::fleet {

struct BrokerSettings {
    QString host = QStringLiteral("127.0.0.1");
    int port = 1883;
    QString caFile;        // TLS: the CA that signed the broker's certificate, verified
    QString user;
    QString passwordFile;  // the password: its first line
    QString clientId;      // default: BrovikFleet-<host name>
    int keepaliveS = 30;
    QString topic = QStringLiteral("brovik/+/#");
};

class MqttSubscriber : public QObject {
    Q_OBJECT
public:
    struct Message {
        QByteArray topic;
        QByteArray payload;    // cut after MaxPayload + 1 bytes
        qsizetype size = 0;    // as it came
    };

    explicit MqttSubscriber(BrokerSettings settings, std::size_t queueBound = 10000,
                            QObject* parent = nullptr);
    ~MqttSubscriber() override;

    // Starts connecting; false with why when the settings cannot work.
    bool start(QString* error);
    void stop();

    // On the owner's thread: up to max waiting messages, oldest first.
    std::vector<Message> take(std::size_t max);
    std::size_t waiting() const;
    bool connected() const;
    QString where() const;

signals:
    // Messages wait (sent once until take() leaves the queue empty).
    void messagesWaiting();
    void connectionChanged(bool connected, const QString& text);

private:
    static void OnConnect(mosquitto*, void* self, int rc);
    static void OnDisconnect(mosquitto*, void* self, int rc);
    static void OnMessage(mosquitto*, void* self, const mosquitto_message* message);

    BrokerSettings settings_;
    std::size_t bound_;
    mosquitto* mosq_ = nullptr;
    bool running_ = false;

    mutable QMutex mutex_;
    QWaitCondition room_;
    std::deque<Message> queue_;
    bool told_ = false;
    bool stopping_ = false;
    bool connected_ = false;
};

} // namespace brovik::fleet
