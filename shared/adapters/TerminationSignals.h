#pragma once

// Turns SIGTERM and SIGINT into a call on the UI thread, so that a program
// stopped from a terminal or by its session ends through its own orderly
// shutdown. The signal handler only writes to a pipe; the call happens in
// the event loop.

#include <QObject>
#include <functional>

class QSocketNotifier;

namespace brovik {

class TerminationSignals : public QObject {
public:
    // One instance per process. onSignal runs on the UI thread, once per
    // signal received.
    explicit TerminationSignals(std::function<void()> onSignal, QObject* parent = nullptr);
    ~TerminationSignals() override;

    // False when the pipe or the handlers could not be set up; signals then
    // keep their default action.
    bool installed() const { return installed_; }

private:
    void drain();

    std::function<void()> onSignal_;
    QSocketNotifier* notifier_ = nullptr;
    bool installed_ = false;
};

} // namespace brovik
