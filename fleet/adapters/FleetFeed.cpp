/*
 * Drains the subscriber's waiting messages into the fleet, one store batch per call, and publishes
 * acknowledgements only after the store reports no failure for that batch. When a batch fails, its
 * messages move into kept_, the subscriber stops and the retry timer calls tryAgain. tryAgain
 * reopens the store and writes kept_ before anything newly waiting, and only then restarts intake.
 * Acknowledgements the subscriber refuses to publish wait in unsent_, merged per machine and
 * record, until the connection reports it is up.
 */
#include "fleet/adapters/FleetFeed.h"

namespace brovik::fleet {

FleetFeed::FleetFeed(MqttSubscriber& subscriber, Fleet& fleet, FleetStore& store,
                     const Clock& clock, QObject* parent, int retryMs)
    : QObject(parent), subscriber_(subscriber), fleet_(fleet), store_(store), clock_(clock) {
    // Queued, so drain runs later from the event loop rather than inside the subscriber's signal
    // emission.
    connect(&subscriber_, &MqttSubscriber::messagesWaiting, this, &FleetFeed::drain,
            Qt::QueuedConnection);
    retry_.setInterval(retryMs);
    connect(&retry_, &QTimer::timeout, this, &FleetFeed::tryAgain);
    connect(&subscriber_, &MqttSubscriber::connectionChanged, this,
            [this](bool connected, const QString&) {
                if (connected) {
                    publishUnsent();
                }
            });
}

void FleetFeed::publish(const Ack& ack) {
    const QPair<QString, QString> key(ack.machineId, ack.recordId);
    // take removes any earlier unsent acknowledgement for this key, so the new runs merge into it,
    // and the key returns to unsent_ only if this publish fails too.
    Ack merged = unsent_.take(key);
    merged.machineId = ack.machineId;
    merged.recordId = ack.recordId;
    for (auto it = ack.runs.cbegin(); it != ack.runs.cend(); ++it) {
        merged.runs.insert(it.key(), it.value());
    }
    // With MaxAckRuns 3 and five merged runs, two passes erase the first two entries in the
    // container's order.
    while (merged.runs.size() > MaxAckRuns) {
        merged.runs.erase(merged.runs.begin());
    }
    if (!subscriber_.publish(AckTopic(merged.machineId),
                             AckPayload(merged, clock_.wallMs()), 1, true)) {
        unsent_.insert(key, std::move(merged));
    }
}

void FleetFeed::publishUnsent() {
    // exchange empties unsent_ before the loop, so a publish that fails again reinserts into the
    // fresh hash, not the one being iterated.
    const QHash<QPair<QString, QString>, Ack> unsent = std::exchange(unsent_, {});
    for (const Ack& ack : unsent) {
        publish(ack);
    }
}

bool FleetFeed::write(const std::vector<MqttSubscriber::Message>& batch) {
    store_.beginBatch();
    for (const MqttSubscriber::Message& message : batch) {
        fleet_.receive(message.topic, message.payload, clock_.wallMs(),
                       message.size);
    }
    store_.endBatch();
    if (store_.failure()) {
        fleet_.dropAcks(); // rolled back: nothing of it is acknowledged
        return false;
    }
    // Committed: the machines may count these runs as kept. A lost
    // acknowledgement only costs a run sent again.
    for (const Ack& ack : fleet_.takeAcks()) {
        publish(ack);
    }
    emit batchDone(static_cast<int>(batch.size()));
    return true;
}

void FleetFeed::drain() {
    // Cleared on entry because scheduled_ only guards the zero-delay reschedule below, letting
    // this call queue the next one.
    scheduled_ = false;
    if (failed_) {
        return;
    }
    if (store_.failure()) { // failed outside a batch (reading, say)
        failNow({});
        return;
    }
    std::vector<MqttSubscriber::Message> batch = subscriber_.take(Batch);
    if (batch.empty()) {
        return;
    }
    if (!write(batch)) {
        failNow(std::move(batch));
        return;
    }
    // Remaining messages are taken by a zero-delay timer call instead of a loop, so the event loop
    // runs between batches.
    if (subscriber_.waiting() > 0 && !scheduled_) {
        scheduled_ = true;
        QTimer::singleShot(0, this, &FleetFeed::drain);
    }
}

void FleetFeed::failNow(std::vector<MqttSubscriber::Message> batch) {
    // The broker counts what it handed over as delivered: this batch is
    // kept to be written again, and nothing more is taken until the record
    // works. Without this client the broker keeps what comes for its
    // session.
    kept_.insert(kept_.end(), std::make_move_iterator(batch.begin()),
                 std::make_move_iterator(batch.end()));
    // Later failures only append their messages; stopping, signalling and starting the timer
    // happen once per failed period.
    if (failed_) {
        return;
    }
    failed_ = true;
    subscriber_.stop();
    emit storeFailed(store_.failure().value_or(QString()));
    retry_.start();
}

bool FleetFeed::writeAll() {
    if (!kept_.empty()) {
        // kept_ goes first, so messages are written in the order they were taken.
        if (!write(kept_)) {
            return false;
        }
        kept_.clear();
    }
    while (subscriber_.waiting() > 0) {
        std::vector<MqttSubscriber::Message> batch = subscriber_.take(Batch);
        if (!write(batch)) {
            // kept_ was cleared above, so replacing it with the failed batch loses nothing.
            kept_ = std::move(batch);
            return false;
        }
    }
    return true;
}

void FleetFeed::tryAgain() {
    if (!store_.reopen()) {
        return; // still failing: said once, tried again at the next tick
    }
    fleet_.storeWorksAgain();
    if (!writeAll()) {
        return;
    }
    retry_.stop();
    failed_ = false;
    emit storeRecovered();
    QString error;
    if (!subscriber_.start(&error)) {
        emit storeFailed(error);
    }
}

std::size_t FleetFeed::finish() {
    subscriber_.stop();
    retry_.stop();
    // Counts what stays unwritten: for example, 500 kept and 120 waiting returns 620.
    if (failed_ && !store_.reopen()) {
        return kept_.size() + subscriber_.waiting();
    }
    if (failed_) {
        fleet_.storeWorksAgain();
    }
    if (!writeAll()) {
        return kept_.size() + subscriber_.waiting();
    }
    failed_ = false;
    return 0;
}

} // namespace brovik::fleet
