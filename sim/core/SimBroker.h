#pragma once

// The MQTT broker of a simulated day, in the process and on the virtual
// clock: it takes what the publisher sends while its connection is up,
// keeps the runs (by id and seal) and acknowledges each message a moment
// later, never for a connection that is gone since. It fails on demand: it
// drops what it takes for a while (and the connection breaks when that
// ends, as a client's keep-alive sees a broker that answers nothing), it
// acknowledges late for a while, or the connection is lost for a while.

#include "mqtt/core/MqttPublisher.h"
#include "shared/core/Clock.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace brovik::sim {

class SimBroker : public mqtt::MqttTransport {
public:
    static constexpr qint64 AckDelayMs = 50;        // a healthy broker's acknowledgement
    static constexpr qint64 SlowAckDelayMs = 20000; // a slow one's
    static constexpr qint64 ReconnectMs = 2000;     // from a broken connection to the next

    explicit SimBroker(Clock& clock);
    ~SimBroker() override;
    SimBroker(const SimBroker&) = delete;
    SimBroker& operator=(const SimBroker&) = delete;

    // Who is told of the connection and the acknowledgements (null: nobody).
    void attach(mqtt::MqttPublisher* publisher) { publisher_ = publisher; }
    // The connection comes up (at the start; while gone, once that ends).
    void connect();

    quint64 send(const mqtt::MqttMessage& message) override;
    void subscribe(const QString& topic) override;

    // The faults, each for forMs from now (overlapping ones last to the
    // later end).
    void drop(qint64 forMs);
    void slow(qint64 forMs);
    void gone(qint64 forMs);

    bool up() const { return up_; }
    // Up, and nothing of a fault has been felt since atMs (an
    // acknowledgement made late, a message dropped, a connection lost).
    bool healthySince(qint64 atMs) const { return up_ && troubleUntil_ <= atMs; }

    // The runs kept, by the id and seal their messages carry.
    const std::set<std::pair<qint64, QString>>& runsKept() const { return runs_; }

protected:
    // Whether the broker keeps a message it takes and acknowledges (an
    // honest one: always).
    virtual bool keeps(const mqtt::MqttMessage&) { return true; }

private:
    void at(qint64 atMs, std::function<void()> fn);
    void fireDue();
    void lose();
    void reconnectAt(qint64 atMs);

    Clock& clock_;
    mqtt::MqttPublisher* publisher_ = nullptr;
    Timer timer_;
    std::multimap<qint64, std::function<void()>> due_; // in time order, ties as scheduled
    bool up_ = false;
    quint64 connection_ = 0; // counts connections: an acknowledgement is of one
    quint64 tokens_ = 0;
    qint64 dropUntil_ = -1;
    qint64 slowUntil_ = -1;
    qint64 goneUntil_ = -1;
    qint64 troubleUntil_ = -1;
    std::set<std::pair<qint64, QString>> runs_;
};

} // namespace brovik::sim
