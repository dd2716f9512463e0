#pragma once

// The run record: follows the wash program's runs (start, steps, end) and
// the faults the latch tells of, each with its own tips, samples the
// console's state once a second while a run goes on, and hands what it
// recorded to a store in batches: at every start, step, fault and end, and
// at least every CommitInterval between.
// The store may fail at any time: the operator is told once, the recorder
// goes on keeping the live run for the chart, and the control never notices.

#include "server/core/Programm.h"
#include "server/core/RecordStore.h"
#include "server/core/RunRecord.h"
#include "shared/core/Clock.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace brovik::server {

class ServerMain;

class RunRecorder : public RunObserver {
public:
    static constexpr int SampleInterval = 1000; // ms
    // At most this much of a run is lost when the process dies.
    static constexpr int CommitInterval = 5000; // ms
    // Samples the live run keeps (a day); the store gets them all.
    static constexpr std::size_t MaxLiveSamples = 24 * 3600;

    // wallMs: the time the record stamps (the wall clock; the simulation's
    // virtual day). store may be null: the live run only. settings: the
    // hygiene targets and the heater's power.
    RunRecorder(ServerMain& server, std::function<qint64()> wallMs, RecordStore* store,
                const RecordSettings& settings = {});
    ~RunRecorder() override;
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

    void runStarted(int firstStep) override;
    void stepBegan(int step) override;
    void runEnded(RunEnd how) override;

    // What the store has to say, told to the operator; also on every tick.
    void takeStoreNews();
    // The server (or the simulation) ends: a run still going is cut off,
    // and everything recorded goes to the store.
    void serverEnding();

    // What TaktTimer runs: a sample while a run goes on, a commit when one
    // is due, the store's news.
    void tick();

    Timer TaktTimer; // every SampleInterval, from construction on

private:
    void sample();
    void commit();
    void onFault(const QStringList& tips);
    void onClick(Control control);
    void event(RunEvent::Art art, const QString& text);
    void changed() { ++revision_; }

    ServerMain& server_;
    Clock& clock_;
    std::function<qint64()> wallMs_;
    RecordStore* store_;
    RecordSettings settings_;
    std::optional<RunData> live_;
    bool reiniger_ = false; // the dosing outputs at the last sample
    bool regenerieren_ = false;
    bool running_ = false;
    int step_ = 0; // the step begun last in the running run
    RecordBatch batch_;
    qint64 lastCommit_ = 0;
    std::vector<FaultMark> outsideFaults_;
    quint64 revision_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true); // for what it posts
};

} // namespace brovik::server
