#pragma once

// Feeds the fleet from the subscriber on the owner's thread: takes the
// waiting messages in batches, each batch one transaction of the record,
// and yields to the event loop between batches, so that the window stays
// responsive under a flood. After each batch has committed, the runs it
// holds are acknowledged to their machines (brovik/<id>/ack, QoS 1,
// retained); a run not acknowledged is sent again by its machine.
//
// What is guaranteed: a message the subscriber has taken from the broker is
// written to the record while this process lives. A batch whose transaction
// fails is kept in memory, the intake stops (the broker keeps the session's
// QoS 1 messages), and the record is tried again every retryMs; once it
// works, the kept batch and everything waiting are written first, then the
// intake resumes. At an ordinary end (finish()) everything taken is written.
// Not guaranteed: a process that is killed, or ends while its record still
// fails, loses what it had taken and not committed: runs come again from
// their machines (never acknowledged), states come again with the next
// change, but fault events and availability changes of that time are lost
// to the fleet's record.

#include "fleet/adapters/MqttSubscriber.h"
#include "fleet/core/Fleet.h"
#include "shared/core/Clock.h"

#include <QHash>
#include <QObject>
#include <QTimer>

namespace brovik::fleet {

class FleetFeed : public QObject {
    Q_OBJECT
public:
    static constexpr std::size_t Batch = 500;
    static constexpr int RetryMs = 5000;

    // clock: the wall time messages are received at.
    FleetFeed(MqttSubscriber& subscriber, Fleet& fleet, FleetStore& store, const Clock& clock,
              QObject* parent = nullptr, int retryMs = RetryMs);

    // Takes what waits now, one batch (also for tests and the bench).
    void drain();
    // At the end: stops the subscriber and writes everything it has taken
    // (and a batch kept after a failure, if the record works again). Returns
    // how many messages could not be written (0: none lost).
    std::size_t finish();
    bool failed() const { return failed_; }

signals:
    // After each batch: how many messages it held.
    void batchDone(int messages);
    // The record failed (why): the feed has stopped the subscriber and takes
    // nothing more until the record works again; the broker keeps the
    // session's messages (runs, faults) meanwhile.
    void storeFailed(const QString& why);
    // The record works again: what was kept is written, the intake runs.
    void storeRecovered();

private:
    // One transaction; true when it committed (and was acknowledged).
    bool write(const std::vector<MqttSubscriber::Message>& batch);
    void failNow(std::vector<MqttSubscriber::Message> batch);
    // Writes what was kept and what waits; false when the record failed again.
    bool writeAll();
    void tryAgain();
    void publish(const Ack& ack);
    void publishUnsent();

    MqttSubscriber& subscriber_;
    Fleet& fleet_;
    FleetStore& store_;
    const Clock& clock_;
    QTimer retry_;
    std::vector<MqttSubscriber::Message> kept_; // the batch whose transaction failed
    // Acknowledgements the connection did not take (it was down): sent when
    // it is up again; per machine and record the newest runs only.
    QHash<QPair<QString, QString>, Ack> unsent_;
    bool scheduled_ = false;
    bool failed_ = false;
};

} // namespace brovik::fleet
