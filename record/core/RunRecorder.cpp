/*
 * Follows a wash run through its start, steps and end, samples the machine on each SampleTimer
 * tick while a run goes on, and keeps what it records in two places: live_, the run shown on the
 * chart, and batch_, which commit() hands to the store whole. Each change to live_ goes through
 * changed(), so revision() moves with it. Start, step and end commit at once, a fault through a
 * posted call, and tick() commits whenever CommitInterval has passed. A store failure drops store_
 * for good, while live_ keeps growing.
 */
#include "record/core/RunRecorder.h"

#include <QDateTime>
#include <utility>

namespace brovik::record {

RunRecorder::RunRecorder(Clock& clock, Hooks hooks, ProgramFacts program, RecordStore* store,
                         const RecordSettings& settings)
    : SampleTimer(clock, [this]() { tick(); }), clock_(clock), hooks_(std::move(hooks)),
      program_(std::move(program)), store_(store), settings_(settings) {
    // Counting from construction makes the first timed commit due one CommitInterval later, not at
    // the first tick.
    lastCommit_ = clock_.now();
    SampleTimer.setInterval(SampleInterval);
    SampleTimer.setEnabled(true);
}

RunRecorder::~RunRecorder() = default;

void RunRecorder::tick() {
    if (running_) {
        sample();
    }
    // Elapsed time since the last commit of any kind: with lastCommit_ at 10000 ms, ticks at 14000
    // skip and at 15000 commit; a step's commit at 12000 moves the next one to 17000.
    if (clock_.now() - lastCommit_ >= CommitInterval) {
        commit();
    }
    takeStoreNews();
}

void RunRecorder::takeStoreNews() {
    if (!store_) {
        return;
    }
    const StoreNews news = store_->takeNews();
    if (news.opened) {
        hooks_.log(QStringLiteral("Aufzeichnung in %1").arg(*news.opened));
    }
    for (const RunSummary& run : news.cutOff) {
        hooks_.tip(
            QStringLiteral("Lauf vom %1 endete mit dem Server, als abgebrochen aufgezeichnet")
                .arg(QDateTime::fromMSecsSinceEpoch(run.startMs)
                         .toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"))));
    }
    for (const QString& notice : news.notices) {
        hooks_.tip(notice);
    }
    if (news.failure) {
        // Off for good: the machine goes on as before, the live run too.
        store_ = nullptr;
        // Whatever was still unwritten is dropped with the store, and sample(), event() and
        // faultLatched() stop filling the batch once store_ is null.
        batch_ = {};
        hooks_.tip(QStringLiteral("Aufzeichnung aus: %1").arg(*news.failure));
    }
}

void RunRecorder::serverEnding() {
    // A no-op when no run goes on; the commit then still flushes faults recorded outside a run.
    runEnded(RunEnd::CutOff);
    commit();
}

void RunRecorder::sample() {
    const MachineLook look = hooks_.look();
    RunSample s = look.sample;
    s.tMs = clock_.wallMs();
    s.step = step_;
    // A dosing is told by its output switching on (each lasts many samples).
    const bool detergent = look.detergent;
    const bool regeneration = look.regeneration;
    // Rising edge only: a detergent output read false, true, true over three samples gives one
    // Dosing event, at the second.
    if (detergent && !detergent_) {
        event(RunEvent::Kind::Dosing, QStringLiteral("Reiniger"));
    }
    detergent_ = detergent;
    if (regeneration && !regeneration_) {
        event(RunEvent::Kind::Dosing, QStringLiteral("Regenerieren"));
    }
    regeneration_ = regeneration;
    // Beyond MaxLiveSamples (86400, a day at one a second) the chart stops growing, but the end
    // time still moves and the store still gets every sample.
    if (live_->samples.size() < MaxLiveSamples) {
        live_->samples.push_back(s);
    }
    live_->summary.endMs = s.tMs;
    if (store_) {
        batch_.samples.push_back(s);
    }
    changed();
}

void RunRecorder::commit() {
    lastCommit_ = clock_.now();
    // The exchange leaves batch_ empty for the next round, so no sample, step or event is written
    // twice.
    if (store_ && !batch_.empty()) {
        store_->write(std::exchange(batch_, {}));
    }
}

void RunRecorder::runStarted(int firstStep) {
    if (running_) {
        runEnded(RunEnd::Stopped); // never: a run starts only when none runs
    }
    commit(); // a fault before it stays outside the run
    running_ = true;
    step_ = 0;
    // A fresh RunData drops the previous run's samples, steps, faults and events from the chart.
    live_ = RunData{};
    RunSummary& summary = live_->summary;
    summary.program = hooks_.look().program;
    summary.startMs = clock_.wallMs();
    summary.endMs = summary.startMs;
    summary.startStep = firstStep;
    summary.programVersion = program_.tableVersion;
    summary.softwareVersion = program_.softwareVersion;
    summary.targets = TargetsOf(settings_, settings_.rule);
    // The begin rides in the same batch as the start event and first sample, which the commit at
    // the end of this method writes together.
    batch_.begin = RecordBatch::Begin{summary.program, summary.startMs, firstStep,
                                      summary.programVersion, summary.softwareVersion};
    // Cleared so that a dosing output already on at the start counts as a dosing in the first
    // sample.
    detergent_ = false;
    regeneration_ = false;
    // The event text is firstStep minus one: firstStep 3 reads "Start ab 2".
    event(RunEvent::Kind::Operator, QStringLiteral("Start ab %1").arg(firstStep - 1));
    sample();
    commit();
}

void RunRecorder::stepBegan(int step) {
    if (!running_) {
        return;
    }
    step_ = step;
    const StepMark mark{clock_.wallMs(), step};
    live_->steps.push_back(mark);
    live_->summary.endMs = mark.tMs;
    batch_.steps.push_back(mark);
    changed();
    commit();
}

void RunRecorder::runEnded(RunEnd how) {
    if (!running_) {
        return;
    }
    sample(); // the chart reaches the end
    running_ = false;
    RunSummary& summary = live_->summary;
    summary.end = how;
    summary.endMs = clock_.wallMs();
    // Only a fault end takes tips, and only from the last fault latched in this run; otherwise
    // faultTips keeps what it held.
    if (how == RunEnd::Fault && !live_->faults.empty()) {
        summary.faultTips = live_->faults.back().tips;
    }
    // Judged on the live samples, so on at most MaxLiveSamples of them.
    summary.hygiene = HygieneOf(live_->samples, SampleInterval, settings_.rule);
    summary.consumption = ConsumptionOf(live_->samples, SampleInterval, settings_.heaterPowerW);
    batch_.end = RecordBatch::End{summary.endMs,   how,           summary.faultTips,
                                  summary.hygiene, summary.targets, summary.consumption};
    changed();
    commit();
}

void RunRecorder::operatorAction(const QString& text) {
    // "Start" is told as the run's first event, with where it starts.
    if (running_) {
        event(RunEvent::Kind::Operator, text);
    }
}

void RunRecorder::event(RunEvent::Kind kind, const QString& text) {
    const RunEvent e{clock_.wallMs(), kind, text};
    live_->events.push_back(e);
    if (store_) {
        batch_.events.push_back(e);
    }
    changed();
}

void RunRecorder::faultLatched(const QStringList& tips) {
    // running_ decides where the fault belongs: to the live run, or to the list of faults outside
    // runs, and the batch carries the same flag.
    RecordBatch::Fault fault{FaultMark{clock_.wallMs(), tips}, running_};
    if (running_) {
        live_->faults.push_back(fault.mark);
    } else {
        outsideFaults_.push_back(fault.mark);
    }
    if (store_) {
        batch_.faults.push_back(std::move(fault));
    }
    changed();
    // Written after this event: the latch may be tripped in the middle of
    // one, and a commit blocks for nothing.
    clock_.post([this, alive = std::weak_ptr<bool>(alive_)]() {
        // alive_ dies with the recorder, so a post still queued after destruction finds the weak
        // pointer expired and commits nothing.
        if (alive.lock()) {
            commit();
        }
    });
}

} // namespace brovik::record
