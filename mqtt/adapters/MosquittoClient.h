#pragma once

// The connection to the MQTT broker, on libmosquitto.
//
// libmosquitto runs on a thread of its own, not on the event loop: its
// connect resolves the broker's name and opens the connection (and the TLS
// handshake) blocking, which a slow name server or a broker that does not
// answer would make the control's thread wait for. The event loop only puts
// messages into a bounded queue and gets the connection's news posted back
// (connected, lost, acknowledged, a message received); the thread alone
// touches libmosquitto. Each connection is a fresh client with a clean
// session: what the broker did not acknowledge on one connection the
// publisher hands over again on the next, so nothing hangs on the library's
// own queue across connections.

#include "mqtt/core/MqttPublisher.h"

#include <functional>
#include <memory>
#include <thread>

class QObject;

namespace brovik::mqtt {

class MosquittoClient : public MqttTransport {
public:
    // Messages waiting for the thread; beyond it new ones are dropped (the
    // publisher hands runs and faults over again on the next connection).
    static constexpr std::size_t MaxQueued = 1000;
    // The wait between attempts grows from 1 s to this.
    static constexpr int MaxRetryS = 60;

    // Acknowledged messages with the library at once, at most.
    static constexpr std::size_t MaxInFlight = 1000;

    // recordId: the record's identity for the client id, asked on the
    // connection's thread before each connection (may wait for the record
    // to open; none: the machine id alone).
    explicit MosquittoClient(const MqttSettings& settings,
                             std::function<QString()> recordId = {});
    // Ends the thread without waiting for the broker (at most a second).
    ~MosquittoClient() override;
    MosquittoClient(const MosquittoClient&) = delete;
    MosquittoClient& operator=(const MosquittoClient&) = delete;

    // Where the connection's news go; then the thread starts connecting.
    void start(MqttPublisher& publisher);

    quint64 send(const MqttMessage& message) override;
    void subscribe(const QString& topic) override;

    // The server ends: what was handed over goes out and is acknowledged,
    // then the connection is closed cleanly (the broker keeps "offline"
    // rather than the last will). Waits at most ms; whether it finished.
    bool finish(int ms);

    struct Shared; // what the thread and the event loop share

    // The thread's news, on the event loop.
    void onConnected(quint64 generation);
    void onDisconnected(quint64 generation, const MqttProblem& problem);
    void onFailed(const MqttProblem& problem);
    void onAcknowledged(quint64 generation, quint64 token);
    void onSubscriptionRefused(quint64 generation, const QString& topic);
    void onReceived(quint64 generation, const QString& topic, const QByteArray& payload);

private:

    std::shared_ptr<Shared> shared_;
    std::unique_ptr<QObject> context_; // the posted news run here
    MqttPublisher* publisher_ = nullptr;
    quint64 generation_ = 0; // the connection the publisher was told is up (0: none)
    quint64 nextToken_ = 0;
    std::thread thread_;
};

} // namespace brovik::mqtt
