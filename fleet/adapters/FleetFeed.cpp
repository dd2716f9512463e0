#include "fleet/adapters/FleetFeed.h"

#include <QDateTime>
#include <QTimer>

namespace brovik::fleet {

FleetFeed::FleetFeed(MqttSubscriber& subscriber, Fleet& fleet, FleetStore& store, QObject* parent)
    : QObject(parent), subscriber_(subscriber), fleet_(fleet), store_(store) {
    connect(&subscriber_, &MqttSubscriber::messagesWaiting, this, &FleetFeed::drain,
            Qt::QueuedConnection);
}

void FleetFeed::drain() {
    scheduled_ = false;
    if (stopForFailure()) {
        return;
    }
    std::vector<MqttSubscriber::Message> batch = subscriber_.take(Batch);
    if (batch.empty()) {
        return;
    }
    store_.beginBatch();
    for (const MqttSubscriber::Message& message : batch) {
        fleet_.receive(message.topic, message.payload, QDateTime::currentMSecsSinceEpoch(),
                       message.size);
    }
    store_.endBatch();
    emit batchDone(static_cast<int>(batch.size()));
    if (stopForFailure()) {
        return;
    }
    if (subscriber_.waiting() > 0 && !scheduled_) {
        scheduled_ = true;
        QTimer::singleShot(0, this, &FleetFeed::drain);
    }
}

bool FleetFeed::stopForFailure() {
    if (!store_.failure()) {
        return false;
    }
    if (!failed_) {
        // The broker acknowledges what it hands over before the record has
        // it: taking more would lose each message taken. Without this
        // client the broker keeps what comes for its session.
        failed_ = true;
        subscriber_.stop();
        emit storeFailed(*store_.failure());
    }
    return true;
}

} // namespace brovik::fleet
