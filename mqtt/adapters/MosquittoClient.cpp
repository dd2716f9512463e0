#include "mqtt/adapters/MosquittoClient.h"

#include "mqtt/adapters/MqttConnectionSetup.h"

#include <QObject>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <iterator>
#include <map>
#include <mosquitto.h>
#include <mutex>
#include <optional>

namespace brovik::mqtt {

namespace {

struct Op {
    enum class Art { Publish, Subscribe };
    Art art = Art::Publish;
    quint64 generation = 0;
    quint64 token = 0;
    MqttMessage message;
};

} // namespace

struct MosquittoClient::Shared {
    Shared(const MqttSettings& s, std::function<QString()> r)
        : settings(s), recordId(std::move(r)) {}

    // Runs fn on the client, on the event loop, while the client is there:
    // the context is the client's own and goes with it, and what was posted
    // to it with it.
    void post(std::function<void(MosquittoClient&)> fn) {
        std::lock_guard lock(mutex);
        if (context && client) {
            MosquittoClient* c = client;
            QMetaObject::invokeMethod(
                context, [c, fn = std::move(fn)]() { fn(*c); }, Qt::QueuedConnection);
        }
    }
    // Waits ms, or less when the thread is to end; whether it is.
    bool sleep(int ms) {
        std::unique_lock lock(mutex);
        return wake.wait_for(lock, std::chrono::milliseconds(ms),
                             [this]() { return stop || ending; });
    }

    const MqttSettings settings;
    const std::function<QString()> recordId; // on the thread; may wait a little
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable done;
    std::deque<Op> ops;
    bool stop = false;     // end now
    bool ending = false;   // send what waits, disconnect cleanly, end
    bool finished = false; // the thread is done
    QObject* context = nullptr;
    MosquittoClient* client = nullptr;
};

namespace {

// "brovik-<machine id>-<the record's id>": two machines under one id, each
// with a record of its own, never take each other's connection.
QString ClientId(MosquittoClient::Shared& shared) {
    QString record;
    if (shared.recordId) {
        record = shared.recordId();
    }
    return record.isEmpty()
               ? QStringLiteral("brovik-%1").arg(shared.settings.machineId)
               : QStringLiteral("brovik-%1-%2").arg(shared.settings.machineId, record.left(16));
}

// One connection: a fresh client and what its callbacks learn.
struct Connection {
    MosquittoClient::Shared* shared = nullptr;
    quint64 generation = 0;
    int connack = -1;              // the broker's answer to the login
    std::map<int, quint64> tokens; // message id -> token, until acknowledged
    std::map<int, QString> subscriptions; // message id -> topic, until the broker answers
    QString lastError;             // libmosquitto's last error line (TLS)
};

// The setup's refusal in the server's words.
MqttProblem SetupProblem(const SetupFailure& f, const MqttSettings& s) {
    const auto said = [&f](MqttProblem::Kind kind, const QString& what) {
        return MqttProblem{kind, QStringLiteral("%1: %2").arg(what, f.detail)};
    };
    switch (f.step) {
    case SetupStep::Password:
    case SetupStep::InClear:
        return {MqttProblem::Kind::Insecure, f.detail};
    case SetupStep::Library:
    case SetupStep::Client:
        return {MqttProblem::Kind::Unreachable, QStringLiteral("kein MQTT-Client anlegbar")};
    case SetupStep::Protocol:
        return said(MqttProblem::Kind::Refused, QStringLiteral("MQTT 3.1.1"));
    case SetupStep::Login:
        return said(MqttProblem::Kind::Login, QStringLiteral("Anmeldung"));
    case SetupStep::Tls:
        return said(MqttProblem::Kind::Insecure,
                    QStringLiteral("TLS mit ca_file %1 nicht einstellbar").arg(s.caFile));
    case SetupStep::TlsVerify:
        return said(MqttProblem::Kind::Insecure, QStringLiteral("TLS-Prüfung"));
    case SetupStep::TlsName:
        return said(MqttProblem::Kind::Insecure, QStringLiteral("TLS-Namensprüfung"));
    }
    return {MqttProblem::Kind::Insecure, f.detail};
}

// A fresh client with the settings (the shared setup, then the last will
// and the callbacks); nullptr and why when one of them cannot be set: then
// there is no connection at all, never one without the TLS or the login
// the settings ask for.
mosquitto* NewClient(const MqttSettings& s, const QString& clientId, Connection& c,
                     MqttProblem& problem) {
    ClientSetup setup;
    setup.clientId = clientId;
    setup.cleanSession = true;
    setup.host = s.host;
    setup.caFile = s.caFile;
    setup.certFile = s.certFile;
    setup.keyFile = s.keyFile;
    setup.user = s.user;
    setup.password = s.password;
    SetupFailure failure;
    mosquitto* mosq = NewMqttClient(setup, &c, failure);
    if (!mosq) {
        problem = SetupProblem(failure, s);
        return nullptr;
    }
    const QByteArray will = MqttTopics(s.machineId).availability.toUtf8();
    if (const int rc = mosquitto_will_set(mosq, will.constData(), 7, "offline", 1, true);
        rc != MOSQ_ERR_SUCCESS) {
        problem = {MqttProblem::Kind::Refused,
                   QStringLiteral("letzter Wille: %1").arg(QString::fromUtf8(mosquitto_strerror(rc)))};
        mosquitto_destroy(mosq);
        return nullptr;
    }
    mosquitto_connect_callback_set(mosq, [](mosquitto*, void* obj, int rc) {
        static_cast<Connection*>(obj)->connack = rc;
    });
    mosquitto_publish_callback_set(mosq, [](mosquitto*, void* obj, int mid) {
        auto* c = static_cast<Connection*>(obj);
        const auto it = c->tokens.find(mid);
        if (it == c->tokens.end()) {
            return;
        }
        const quint64 token = it->second;
        const quint64 generation = c->generation;
        c->tokens.erase(it);
        c->shared->post(
            [generation, token](MosquittoClient& m) { m.onAcknowledged(generation, token); });
    });
    mosquitto_subscribe_callback_set(
        mosq, [](mosquitto*, void* obj, int mid, int count, const int* granted) {
            auto* c = static_cast<Connection*>(obj);
            const auto it = c->subscriptions.find(mid);
            if (it == c->subscriptions.end()) {
                return;
            }
            const QString topic = it->second;
            c->subscriptions.erase(it);
            // 0x80: the broker refused it (its access list, mostly); what
            // comes on that topic will never arrive.
            if (count >= 1 && granted && granted[0] == 0x80) {
                const quint64 generation = c->generation;
                c->shared->post([generation, topic](MosquittoClient& m) {
                    m.onSubscriptionRefused(generation, topic);
                });
            }
        });
    mosquitto_message_callback_set(mosq, [](mosquitto*, void* obj, const mosquitto_message* msg) {
        auto* c = static_cast<Connection*>(obj);
        const quint64 generation = c->generation;
        const QString topic = QString::fromUtf8(msg->topic);
        const QByteArray payload(static_cast<const char*>(msg->payload), msg->payloadlen);
        c->shared->post([generation, topic, payload](MosquittoClient& m) {
            m.onReceived(generation, topic, payload);
        });
    });
    mosquitto_log_callback_set(mosq, [](mosquitto*, void* obj, int level, const char* text) {
        if (level == MOSQ_LOG_ERR && text) {
            static_cast<Connection*>(obj)->lastError = QString::fromUtf8(text);
        }
    });
    return mosq;
}

// Hands over what waits for this connection; the others' are dropped.
// At most MaxInFlight acknowledged messages are with the library at once:
// the rest wait their turn in ops. Message ids are 16 bits and wrap; with
// so few in flight an id is never taken twice, and should the library hand
// out one still in flight, the message waits rather than take its place.
// A message or a subscription the library does not take ends the hand-over
// with why: the connection is then given up, and the next one hands over
// everything again (nothing is left waiting for an answer that cannot come).
std::optional<QString> HandOver(mosquitto* mosq, Connection& c, std::deque<Op>& ops) {
    while (!ops.empty()) {
        const Op& op = ops.front();
        if (op.generation != c.generation) {
            ops.pop_front();
            continue;
        }
        const QByteArray topic = op.message.topic.toUtf8();
        const auto refused = [&op](int rc) {
            return QStringLiteral("%1 nicht übergeben: %2")
                .arg(op.message.topic, QString::fromUtf8(mosquitto_strerror(rc)));
        };
        if (op.art == Op::Art::Subscribe) {
            int mid = 0;
            if (const int rc = mosquitto_subscribe(mosq, &mid, topic.constData(), 1);
                rc != MOSQ_ERR_SUCCESS) {
                return refused(rc);
            }
            c.subscriptions[mid] = op.message.topic;
            ops.pop_front();
            continue;
        }
        if (op.message.qos > 0 && c.tokens.size() >= MosquittoClient::MaxInFlight) {
            return std::nullopt;
        }
        int mid = 0;
        const int rc = mosquitto_publish(mosq, &mid, topic.constData(),
                                         static_cast<int>(op.message.payload.size()),
                                         op.message.payload.constData(), op.message.qos,
                                         op.message.retain);
        if (rc != MOSQ_ERR_SUCCESS) {
            return refused(rc);
        }
        if (op.message.qos > 0 && !c.tokens.emplace(mid, op.token).second) {
            return std::nullopt; // an id still in flight: never acknowledged for another message
        }
        ops.pop_front();
    }
    return std::nullopt;
}

// The thread: connect, run the connection until it breaks, wait, again;
// until the client ends.
void Run(std::shared_ptr<MosquittoClient::Shared> shared) {
    const MqttSettings& s = shared->settings;
    const QByteArray host = s.host.toUtf8();
    int retryS = 1;
    quint64 generation = 0;
    for (;;) {
        {
            std::lock_guard lock(shared->mutex);
            if (shared->stop || shared->ending) {
                break;
            }
        }
        Connection c;
        c.shared = shared.get();
        c.generation = ++generation;
        MqttProblem setup;
        mosquitto* mosq = NewClient(s, ClientId(*shared), c, setup);
        if (!mosq) {
            shared->post([setup](MosquittoClient& m) { m.onFailed(setup); });
            if (shared->sleep(retryS * 1000)) {
                break;
            }
            retryS = std::min(retryS * 2, MosquittoClient::MaxRetryS);
            continue;
        }
        errno = 0;
        int rc = mosquitto_connect(mosq, host.constData(), s.port, s.keepaliveS);
        bool up = false;
        bool handOverFailed = false;
        if (rc != MOSQ_ERR_SUCCESS) {
            const MqttProblem problem = ConnectProblem(rc, errno, c.lastError);
            shared->post([problem](MosquittoClient& m) { m.onFailed(problem); });
        }
        while (rc == MOSQ_ERR_SUCCESS) {
            errno = 0;
            rc = mosquitto_loop(mosq, 100, 1);
            const int savedErrno = errno;
            if (c.connack > 0) {
                const MqttProblem problem = ConnackProblem(c.connack);
                shared->post([problem](MosquittoClient& m) { m.onFailed(problem); });
                break;
            }
            if (c.connack == 0 && !up) {
                up = true;
                {
                    // Whatever was handed over before was for a connection
                    // that is gone.
                    std::lock_guard lock(shared->mutex);
                    shared->ops.clear();
                }
                const quint64 g = c.generation;
                shared->post([g](MosquittoClient& m) { m.onConnected(g); });
            }
            if (rc != MOSQ_ERR_SUCCESS) {
                const MqttProblem problem =
                    up ? MqttProblem{MqttProblem::Kind::Lost,
                                     ConnectProblem(rc, savedErrno, c.lastError).detail}
                       : ConnectProblem(rc, savedErrno, c.lastError);
                const quint64 g = c.generation;
                shared->post([g, up, problem](MosquittoClient& m) {
                    if (up) {
                        m.onDisconnected(g, problem);
                    } else {
                        m.onFailed(problem);
                    }
                });
                break;
            }
            std::deque<Op> ops;
            bool stop = false;
            bool ending = false;
            {
                std::lock_guard lock(shared->mutex);
                ops.swap(shared->ops);
                stop = shared->stop;
                ending = shared->ending;
            }
            if (stop) {
                break;
            }
            if (const std::optional<QString> refused = HandOver(mosq, c, ops)) {
                const quint64 g = c.generation;
                const MqttProblem problem{MqttProblem::Kind::Lost, *refused};
                shared->post([g, problem](MosquittoClient& m) { m.onDisconnected(g, problem); });
                mosquitto_disconnect(mosq);
                handOverFailed = true;
                break;
            }
            bool left = false;
            if (!ops.empty()) {
                // What did not fit waits, before what came meanwhile.
                std::lock_guard lock(shared->mutex);
                left = true;
                shared->ops.insert(shared->ops.begin(), std::make_move_iterator(ops.begin()),
                                   std::make_move_iterator(ops.end()));
            }
            if (ending && !left && (!up || c.tokens.empty())) {
                if (up) {
                    mosquitto_disconnect(mosq);
                    mosquitto_loop(mosq, 100, 1); // writes the DISCONNECT
                }
                break;
            }
        }
        mosquitto_destroy(mosq);
        // A connection that was up starts the waits afresh; one given up
        // because the library did not take a message does not, so that a
        // message it can never take does not connect again every second.
        if (up && !handOverFailed) {
            retryS = 1;
        }
        if (shared->sleep(retryS * 1000)) {
            break;
        }
        retryS = std::min(retryS * 2, MosquittoClient::MaxRetryS);
    }
    std::lock_guard lock(shared->mutex);
    shared->finished = true;
    shared->done.notify_all();
}

} // namespace

MosquittoClient::MosquittoClient(const MqttSettings& settings, std::function<QString()> recordId)
    : shared_(std::make_shared<Shared>(settings, std::move(recordId))),
      context_(std::make_unique<QObject>()) {}

MosquittoClient::~MosquittoClient() {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->stop = true;
        shared_->context = nullptr;
        shared_->client = nullptr;
    }
    shared_->wake.notify_all();
    if (thread_.joinable()) {
        std::unique_lock lock(shared_->mutex);
        // A connect that hangs is not waited for: the thread keeps what it
        // uses and ends on its own.
        if (shared_->done.wait_for(lock, std::chrono::seconds(1),
                                   [this]() { return shared_->finished; })) {
            lock.unlock();
            thread_.join();
        } else {
            lock.unlock();
            thread_.detach();
        }
    }
}

void MosquittoClient::start(MqttPublisher& publisher) {
    publisher_ = &publisher;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->context = context_.get();
        shared_->client = this;
    }
    thread_ = std::thread(Run, shared_);
}

quint64 MosquittoClient::send(const MqttMessage& message) {
    std::lock_guard lock(shared_->mutex);
    if (generation_ == 0 || shared_->ops.size() >= MaxQueued) {
        return 0; // not taken: the publisher tries again
    }
    const quint64 token = ++nextToken_;
    shared_->ops.push_back({Op::Art::Publish, generation_, token, message});
    return token;
}

void MosquittoClient::subscribe(const QString& topic) {
    std::lock_guard lock(shared_->mutex);
    if (generation_ != 0 && shared_->ops.size() < MaxQueued) {
        shared_->ops.push_back({Op::Art::Subscribe, generation_, 0, {topic, {}, 1, false}});
    }
}

bool MosquittoClient::finish(int ms) {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->ending = true;
    }
    shared_->wake.notify_all();
    std::unique_lock lock(shared_->mutex);
    return shared_->done.wait_for(lock, std::chrono::milliseconds(ms),
                                  [this]() { return shared_->finished; });
}

void MosquittoClient::onConnected(quint64 generation) {
    {
        std::lock_guard lock(shared_->mutex);
        generation_ = generation;
    }
    publisher_->connected();
}

void MosquittoClient::onDisconnected(quint64 generation, const MqttProblem& problem) {
    if (generation != generation_) {
        return;
    }
    {
        std::lock_guard lock(shared_->mutex);
        generation_ = 0;
    }
    publisher_->disconnected(problem);
}

void MosquittoClient::onFailed(const MqttProblem& problem) { publisher_->connectFailed(problem); }

void MosquittoClient::onAcknowledged(quint64 generation, quint64 token) {
    if (generation == generation_) {
        publisher_->acknowledged(token);
    }
}

void MosquittoClient::onSubscriptionRefused(quint64 generation, const QString& topic) {
    if (generation == generation_) {
        publisher_->subscriptionRefused(topic);
    }
}

void MosquittoClient::onReceived(quint64 generation, const QString& topic,
                                 const QByteArray& payload) {
    if (generation == generation_) {
        publisher_->received(topic, payload);
    }
}

} // namespace brovik::mqtt
