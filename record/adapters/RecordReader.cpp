/*
 * Runs record reads on Qt's global thread pool and delivers their results to the reader's own
 * thread through a queued call. start counts each read in pending_, runs it on the pool and, under
 * the inbox mutex, posts the handover only while the reader still exists. The shared Inbox
 * outlives the reader, so a late result finds a null pointer instead of a destroyed object.
 * readRuns and readRun each open their own viewing RecordDatabase on the pool thread.
 */
#include "record/adapters/RecordReader.h"

#include "record/adapters/RecordDatabase.h"

#include <QThreadPool>
#include <mutex>
#include <utility>

namespace brovik::record {

// Where the pool's threads hand results in: the reader while it lives. A
// result is posted under the mutex, so the reader is never posted to while
// it goes; what was posted before goes with it.
struct RecordReader::Inbox {
    std::mutex mutex;
    RecordReader* reader = nullptr;
};

RecordReader::RecordReader(QObject* parent) : QObject(parent), inbox_(std::make_shared<Inbox>()) {
    inbox_->reader = this;
}

RecordReader::~RecordReader() {
    std::lock_guard lock(inbox_->mutex);
    inbox_->reader = nullptr;
}

void RecordReader::start(std::function<std::function<void()>()> read) {
    // pending_ is raised here and lowered only inside the queued call, so it is touched on the
    // reader's thread alone.
    ++pending_;
    QThreadPool::globalInstance()->start([inbox = inbox_, read = std::move(read)]() {
        std::function<void()> deliver = read();
        std::lock_guard lock(inbox->mutex);
        if (RecordReader* reader = inbox->reader) {
            QMetaObject::invokeMethod(
                reader,
                [reader, deliver = std::move(deliver)]() {
                    --reader->pending_;
                    deliver();
                },
                Qt::QueuedConnection);
        }
    });
}

void RecordReader::readRuns(const QString& path, std::function<void(Runs)> done) {
    start([path, done = std::move(done)]() -> std::function<void()> {
        Runs result;
        {
            // The database sits in its own scope, so it is closed and its connection removed on
            // the pool thread before the result is handed back.
            RecordDatabase db(path, RecordDatabase::Mode::View);
            if (db.ok()) {
                result.runs = db.runs();
            }
            result.failure = db.failure();
        }
        return [done, result = std::move(result)]() mutable { done(std::move(result)); };
    });
}

void RecordReader::readRun(const QString& path, qint64 id, std::function<void(Run)> done) {
    start([path, id, done = std::move(done)]() -> std::function<void()> {
        Run result;
        {
            RecordDatabase db(path, RecordDatabase::Mode::View);
            if (db.ok()) {
                result.run = db.run(id);
            }
            result.failure = db.failure();
        }
        return [done, result = std::move(result)]() mutable { done(std::move(result)); };
    });
}

} // namespace brovik::record
