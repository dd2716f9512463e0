#pragma once

// The run record: follows the wash program's runs (start, steps, end) and
// the faults the latch tells of, each with its own tips, samples the
// console's state once a second while a run goes on, and hands what it
// recorded to a store in batches: at every start, step, fault and end, and
// at least every CommitInterval between.
// The store may fail at any time: the operator is told once, the recorder
// goes on keeping the live run for the chart, and the control never notices.

#include "record/core/RecordStore.h"
#include "record/core/RunRecord.h"
#include "shared/core/Clock.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace brovik::record {

// The machine as the recorder looks at it once a second.
struct MachineLook {
    QString program;   // the program's name, as the console shows it
    RunSample sample;  // its time and step are the recorder's own
    bool detergent = false; // the dosing outputs
    bool regeneration = false;
};

// What the recorder keeps of the wash program with each run; fixed while
// the server runs.
struct ProgramFacts {
    QString tableVersion;
    QString softwareVersion;
};

class RunRecorder {
public:
    static constexpr int SampleInterval = 1000; // ms
    // At most this much of a run is lost when the process dies.
    static constexpr int CommitInterval = 5000; // ms
    // Samples the live run keeps (a day); the store gets them all.
    static constexpr std::size_t MaxLiveSamples = 24 * 3600;

    struct Hooks {
        std::function<MachineLook()> look;
        std::function<void(const QString&)> tip; // to the operator
        std::function<void(const QString&)> log;
    };

    // The record is stamped with the clock's wall time (the simulation's:
    // its virtual day). store may be null: the live run only. settings: the
    // hygiene targets with the program's rule, and the heater's power.
    RunRecorder(Clock& clock, Hooks hooks, ProgramFacts program, RecordStore* store,
                const RecordSettings& settings = {});
    ~RunRecorder();
    RunRecorder(const RunRecorder&) = delete;
    RunRecorder& operator=(const RunRecorder&) = delete;

    // The run going on, or the last one since the server started.
    const std::optional<RunData>& live() const { return live_; }
    // Changes whenever live() does.
    quint64 revision() const { return revision_; }
    // Whether the store still takes batches.
    bool recording() const { return store_ != nullptr; }
    // Faults latched outside a run, since the server started.
    const std::vector<FaultMark>& faultsOutsideRuns() const { return outsideFaults_; }

    // From the wash program: "Start" from firstStep on, a step, the end.
    void runStarted(int firstStep);
    void stepBegan(int step);
    void runEnded(RunEnd how);
    // A fault latched, with its own tips.
    void faultLatched(const QStringList& tips);
    // What the operator did, in the console's word for it ("Stop", ...).
    void operatorAction(const QString& text);

    // What the store has to say, told to the operator; also on every tick.
    void takeStoreNews();
    // The server (or the simulation) ends: a run still going is cut off,
    // and everything recorded goes to the store.
    void serverEnding();

    // What SampleTimer runs: a sample while a run goes on, a commit when one
    // is due, the store's news.
    void tick();

    Timer SampleTimer; // every SampleInterval, from construction on

private:
    void sample();
    void commit();
    void event(RunEvent::Kind kind, const QString& text);
    void changed() { ++revision_; }

    Clock& clock_;
    Hooks hooks_;
    ProgramFacts program_;
    RecordStore* store_;
    RecordSettings settings_;
    std::optional<RunData> live_;
    bool detergent_ = false; // the dosing outputs at the last sample
    bool regeneration_ = false;
    bool running_ = false;
    int step_ = 0; // the step begun last in the running run
    RecordBatch batch_;
    qint64 lastCommit_ = 0;
    std::vector<FaultMark> outsideFaults_;
    quint64 revision_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true); // for what it posts
};

} // namespace brovik::record
