/*
 * Records the wash program's runs as they happen. The program calls runStarted, stepBegan and
 * runEnded as its observer, the latch reports faults, and the server reports control clicks.
 * TaktTimer's tick samples the console once a SampleInterval while a run goes on. Each event goes
 * into live_, which the chart follows through revision(), and into batch_, which commit hands to
 * the store at run boundaries and at least every CommitInterval. After a store failure store_ is
 * null and only live_ goes on.
 */
#include "server/core/RunRecorder.h"

#include "server/core/ServerConstants.h"
#include "server/core/ServerMain.h"

#include <QDateTime>
#include <utility>

namespace brovik::server {

// Hooks itself into the program, the latch and the server's clicks; the destructor unhooks the
// same three, so none calls a destroyed recorder. server is kept by reference and must outlive the
// recorder.
RunRecorder::RunRecorder(ServerMain& server, std::function<qint64()> wallMs, RecordStore* store,
                         const RecordSettings& settings)
    : TaktTimer(server.env().clock, [this]() { tick(); }), server_(server),
      clock_(server.env().clock), wallMs_(std::move(wallMs)), store_(store), settings_(settings) {
    server_.programm().setObserver(this);
    server_.latch().setOnFault(this, [this](const QStringList& tips) { onFault(tips); });
    server_.setOnClick([this](Control control) { onClick(control); });
    // The first timed commit comes one CommitInterval after construction.
    lastCommit_ = clock_.now();
    TaktTimer.setInterval(SampleInterval);
    TaktTimer.setEnabled(true);
}

RunRecorder::~RunRecorder() {
    server_.programm().setObserver(nullptr);
    server_.latch().setOnFault(this, {});
    server_.setOnClick({});
}

void RunRecorder::tick() {
    if (running_) {
        sample();
    }
    // The commit is timed by the server clock, not by wallMs_, so the stamped time plays no part
    // in when data is written.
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
    OperatorOutput& output = server_.output();
    if (news.opened) {
        output.AddLogEntry(QStringLiteral("Aufzeichnung in %1").arg(*news.opened));
    }
    for (const RunSummary& run : news.cutOff) {
        output.AddTipEntry(
            QStringLiteral("Lauf vom %1 endete mit dem Server, als abgebrochen aufgezeichnet")
                .arg(QDateTime::fromMSecsSinceEpoch(run.startMs)
                         .toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"))));
    }
    for (const QString& notice : news.notices) {
        output.AddTipEntry(notice);
    }
    // A failure switches recording off for the rest of the process: recording() reports false, and
    // sample, event and onFault stop adding to batch_.
    if (news.failure) {
        // Off for good: the machine goes on as before, the live run too.
        store_ = nullptr;
        // Whatever was not yet written is dropped with the batch.
        batch_ = {};
        output.AddTipEntry(QStringLiteral("Aufzeichnung aus: %1").arg(*news.failure));
    }
}

// If a run is still going, runEnded queues its End and commits. The second commit then flushes
// whatever is left, such as a fault latched outside a run; with no run going, it is the only one.
void RunRecorder::serverEnding() {
    runEnded(RunEnd::CutOff);
    commit();
}

void RunRecorder::sample() {
    const ConsoleState state = server_.consoleState();
    RunSample s;
    s.tMs = wallMs_();
    s.step = step_;
    s.temperatur = state.temperatur;
    // The target and the reached flag are taken only while the heating runs; otherwise
    // sollTemperatur stays empty, which HygieneOf reads as no heating.
    if (state.panel(Panel::HeizenLaeuft)) {
        s.sollTemperatur = state.sollTemperatur;
        s.sollErreicht = state.panel(Panel::HeizenSolltErr);
    }
    s.zulauf = state.zulauf;
    s.fuellstand = state.fuellstand;
    s.heizung = state.panel(Panel::Heizung);
    s.zulaufVentil = state.panel(Panel::Zulauf);
    s.umwaelzen = state.panel(Panel::Umwaelzen);
    s.ablauf = state.panel(Panel::Ablauf);
    // A dosing is told by its output switching on (each lasts many samples).
    const bool reiniger = state.panel(Panel::Reiniger);
    const bool regenerieren = state.panel(Panel::Regenerieren);
    // Edge detection against the previous sample: a dosing that lasts ten samples gives one event.
    // runStarted clears both flags, so a dosing already on at the start is still reported.
    if (reiniger && !reiniger_) {
        event(RunEvent::Art::Dosierung, QStringLiteral("Reiniger"));
    }
    reiniger_ = reiniger;
    if (regenerieren && !regenerieren_) {
        event(RunEvent::Art::Dosierung, QStringLiteral("Regenerieren"));
    }
    regenerieren_ = regenerieren;
    // Past MaxLiveSamples (a day at one sample per second) the live run stops growing, but endMs
    // and the store keep up.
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
    // lastCommit_ moves on even when nothing is written, so the next timed commit is a full
    // interval away. std::exchange leaves batch_ empty for the next events.
    lastCommit_ = clock_.now();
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
    // Samples carry step 0 until the first stepBegan.
    step_ = 0;
    live_ = RunData{};
    RunSummary& summary = live_->summary;
    summary.programm = server_.consoleState().programmName;
    summary.startMs = wallMs_();
    summary.endMs = summary.startMs;
    summary.startStep = firstStep;
    summary.programmVersion = Programm::TabellenVersion();
    summary.softwareVersion = QString::fromUtf8(SoftwareVersion);
    summary.ziele = ZieleOf(settings_, Programm::Hygieneregel());
    // begin is set after the commit above, so the batch holding earlier faults goes out without
    // it.
    batch_.begin = RecordBatch::Begin{summary.programm, summary.startMs, firstStep,
                                      summary.programmVersion, summary.softwareVersion};
    reiniger_ = false;
    regenerieren_ = false;
    // Shows firstStep - 1, e.g. "Start ab 0" for firstStep 1.
    event(RunEvent::Art::Bedienung, QStringLiteral("Start ab %1").arg(firstStep - 1));
    // The opening sample and an immediate commit put the begin in the store at once.
    sample();
    commit();
}

void RunRecorder::stepBegan(int step) {
    if (!running_) {
        return;
    }
    step_ = step;
    const StepMark mark{wallMs_(), step};
    live_->steps.push_back(mark);
    live_->summary.endMs = mark.tMs;
    batch_.steps.push_back(mark);
    changed();
    commit();
}

// A second end for the same run, or an end with no run going, is ignored.
void RunRecorder::runEnded(RunEnd how) {
    if (!running_) {
        return;
    }
    sample(); // the chart reaches the end
    running_ = false;
    RunSummary& summary = live_->summary;
    summary.end = how;
    summary.endMs = wallMs_();
    // The tips come from the last fault of this run. A Fault end with no fault recorded leaves
    // faultTips empty.
    if (how == RunEnd::Fault && !live_->faults.empty()) {
        summary.faultTips = live_->faults.back().tips;
    }
    // Worked out from live_->samples, so past MaxLiveSamples only the first day's samples count.
    summary.hygiene = HygieneOf(live_->samples, SampleInterval, Programm::Hygieneregel());
    summary.verbrauch = VerbrauchOf(live_->samples, SampleInterval, settings_.heizleistungW);
    batch_.end = RecordBatch::End{summary.endMs, how,          summary.faultTips,
                                  summary.hygiene, summary.ziele, summary.verbrauch};
    changed();
    commit();
}

void RunRecorder::onClick(Control control) {
    // "Start" is told as the run's first event, with where it starts.
    if (running_) {
        event(RunEvent::Art::Bedienung, ControlText(control));
    }
}

void RunRecorder::event(RunEvent::Art art, const QString& text) {
    const RunEvent e{wallMs_(), art, text};
    live_->events.push_back(e);
    if (store_) {
        batch_.events.push_back(e);
    }
    changed();
}

void RunRecorder::onFault(const QStringList& tips) {
    // The running_ flag tells the store whether the fault belongs to a run.
    RecordBatch::Fault fault{FaultMark{wallMs_(), tips}, running_};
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
        // alive_ dies with the recorder, so a job that runs after the destructor finds the weak
        // pointer expired and skips the commit.
        if (alive.lock()) {
            commit();
        }
    });
}

} // namespace brovik::server
