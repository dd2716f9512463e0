/*
 * Runs the record's database on a worker thread that takes jobs from one queue guarded by mutex_.
 * write and the outbox calls enqueue jobs; run opens the database, publishes its identity, then
 * pops and executes jobs one at a time, merging the database's news after each. Replies and the
 * run-stored callback return through post_. A database failure or too many waiting jobs sets
 * failed_, empties the queue and refuses later jobs. drain waits on idle_ for an empty queue with
 * nothing busy, and finish or the destructor sets stop_ and joins.
 */
#include "record/adapters/ThreadedRecordStore.h"

#include "record/adapters/RecordDatabase.h"

#include <chrono>

namespace brovik::record {

ThreadedRecordStore::ThreadedRecordStore(QString path, RecordSettings settings, Post post,
                                         std::optional<qint64> openedMs)
    : post_(std::move(post)), thread_([this, path = std::move(path), settings, openedMs]() {
          run(path, settings, openedMs);
      }) {}

ThreadedRecordStore::~ThreadedRecordStore() {
    {
        std::lock_guard lock(mutex_);
        // The worker returns only once stop_ is set and the queue is empty, so jobs still waiting
        // are written before join returns, however long the disk takes.
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

bool ThreadedRecordStore::finish(int ms) {
    // On timeout the thread keeps running and the database stays open; the destructor still joins
    // it later.
    if (!drain(ms)) {
        return false;
    }
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
    return true;
}

void ThreadedRecordStore::write(RecordBatch batch) { enqueue(Job{std::move(batch), {}}); }

bool ThreadedRecordStore::enqueue(Job job) {
    {
        std::lock_guard lock(mutex_);
        if (failed_ || stop_) {
            return false;
        }
        // With 256 jobs waiting, the 257th call fails the store: the queue is dropped, the failure
        // is told once through takeNews, and every later enqueue returns false.
        if (waiting_.size() >= MaxWaiting) {
            failed_ = true;
            waiting_.clear();
            news_.failure = QStringLiteral("die Datenbank schreibt zu langsam (%1 Blöcke warten)")
                                .arg(MaxWaiting);
            return false;
        }
        waiting_.push_back(std::move(job));
    }
    wake_.notify_one();
    return true;
}

void ThreadedRecordStore::unsentRuns(int limit, Delivery delivery,
                                     std::function<void(std::vector<OutgoingRun>)> reply) {
    if (!post_) {
        return;
    }
    // The request runs on the store's thread after every batch enqueued before it; if enqueue
    // refuses it, reply is never called.
    enqueue(Job{{}, [this, limit, delivery, reply = std::move(reply)](RecordDatabase& db) {
                    std::vector<OutgoingRun> runs = db.unsentRuns(limit, delivery);
                    // Posted rather than called, so the reply runs on the control's thread with
                    // its own copy of the runs.
                    post_([reply, runs = std::move(runs)]() mutable { reply(std::move(runs)); });
                }});
}

void ThreadedRecordStore::markSent(qint64 id) {
    enqueue(Job{{}, [id](RecordDatabase& db) { db.markSent(id); }});
}

void ThreadedRecordStore::confirm(qint64 id, const QString& seal) {
    enqueue(Job{{}, [id, seal](RecordDatabase& db) { db.confirm(id, seal); }});
}

QString ThreadedRecordStore::Identity::wait(int waitMs) {
    std::unique_lock lock(mutex_);
    // Returns after waitMs even if set never came, with id_ still unset.
    opened_.wait_for(lock, std::chrono::milliseconds(waitMs), [this]() { return done_; });
    return id_;
}

void ThreadedRecordStore::Identity::set(QString id) {
    {
        std::lock_guard lock(mutex_);
        id_ = std::move(id);
        done_ = true;
    }
    opened_.notify_all();
}

void ThreadedRecordStore::setOnRunStored(std::function<void()> onRunStored) {
    // Set on the control's thread, and only read there (in what is posted).
    *onRunStored_ = std::move(onRunStored);
}

StoreNews ThreadedRecordStore::takeNews() {
    std::lock_guard lock(mutex_);
    return std::exchange(news_, {});
}

bool ThreadedRecordStore::drain(int ms) {
    std::unique_lock lock(mutex_);
    // Also true once failed_, since a failed store has dropped its queue and writes nothing more.
    return idle_.wait_for(lock, std::chrono::milliseconds(ms),
                          [this]() { return failed_ || (waiting_.empty() && !busy_); });
}

void ThreadedRecordStore::report(StoreNews news) {
    std::lock_guard lock(mutex_);
    // Later news overwrites opened and appends to the lists; only the first failure is kept, and
    // it stops the store like an overflowing queue.
    if (news.opened) {
        news_.opened = news.opened;
    }
    news_.cutOff.insert(news_.cutOff.end(), news.cutOff.begin(), news.cutOff.end());
    news_.notices.append(news.notices);
    if (news.failure && !news_.failure) {
        news_.failure = news.failure;
        failed_ = true;
        waiting_.clear();
    }
}

void ThreadedRecordStore::run(QString path, RecordSettings settings,
                              std::optional<qint64> openedMs) {
    RecordDatabase db(path, RecordDatabase::Mode::Record, RecordDatabase::Migrations(), settings,
                      openedMs);
    // Set even when opening failed, so waiters are released at once.
    identity_->set(db.ok() ? db.recordId() : QString());
    report(db.takeNews());
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            // Cleared and announced before each wait, so drain sees the idle state between jobs.
            busy_ = false;
            idle_.notify_all();
            wake_.wait(lock, [this]() { return stop_ || !waiting_.empty(); });
            if (waiting_.empty()) {
                return; // stopped, nothing left
            }
            job = std::move(waiting_.front());
            waiting_.pop_front();
            busy_ = true;
        }
        if (job.request) {
            // Run outside the lock, so enqueue never waits for the disk.
            job.request(db);
        } else {
            const bool ends = job.batch.end.has_value();
            db.write(std::move(job.batch));
            if (ends && db.ok() && post_) {
                // The weak_ptr makes a task that runs after the store is gone do nothing; only a
                // batch that ends a run and was written without failure tells.
                post_([told = std::weak_ptr<std::function<void()>>(onRunStored_)]() {
                    if (const auto onRunStored = told.lock(); onRunStored && *onRunStored) {
                        (*onRunStored)();
                    }
                });
            }
        }
        report(db.takeNews());
    }
}

} // namespace brovik::record
