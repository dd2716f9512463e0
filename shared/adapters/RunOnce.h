#pragma once

// Single-instance guard: one running copy per guard name and logged-on user.
// The guard is an exclusive lock on a file in the user's runtime folder; the
// operating system drops it when the process ends, however it ends, so a copy
// that died never blocks the next start.

#include <QString>

namespace brovik {

class RunOnce {
public:
    enum class State {
        Acquired,       // this copy holds the name
        AlreadyRunning, // another copy holds it
        Unguarded,      // the guard could not be set up; run without it
    };

    explicit RunOnce(const QString& guardName);
    ~RunOnce();
    RunOnce(const RunOnce&) = delete;
    RunOnce& operator=(const RunOnce&) = delete;

    State state() const { return state_; }
    QString lockPath() const { return lockPath_; }

    // The folder that holds the locks of the current user: the runtime folder
    // when the session has one, else a private folder of the user's own.
    static QString LockFolder();

private:
    int fd_ = -1;
    State state_ = State::Unguarded;
    QString lockPath_;
};

} // namespace brovik
