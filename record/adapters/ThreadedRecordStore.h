#pragma once

// The run record's database on a thread of its own: the event loop only
// hands a batch over, the disk is waited for elsewhere. A database that
// blocks, fails or falls behind never holds up the control: too many
// batches waiting is a failure like any other, said once. It also keeps
// the record's outbox for the network (RunOutbox): its requests wait in the
// same line as the batches, and their replies are posted back to the event
// loop.

#include "record/core/RecordStore.h"

#include "shared/core/Task.h"

#include <condition_variable>
#include <memory>
#include <deque>
#include <functional>
#include <optional>
#include <mutex>
#include <thread>

namespace brovik::record {

class RecordDatabase;

class ThreadedRecordStore : public RecordStore, public RunOutbox {
public:
    // Runs a reply on the control's thread; called from the store's thread
    // (QtClock::post may be: it queues onto the event loop).
    using Post = std::function<void(Task)>;

    // A minute of batches at the usual pace, and then some.
    static constexpr std::size_t MaxWaiting = 256;

    // Opens the database at path on the thread. post: how the outbox's
    // replies reach the control's thread (none: the outbox never replies).
    // openedMs: the wall time it is opened at.
    explicit ThreadedRecordStore(QString path, RecordSettings settings = {}, Post post = {},
                                 std::optional<qint64> openedMs = std::nullopt);
    // Writes what waits, then ends the thread.
    ~ThreadedRecordStore() override;
    ThreadedRecordStore(const ThreadedRecordStore&) = delete;
    ThreadedRecordStore& operator=(const ThreadedRecordStore&) = delete;

    void write(RecordBatch batch) override;
    StoreNews takeNews() override;

    void unsentRuns(int limit, Delivery delivery,
                    std::function<void(std::vector<OutgoingRun>)> reply) override;
    void markSent(qint64 id) override;
    void confirm(qint64 id, const QString& seal) override;
    // The record's identity once the database has opened, for any thread,
    // also one that outlives the store.
    class Identity {
    public:
        // Waits at most waitMs for the database to open; "" when it is not
        // there (yet), or failed.
        QString wait(int waitMs);
        void set(QString id);

    private:
        std::mutex mutex_;
        std::condition_variable opened_;
        bool done_ = false;
        QString id_;
    };
    std::shared_ptr<Identity> identity() const { return identity_; }
    void setOnRunStored(std::function<void()> onRunStored) override;
    // Waits at most ms for what waits to be written; whether it was.
    bool drain(int ms);
    // The program ends: what waits is written within ms, then the database
    // is closed (and its lock let go). A disk that hangs is not waited for
    // longer; returns whether it closed.
    bool finish(int ms);

private:
    // A batch to write, or something to ask of the database.
    struct Job {
        RecordBatch batch;
        std::function<void(RecordDatabase&)> request;
    };
    bool enqueue(Job job);
    void run(QString path, RecordSettings settings, std::optional<qint64> openedMs);
    void report(StoreNews news);

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::shared_ptr<Identity> identity_ = std::make_shared<Identity>();
    std::deque<Job> waiting_;
    Post post_;
    std::shared_ptr<std::function<void()>> onRunStored_ =
        std::make_shared<std::function<void()>>();
    bool busy_ = false;
    bool stop_ = false;
    bool failed_ = false;
    StoreNews news_;
    std::thread thread_; // last: starts when the rest is ready
};

} // namespace brovik::record
