#pragma once

// The run record's database on a thread of its own: the event loop only
// hands a batch over, the disk is waited for elsewhere. A database that
// blocks, fails or falls behind never holds up the control: too many
// batches waiting is a failure like any other, said once.

#include "server/core/RecordStore.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace brovik::server {

class ThreadedRecordStore : public RecordStore {
public:
    // A minute of batches at the usual pace, and then some.
    static constexpr std::size_t MaxWaiting = 256;

    // Opens the database at path on the thread.
    explicit ThreadedRecordStore(QString path, RecordSettings settings = {});
    // Writes what waits, then ends the thread.
    ~ThreadedRecordStore() override;
    ThreadedRecordStore(const ThreadedRecordStore&) = delete;
    ThreadedRecordStore& operator=(const ThreadedRecordStore&) = delete;

    void write(RecordBatch batch) override;
    StoreNews takeNews() override;
    // Waits at most ms for what waits to be written; whether it was.
    bool drain(int ms);
    // The program ends: what waits is written within ms, then the database
    // is closed (and its lock let go). A disk that hangs is not waited for
    // longer; returns whether it closed.
    bool finish(int ms);

private:
    void run(QString path, RecordSettings settings);
    void report(StoreNews news);

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<RecordBatch> waiting_;
    bool busy_ = false;
    bool stop_ = false;
    bool failed_ = false;
    StoreNews news_;
    std::thread thread_; // last: starts when the rest is ready
};

} // namespace brovik::server
