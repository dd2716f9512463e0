#pragma once

// Feeds the fleet from the subscriber on the owner's thread: takes the
// waiting messages in batches, each batch one transaction of the record,
// and yields to the event loop between batches, so that the window stays
// responsive under a flood.

#include "fleet/adapters/MqttSubscriber.h"
#include "fleet/core/Fleet.h"

#include <QObject>

namespace brovik::fleet {

class FleetFeed : public QObject {
    Q_OBJECT
public:
    static constexpr std::size_t Batch = 500;

    FleetFeed(MqttSubscriber& subscriber, Fleet& fleet, FleetStore& store,
              QObject* parent = nullptr);

    // Takes what waits now (also for tests and the bench).
    void drain();

signals:
    // After each batch: how many messages it held.
    void batchDone(int messages);
    // The record failed (why): the feed has stopped the subscriber and takes
    // nothing more; the broker keeps the session's messages (runs, faults)
    // until the fleet starts again with a record that works.
    void storeFailed(const QString& why);

private:
    MqttSubscriber& subscriber_;
    Fleet& fleet_;
    FleetStore& store_;
    bool stopForFailure();

    bool scheduled_ = false;
    bool failed_ = false;
};

} // namespace brovik::fleet
