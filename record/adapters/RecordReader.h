#pragma once

// Reads of a record file away from the thread that asks for them: each read
// opens the file for viewing on a thread of Qt's global pool and hands its
// result, queued, back to the thread the reader lives in (the window's, which
// is the control's: it never waits for the disk). A result that comes after
// the reader is gone is dropped; the read itself ends on its own, and the
// application waits for the pool's threads as it ends.

#include "record/core/RunRecord.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace brovik::record {

class RecordReader : public QObject {
    Q_OBJECT
public:
    struct Runs {
        std::vector<RunSummary> runs; // newest first
        std::optional<QString> failure;
    };
    struct Run {
        std::optional<RunData> run;
        std::optional<QString> failure; // none while the file is fine: no such run
    };

    explicit RecordReader(QObject* parent = nullptr);
    ~RecordReader() override;

    // done runs on the reader's thread once the read is through.
    void readRuns(const QString& path, std::function<void(Runs)> done);
    void readRun(const QString& path, qint64 id, std::function<void(Run)> done);

    // Any read of a record file: read runs on the pool, done with what it
    // returned on the reader's thread.
    template <typename Result>
    void read(std::function<Result()> read, std::function<void(Result)> done) {
        start([read = std::move(read), done = std::move(done)]() -> std::function<void()> {
            return [done, result = read()]() mutable { done(std::move(result)); };
        });
    }

    // Reads asked for whose result has not come back yet.
    int pending() const { return pending_; }

private:
    struct Inbox;
    // read runs on the pool and returns what hands its result over.
    void start(std::function<std::function<void()>()> read);

    std::shared_ptr<Inbox> inbox_;
    int pending_ = 0;
};

} // namespace brovik::record
