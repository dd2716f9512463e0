/*
 * Runs the fleet's MQTT subscription on libmosquitto. start() builds the client through the shared
 * setup, sets the three callbacks, connects asynchronously and starts the library's network
 * thread; stop() disconnects, joins that thread and destroys the client. The callbacks run on the
 * network thread: OnMessage copies each message into queue_ under mutex_ and waits on room_ while
 * the queue is over its count or byte bound, and take() on the owner's thread drains the queue and
 * wakes that waiter. told_ makes messagesWaiting fire once until the queue is emptied, stopping_
 * lets a blocked OnMessage through so stop() can join, and connected_ follows the connect and
 * disconnect callbacks.
 */
#include "fleet/adapters/MqttSubscriber.h"

#include "fleet/core/FleetMessage.h"
#include "mqtt/adapters/MqttConnectionSetup.h"

#include <QHostInfo>
#include <cerrno>
#include <mosquitto.h>

namespace brovik::fleet {

namespace {

// What a message costs in the queue.
std::size_t Cost(const MqttSubscriber::Message& message) {
    // A fixed 64 is added per message, so even empty messages use up the byte bound: a 20-byte
    // topic with a 100-byte payload costs 184. take() subtracts exactly what OnMessage added, so
    // the cost must depend only on the stored topic and cut payload.
    return static_cast<std::size_t>(message.topic.size() + message.payload.size()) + 64;
}

// Turns a libmosquitto return code into its text, for calls whose code is the only reason there
// is.
QString Why(int rc) {
    return QString::fromUtf8(mosquitto_strerror(rc));
}

// The setup's refusal in the fleet's words.
QString SetupText(const mqtt::SetupFailure& f, const QString& caFile) {
    // Password and in-clear refusals pass their detail through unchanged; the three TLS steps
    // share the text after the switch, which names the CA file.
    switch (f.step) {
    case mqtt::SetupStep::Password:
    case mqtt::SetupStep::InClear:
        return QStringLiteral("MQTT: %1").arg(f.detail);
    case mqtt::SetupStep::Library:
        return QStringLiteral("MQTT: libmosquitto startet nicht: %1").arg(f.detail);
    case mqtt::SetupStep::Client:
        return QStringLiteral("MQTT: Client nicht anlegbar");
    case mqtt::SetupStep::Protocol:
        return QStringLiteral("MQTT: MQTT 3.1.1 nicht einstellbar: %1").arg(f.detail);
    case mqtt::SetupStep::Login:
        return QStringLiteral("MQTT: Anmeldung nicht einstellbar: %1").arg(f.detail);
    case mqtt::SetupStep::Tls:
    case mqtt::SetupStep::TlsVerify:
    case mqtt::SetupStep::TlsName:
        break;
    }
    return QStringLiteral("MQTT: TLS mit %1 nicht möglich: %2 – keine Verbindung")
        .arg(caFile, f.detail);
}

} // namespace

// Both bounds are raised to at least 1, so a bound of zero still lets a message in.
MqttSubscriber::MqttSubscriber(BrokerSettings settings, std::size_t queueBound,
                               std::size_t queueBytes, QObject* parent)
    : QObject(parent), settings_(std::move(settings)), bound_(std::max<std::size_t>(1, queueBound)),
      byteBound_(std::max<std::size_t>(1, queueBytes)) {}

// stop() waits for the network thread before the object goes, so no callback runs on a destroyed
// subscriber.
MqttSubscriber::~MqttSubscriber() {
    stop();
}

QString MqttSubscriber::where() const {
    return QStringLiteral("%1:%2").arg(settings_.host).arg(settings_.port);
}

bool MqttSubscriber::start(QString* error) {
    // A second start() while a client exists changes nothing and reports success.
    if (mosq_) {
        return true;
    }
    // An empty client id falls back to one built from the host name, so it stays the same across
    // runs on one machine, which the persistent session needs.
    const QString id = settings_.clientId.isEmpty()
                           ? QStringLiteral("BrovikFleet-%1").arg(QHostInfo::localHostName())
                           : settings_.clientId;
    {
        QMutexLocker lock(&mutex_);
        // Cleared before the new client exists, so a stop() before it no longer lets OnMessage
        // pass the bounds.
        stopping_ = false;
    }
    mqtt::ClientSetup setup;
    setup.clientId = id;
    setup.cleanSession = false; // the broker keeps the session while the fleet is away
    setup.host = settings_.host;
    setup.caFile = settings_.caFile;
    setup.user = settings_.user;
    setup.passwordFile = settings_.passwordFile;
    mqtt::SetupFailure failure;
    // this is the self that every callback casts back; on null, failure names the step that
    // refused and SetupText words it.
    mosq_ = mqtt::NewMqttClient(setup, this, failure);
    if (!mosq_) {
        *error = SetupText(failure, settings_.caFile);
        return false;
    }
    // Any setting that fails: no connection at all, never one without it.
    const auto refuse = [&](const QString& text) {
        *error = text;
        // Destroying the client and nulling mosq_ leaves running() false, so a later start()
        // begins afresh.
        mosquitto_destroy(mosq_);
        mosq_ = nullptr;
        return false;
    };
    mosquitto_connect_callback_set(mosq_, &MqttSubscriber::OnConnect);
    mosquitto_disconnect_callback_set(mosq_, &MqttSubscriber::OnDisconnect);
    mosquitto_message_callback_set(mosq_, &MqttSubscriber::OnMessage);
    // Reconnects wait 1 s at first, growing exponentially up to 30 s.
    int rc = mosquitto_reconnect_delay_set(mosq_, 1, 30, true);
    if (rc != MOSQ_ERR_SUCCESS) {
        return refuse(QStringLiteral("MQTT: Wartezeit für neue Versuche nicht einstellbar: %1")
                          .arg(Why(rc)));
    }
    // Cleared so that ConnectProblem sees only an errno set by this connect.
    errno = 0;
    rc = mosquitto_connect_async(mosq_, settings_.host.toUtf8().constData(), settings_.port,
                                 settings_.keepaliveS);
    // A broker not there yet (MOSQ_ERR_ERRNO) is tried again by the loop;
    // anything else (TLS that cannot be set up, say) is no connection.
    if (rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_ERRNO) {
        return refuse(QStringLiteral("MQTT: %1 nicht erreichbar: %2")
                          .arg(where(), mqtt::ConnectProblem(rc, errno).detail));
    }
    // running_ is set only after the thread started, so stop() joins only a thread that exists.
    if (mosquitto_loop_start(mosq_) != MOSQ_ERR_SUCCESS) {
        return refuse(QStringLiteral("MQTT: Netzwerkschleife startet nicht"));
    }
    running_ = true;
    return true;
}

bool MqttSubscriber::publish(const QByteArray& topic, const QByteArray& payload, int qos,
                             bool retain) {
    if (!mosq_) {
        return false;
    }
    // No message id is asked for; success means the client took the message, not that the broker
    // got it.
    return mosquitto_publish(mosq_, nullptr, topic.constData(), static_cast<int>(payload.size()),
                             payload.constData(), qos, retain) == MOSQ_ERR_SUCCESS;
}

void MqttSubscriber::stop() {
    if (!mosq_) {
        return;
    }
    {
        // stopping_ is set and room_ woken before the loop is stopped: an OnMessage waiting for
        // room would otherwise hold the network thread and the join below would never return.
        QMutexLocker lock(&mutex_);
        stopping_ = true;
        room_.wakeAll();
    }
    // Disconnecting first lets the loop end by itself; loop_stop with force false then waits for
    // it.
    mosquitto_disconnect(mosq_);
    if (running_) {
        mosquitto_loop_stop(mosq_, false);
        running_ = false;
    }
    mosquitto_destroy(mosq_);
    mosq_ = nullptr;
}

std::vector<MqttSubscriber::Message> MqttSubscriber::take(std::size_t max) {
    std::vector<Message> taken;
    QMutexLocker lock(&mutex_);
    while (!queue_.empty() && taken.size() < max) {
        // The cost is taken off before the message is moved out, while its sizes are still there.
        bytes_ -= Cost(queue_.front());
        taken.push_back(std::move(queue_.front()));
        queue_.pop_front();
    }
    // told_ is cleared only when the queue is empty: 25 waiting and take(10) leave 15 with no new
    // signal, so the owner must keep taking.
    if (queue_.empty()) {
        told_ = false;
    }
    // Wakes a waiting OnMessage even when nothing was taken.
    room_.wakeAll();
    return taken;
}

std::size_t MqttSubscriber::waiting() const {
    QMutexLocker lock(&mutex_);
    return queue_.size();
}

std::size_t MqttSubscriber::waitingBytes() const {
    QMutexLocker lock(&mutex_);
    return bytes_;
}

bool MqttSubscriber::connected() const {
    QMutexLocker lock(&mutex_);
    return connected_;
}

void MqttSubscriber::OnConnect(mosquitto* mosq, void* self, int rc) {
    auto* me = static_cast<MqttSubscriber*>(self);
    // A non-zero code is the broker's refusal; the subscriber is not marked connected and the loop
    // tries again.
    if (rc != 0) {
        emit me->connectionChanged(false, QStringLiteral("Broker %1 lehnt ab: %2")
                                              .arg(me->where(), mqtt::ConnackProblem(rc).detail));
        return;
    }
    // Subscribes anew at QoS 1 on each successful connect, reconnects by the loop included.
    const int subscribed =
        mosquitto_subscribe(mosq, nullptr, me->settings_.topic.toUtf8().constData(), 1);
    if (subscribed != MOSQ_ERR_SUCCESS) {
        emit me->connectionChanged(false, QStringLiteral("Broker %1: Abonnement von %2 nicht "
                                                         "möglich: %3")
                                              .arg(me->where(), me->settings_.topic,
                                                   Why(subscribed)));
        return;
    }
    {
        QMutexLocker lock(&me->mutex_);
        // Marked connected only once the client accepted the subscription.
        me->connected_ = true;
    }
    emit me->connectionChanged(true, QStringLiteral("Broker %1 verbunden").arg(me->where()));
}

// rc 0 follows a disconnect asked for by stop(); anything else is a lost connection the loop will
// retry.
void MqttSubscriber::OnDisconnect(mosquitto*, void* self, int rc) {
    auto* me = static_cast<MqttSubscriber*>(self);
    {
        QMutexLocker lock(&me->mutex_);
        me->connected_ = false;
    }
    emit me->connectionChanged(false, rc == 0 ? QStringLiteral("Broker %1 getrennt").arg(me->where())
                                              : QStringLiteral("Verbindung zu %1 verloren, neuer "
                                                               "Versuch …")
                                                    .arg(me->where()));
}

void MqttSubscriber::OnMessage(mosquitto*, void* self, const mosquitto_message* message) {
    auto* me = static_cast<MqttSubscriber*>(self);
    Message item;
    item.topic = QByteArray(message->topic);
    item.size = message->payloadlen;
    // What is beyond the bound is never looked at: the fleet rejects the
    // message by its size.
    const int kept = static_cast<int>(std::min<qsizetype>(message->payloadlen, MaxPayload + 1));
    item.payload = QByteArray(static_cast<const char*>(message->payload), kept);
    bool tell = false;
    {
        QMutexLocker lock(&me->mutex_);
        const std::size_t cost = Cost(item);
        // Full by count or by bytes (a message alone always fits). When the
        // subscriber stops, the message goes in all the same: the broker
        // may count it delivered already.
        while (!me->queue_.empty() &&
               (me->queue_.size() >= me->bound_ || me->bytes_ + cost > me->byteBound_) &&
               !me->stopping_) {
            me->room_.wait(&me->mutex_);
        }
        me->bytes_ += cost;
        me->queue_.push_back(std::move(item));
        // The signal goes out after the mutex is released, once until take() empties the queue.
        if (!me->told_) {
            me->told_ = true;
            tell = true;
        }
    }
    if (tell) {
        emit me->messagesWaiting();
    }
}

} // namespace brovik::fleet
