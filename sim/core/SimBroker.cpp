/*
 * Runs the simulated broker's connection, sends and faults on the virtual clock. A send is taken
 * only while up: it gets a token and, unless dropped, an acknowledgement scheduled through the
 * at/fireDue queue and tagged with the connection count, so that a lost connection voids what was
 * pending. drop, slow and gone push their own end times forward and always extend troubleUntil_,
 * which healthySince reads. When a drop ends, the connection breaks and a reconnect follows after
 * ReconnectMs; gone breaks it at once and reconnects at its end, and a fault for good schedules no
 * reconnect.
 */
#include "sim/core/SimBroker.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <limits>

namespace brovik::sim {

SimBroker::SimBroker(Clock& clock) : clock_(clock), timer_(clock, [this]() { fireDue(); }) {}

SimBroker::~SimBroker() = default;

void SimBroker::connect() {
    // Returning while already up keeps connection_ from being counted twice for one connection.
    if (up_ || clock_.now() < goneUntil_) { // gone: it comes back when the fault ends
        return;
    }
    up_ = true;
    ++connection_;
    if (publisher_) {
        publisher_->connected();
    }
}

quint64 SimBroker::send(const mqtt::MqttMessage& message) {
    if (!up_) {
        return 0;
    }
    // The token is counted even for a dropped message, so the publisher sees it taken; only a down
    // connection returns 0.
    const quint64 token = ++tokens_;
    const qint64 now = clock_.now();
    if (now < dropUntil_) {
        return token; // taken, and gone
    }
    // runs_ is a set, so a run sent again with the same id and seal adds nothing.
    if (message.topic.endsWith(QLatin1String("/run")) && keeps(message)) {
        const QJsonObject run = QJsonDocument::fromJson(message.payload).object();
        runs_.emplace(run.value(QLatin1String("run_id")).toInteger(),
                      run.value(QLatin1String("seal")).toString());
    }
    const qint64 delay = now < slowUntil_ ? SlowAckDelayMs : AckDelayMs;
    // Capturing connection_ discards acknowledgements from before a break: sent on connection 1 at
    // 0 ms with a 20000 ms delay, lost at 5000 (2), back at 7000 (3), the acknowledgement at 20000
    // no longer matches.
    at(now + delay, [this, token, connection = connection_]() {
        if (up_ && connection == connection_ && publisher_) {
            publisher_->acknowledged(token);
        }
    });
    return token;
}

void SimBroker::subscribe(const QString&) {}

namespace {
// A fault for good lasts beyond any day.
constexpr qint64 Never = std::numeric_limits<qint64>::max() / 4;
} // namespace

void SimBroker::drop(qint64 forMs) {
    const qint64 now = clock_.now();
    // forMs of zero or less means for good; trouble lasts until the reconnect that follows the
    // drop's end.
    dropUntil_ = std::max(dropUntil_, forMs > 0 ? now + forMs : Never);
    troubleUntil_ = std::max(troubleUntil_, dropUntil_ + ReconnectMs);
    if (dropUntil_ >= Never) {
        return;
    }
    // When it ends, the connection that answered nothing is given up.
    at(dropUntil_, [this]() {
        // A later drop may have extended dropUntil_; this callback then does nothing and the later
        // one's callback breaks the connection.
        if (clock_.now() < dropUntil_ || !up_) {
            return;
        }
        lose();
        reconnectAt(clock_.now() + ReconnectMs);
    });
}

void SimBroker::slow(qint64 forMs) {
    // Trouble lasts until the last late acknowledgement can arrive.
    slowUntil_ = std::max(slowUntil_, forMs > 0 ? clock_.now() + forMs : Never);
    troubleUntil_ = std::max(troubleUntil_, slowUntil_ + SlowAckDelayMs);
}

void SimBroker::gone(qint64 forMs) {
    lose();
    reconnectAt(forMs > 0 ? clock_.now() + forMs : Never);
}

void SimBroker::lose() {
    troubleUntil_ = std::max(troubleUntil_, clock_.now());
    if (!up_) {
        return;
    }
    up_ = false;
    ++connection_;
    if (publisher_) {
        publisher_->disconnected({mqtt::MqttProblem::Kind::Lost, {}});
    }
}

void SimBroker::reconnectAt(qint64 atMs) {
    // max keeps a longer absence from being shortened by a shorter one.
    goneUntil_ = std::max(goneUntil_, atMs);
    troubleUntil_ = std::max(troubleUntil_, goneUntil_);
    if (goneUntil_ >= Never) {
        return;
    }
    at(goneUntil_, [this]() {
        // An earlier reconnect callback finds goneUntil_ moved later and leaves the reconnect to
        // the later one.
        if (clock_.now() >= goneUntil_) {
            connect();
        }
    });
}

void SimBroker::at(qint64 atMs, std::function<void()> fn) {
    due_.emplace(atMs, std::move(fn));
    timer_.setEnabled(false);
    // The timer is re-armed for the earliest entry, at least 1 ms ahead, whichever entry was just
    // added.
    timer_.setInterval(static_cast<int>(std::max<qint64>(1, due_.begin()->first - clock_.now())));
    timer_.setEnabled(true);
}

void SimBroker::fireDue() {
    timer_.setEnabled(false);
    while (!due_.empty() && due_.begin()->first <= clock_.now()) {
        // The entry is taken out before the call, since fn may add entries to due_ through at().
        const std::function<void()> fn = std::move(due_.begin()->second);
        due_.erase(due_.begin());
        fn(); // may schedule more
    }
    // Entries added during the loop for later times keep the timer running.
    if (!due_.empty()) {
        timer_.setEnabled(false);
        timer_.setInterval(
            static_cast<int>(std::max<qint64>(1, due_.begin()->first - clock_.now())));
        timer_.setEnabled(true);
    }
}

} // namespace brovik::sim
