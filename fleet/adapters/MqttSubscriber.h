#pragma once

// The fleet's subscription at the broker, through libmosquitto: its network
// loop runs on a thread of its own (which also connects again after a
// loss), and hands every message into a bounded queue that the owner's
// thread drains. A full queue holds the network thread back (and with it
// the broker, which keeps QoS 1 messages for the fleet's session) rather
// than growing: it holds at most queueBound messages and queueBytes bytes
// (topics and payloads, each payload cut at MaxPayload + 1), by default
// 10 000 messages and 32 MiB.
//
// The client is made by the setup the server shares
// (mqtt/adapters/MqttConnectionSetup): a password goes only from a file that
// is the user's alone, and only over TLS or to a broker on this machine;
// every setting of the client is checked, and one that fails means no
// connection, never a weaker one.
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

    static constexpr std::size_t QueueBytes = 32 * 1024 * 1024;

    explicit MqttSubscriber(BrokerSettings settings, std::size_t queueBound = 10000,
                            std::size_t queueBytes = QueueBytes, QObject* parent = nullptr);
    ~MqttSubscriber() override;

    // Starts connecting; false with why when the settings cannot work (then
    // nothing connects). After stop() it may start again; what waits in the
    // queue stays.
    bool start(QString* error);
    // Ends the connection. A message the network thread was handing over
    // still goes into the queue: nothing taken from the broker is dropped.
    void stop();
    bool running() const { return mosq_ != nullptr; }

    // Publishes through the subscriber's connection (thread-safe); false
    // when there is none or the client refuses.
    bool publish(const QByteArray& topic, const QByteArray& payload, int qos, bool retain);

    // On the owner's thread: up to max waiting messages, oldest first.
    std::vector<Message> take(std::size_t max);
    std::size_t waiting() const;
    std::size_t waitingBytes() const;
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
    std::size_t byteBound_;
    std::size_t bytes_ = 0;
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
