#include "fleet/adapters/MqttSubscriber.h"

#include "fleet/core/FleetMessage.h"
#include "shared/adapters/MqttSecurity.h"

#include <QFile>
#include <QHostInfo>
#include <mosquitto.h>

namespace brovik::fleet {

namespace {

struct Library {
    Library() { mosquitto_lib_init(); }
    ~Library() { mosquitto_lib_cleanup(); }
};

void UseLibrary() {
    static Library library;
}

// What a message costs in the queue.
std::size_t Cost(const MqttSubscriber::Message& message) {
    return static_cast<std::size_t>(message.topic.size() + message.payload.size()) + 64;
}

QString Why(int rc) {
    return QString::fromUtf8(mosquitto_strerror(rc));
}

} // namespace

MqttSubscriber::MqttSubscriber(BrokerSettings settings, std::size_t queueBound,
                               std::size_t queueBytes, QObject* parent)
    : QObject(parent), settings_(std::move(settings)), bound_(std::max<std::size_t>(1, queueBound)),
      byteBound_(std::max<std::size_t>(1, queueBytes)) {
    UseLibrary();
}

MqttSubscriber::~MqttSubscriber() {
    stop();
}

QString MqttSubscriber::where() const {
    return QStringLiteral("%1:%2").arg(settings_.host).arg(settings_.port);
}

bool MqttSubscriber::start(QString* error) {
    if (mosq_) {
        return true;
    }
    const bool tls = !settings_.caFile.isEmpty();
    QByteArray password;
    if (!settings_.user.isEmpty() && !settings_.passwordFile.isEmpty()) {
        if (const std::optional<QString> problem = PasswordFileProblem(settings_.passwordFile)) {
            *error = QStringLiteral("MQTT: %1").arg(*problem);
            return false;
        }
        QFile file(settings_.passwordFile);
        if (!file.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("MQTT: Passwortdatei %1 nicht lesbar: %2")
                         .arg(settings_.passwordFile, file.errorString());
            return false;
        }
        password = file.readLine().trimmed();
    }
    if (const std::optional<QString> problem =
            PasswordInClearProblem(settings_.host, tls, !password.isEmpty())) {
        *error = QStringLiteral("MQTT: %1").arg(*problem);
        return false;
    }
    const QString id = settings_.clientId.isEmpty()
                           ? QStringLiteral("BrovikFleet-%1").arg(QHostInfo::localHostName())
                           : settings_.clientId;
    {
        QMutexLocker lock(&mutex_);
        stopping_ = false;
    }
    mosq_ = mosquitto_new(id.toUtf8().constData(), false, this);
    if (!mosq_) {
        *error = QStringLiteral("MQTT: Client nicht anlegbar");
        return false;
    }
    // Any setting that fails: no connection at all, never one without it.
    const auto refuse = [&](const QString& text) {
        *error = text;
        mosquitto_destroy(mosq_);
        mosq_ = nullptr;
        return false;
    };
    mosquitto_connect_callback_set(mosq_, &MqttSubscriber::OnConnect);
    mosquitto_disconnect_callback_set(mosq_, &MqttSubscriber::OnDisconnect);
    mosquitto_message_callback_set(mosq_, &MqttSubscriber::OnMessage);
    int rc = mosquitto_reconnect_delay_set(mosq_, 1, 30, true);
    if (rc != MOSQ_ERR_SUCCESS) {
        return refuse(QStringLiteral("MQTT: Wartezeit für neue Versuche nicht einstellbar: %1")
                          .arg(Why(rc)));
    }
    if (!settings_.user.isEmpty()) {
        rc = mosquitto_username_pw_set(mosq_, settings_.user.toUtf8().constData(),
                                       password.isEmpty() ? nullptr : password.constData());
        if (rc != MOSQ_ERR_SUCCESS) {
            return refuse(QStringLiteral("MQTT: Anmeldung nicht einstellbar: %1").arg(Why(rc)));
        }
    }
    if (tls) {
        // The broker's certificate is checked against the CA (SSL_VERIFY_PEER),
        // and its name against the host.
        rc = mosquitto_tls_set(mosq_, settings_.caFile.toUtf8().constData(), nullptr, nullptr,
                               nullptr, nullptr);
        if (rc == MOSQ_ERR_SUCCESS) {
            rc = mosquitto_tls_opts_set(mosq_, 1, nullptr, nullptr);
        }
        if (rc == MOSQ_ERR_SUCCESS) {
            rc = mosquitto_tls_insecure_set(mosq_, false);
        }
        if (rc != MOSQ_ERR_SUCCESS) {
            return refuse(QStringLiteral("MQTT: TLS mit %1 nicht möglich: %2 – keine Verbindung")
                              .arg(settings_.caFile, Why(rc)));
        }
    }
    rc = mosquitto_connect_async(mosq_, settings_.host.toUtf8().constData(), settings_.port,
                                 settings_.keepaliveS);
    // A broker not there yet (MOSQ_ERR_ERRNO) is tried again by the loop;
    // anything else (TLS that cannot be set up, say) is no connection.
    if (rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_ERRNO) {
        return refuse(QStringLiteral("MQTT: %1 nicht erreichbar: %2").arg(where(), Why(rc)));
    }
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
    return mosquitto_publish(mosq_, nullptr, topic.constData(), static_cast<int>(payload.size()),
                             payload.constData(), qos, retain) == MOSQ_ERR_SUCCESS;
}

void MqttSubscriber::stop() {
    if (!mosq_) {
        return;
    }
    {
        QMutexLocker lock(&mutex_);
        stopping_ = true;
        room_.wakeAll();
    }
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
        bytes_ -= Cost(queue_.front());
        taken.push_back(std::move(queue_.front()));
        queue_.pop_front();
    }
    if (queue_.empty()) {
        told_ = false;
    }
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
    if (rc != 0) {
        emit me->connectionChanged(false, QStringLiteral("Broker %1 lehnt ab: %2")
                                              .arg(me->where(), QString::fromUtf8(
                                                                    mosquitto_connack_string(rc))));
        return;
    }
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
        me->connected_ = true;
    }
    emit me->connectionChanged(true, QStringLiteral("Broker %1 verbunden").arg(me->where()));
}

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
