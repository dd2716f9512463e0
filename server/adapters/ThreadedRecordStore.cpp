/*
 * Runs a RecordDatabase on its own thread, fed through a queue that write() fills and the thread
 * empties one batch at a time. News from the database (opened, cut-off runs, a failure) is merged
 * into news_ under the mutex, and takeNews() hands it out and clears it. A failure, from the
 * database or from a full queue, sets failed_ and empties the queue, and every later write is
 * dropped. drain() and finish() wait on idle_, which the thread signals each time it is about to
 * wait for more.
 */
#include "server/adapters/ThreadedRecordStore.h"

#include "server/adapters/RecordDatabase.h"

#include <chrono>

namespace brovik::server {

ThreadedRecordStore::ThreadedRecordStore(QString path, RecordSettings settings)
    : thread_([this, path = std::move(path), settings]() { run(path, settings); }) {}

ThreadedRecordStore::~ThreadedRecordStore() {
    {
        std::lock_guard lock(mutex_);
        // The thread leaves its loop only once the queue is empty, so the join below waits for
        // every batch still queued to be written.
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

bool ThreadedRecordStore::finish(int ms) {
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

void ThreadedRecordStore::write(RecordBatch batch) {
    {
        std::lock_guard lock(mutex_);
        // After a failure or a stop, batches are dropped silently; the failure has already been
        // reported once.
        if (failed_ || stop_) {
            return;
        }
        // With MaxWaiting 256, the batch that arrives while 256 still wait fails the store instead
        // of being queued.
        if (waiting_.size() >= MaxWaiting) {
            failed_ = true;
            waiting_.clear();
            news_.failure = QStringLiteral("die Datenbank schreibt zu langsam (%1 Blöcke warten)")
                                .arg(MaxWaiting);
            return;
        }
        waiting_.push_back(std::move(batch));
    }
    wake_.notify_one();
}

StoreNews ThreadedRecordStore::takeNews() {
    std::lock_guard lock(mutex_);
    return std::exchange(news_, {});
}

bool ThreadedRecordStore::drain(int ms) {
    std::unique_lock lock(mutex_);
    // A failure counts as done because it empties the queue and nothing more will be written.
    return idle_.wait_for(lock, std::chrono::milliseconds(ms),
                          [this]() { return failed_ || (waiting_.empty() && !busy_); });
}

void ThreadedRecordStore::report(StoreNews news) {
    std::lock_guard lock(mutex_);
    if (news.opened) {
        news_.opened = news.opened;
    }
    news_.cutOff.insert(news_.cutOff.end(), news.cutOff.begin(), news.cutOff.end());
    // Only the first failure is kept; later ones would repeat it.
    if (news.failure && !news_.failure) {
        news_.failure = news.failure;
        failed_ = true;
        waiting_.clear();
    }
}

void ThreadedRecordStore::run(QString path, RecordSettings settings) {
    RecordDatabase db(path, RecordDatabase::Mode::Record, RecordDatabase::Migrations(), settings);
    report(db.takeNews());
    for (;;) {
        RecordBatch batch;
        {
            std::unique_lock lock(mutex_);
            // Marked idle before waiting, so drain() wakes once the batch just written was the
            // last.
            busy_ = false;
            idle_.notify_all();
            wake_.wait(lock, [this]() { return stop_ || !waiting_.empty(); });
            if (waiting_.empty()) {
                return; // stopped, nothing left
            }
            batch = std::move(waiting_.front());
            waiting_.pop_front();
            // Set while still holding the lock, so drain() never sees an empty queue while this
            // batch is being written.
            busy_ = true;
        }
        db.write(std::move(batch));
        report(db.takeNews());
    }
}

} // namespace brovik::server
