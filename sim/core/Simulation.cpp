#include "sim/core/Simulation.h"

#include <algorithm>
#include <utility>
#include <cmath>

namespace brovik::sim {

namespace {

using plant::Actuator;
using plant::PlantFault;

const QString Durchgelaufen = QStringLiteral("Programm durchgelaufen");

} // namespace

double SimResult::durationS() const {
    if (startMs < 0) {
        return 0.0;
    }
    return ((finished ? finishedMs : endMs) - startMs) / 1000.0;
}

std::optional<double> SimResult::outputsOffAfterFaultS() const {
    if (faults.empty()) {
        return std::nullopt;
    }
    qint64 longest = 0;
    for (const LatchedFault& fault : faults) {
        if (fault.outputsOffMs < 0) {
            return std::nullopt;
        }
        longest = std::max(longest, fault.outputsOffMs - fault.detectedMs);
    }
    return longest / 1000.0;
}

Simulation::Simulation(SimOptions options)
    : options_(std::move(options)), mcuPort_(clock_), relPort_(clock_),
      plant_(clock_, SeededPlant(options_), options_.seed), relays_(plant_), view_(clock_),
      launcher_(*this), server_(clock_, mcuPort_, relPort_, view_, launcher_, serverEnd_,
                                server::ServerConfig{false}),
      startTimer_(clock_, [this]() { pressStart(); }) {
    mcuPort_.setKeepWritten(false);
    relPort_.setKeepWritten(false);
    view_.onInfo = [this](const QString& line) { onInfo(line); };
}

Simulation::~Simulation() {
    clock_.setAfterEvent({});
    recorder_.reset();
    // The clients go before the ports they are connected to.
    extraConnection_.reset();
    sensorClient_.reset();
    relayClient_.reset();
}

void Simulation::launch(const QString& fileName) {
    // The server launches its hardware builds: here their hardware is the
    // simulated machine. A client that still runs refuses a second copy; one
    // that was to crash before it came up does so at once.
    if (fileName == QLatin1String("Tarvo") && !clientRunning(fileName)) {
        if (std::exchange(sensorCrashPending_, false)) {
            return;
        }
        sensorClient_ = std::make_unique<SimSensorClient>(clock_, mcuPort_, plant_);
        if (replyLoss_) {
            sensorClient_->loseReplies(options_.seed, ReplyLossOneIn);
        }
    } else if (fileName == QLatin1String("Quint") && !clientRunning(fileName)) {
        if (std::exchange(relayCrashPending_, false)) {
            return;
        }
        relayClient_ = std::make_unique<SimRelayClient>(clock_, relPort_, relays_);
        if (relayCrashLoop_) {
            ++pendingEvents_;
            at(clock_.now() + CrashLoopAfterMs, [this]() {
                --pendingEvents_;
                crashRelayClient();
            });
        }
    }
}

void Simulation::record(server::RecordStore& store) {
    recorder_ = std::make_unique<server::RunRecorder>(
        server_, [this]() { return RecordEpochMs + clock_.now(); }, &store);
}

bool Simulation::clientUp(bool relay) {
    const server::ServerLinks& links = server_.links();
    return relay ? !relayClientDead() && links.RELReady() && !links.RELError()
                 : !sensorClientDead() && links.MCUReady() && !links.MCUError();
}

bool Simulation::clientRunning(const QString& fileName) const {
    if (fileName == QLatin1String("Tarvo")) {
        return sensorClient_ && !sensorClient_->ended();
    }
    return relayClient_ && !relayClient_->ended();
}

void Simulation::crashRelayClient() {
    // The process is gone: no answer, no orderly end, the link drops. The
    // relays stay as they were.
    if (relayClient_) {
        relayClient_.reset();
    } else {
        relayCrashPending_ = true;
    }
}

void Simulation::inject(FaultKind kind) {
    switch (kind) {
    case FaultKind::TapClosed:
        plant_.inject(PlantFault::TapClosed);
        break;
    case FaultKind::HeaterDead:
        plant_.inject(PlantFault::HeaterDead);
        break;
    case FaultKind::SensorOpen:
        plant_.inject(PlantFault::SensorOpen);
        break;
    case FaultKind::SensorShort:
        plant_.inject(PlantFault::SensorShort);
        break;
    case FaultKind::DiverterStuck:
        plant_.inject(PlantFault::DiverterStuck);
        break;
    case FaultKind::ValveStuckOpen:
        plant_.inject(PlantFault::ValveStuckOpen);
        break;
    case FaultKind::RelayClientCrash:
        crashRelayClient();
        break;
    case FaultKind::RelayClientCrashLoop:
        // From now on it dies again after every start.
        relayCrashLoop_ = true;
        crashRelayClient();
        break;
    case FaultKind::SensorClientCrash:
        if (sensorClient_) {
            sensorClient_.reset();
        } else {
            sensorCrashPending_ = true;
        }
        break;
    case FaultKind::DiverterJammed:
        plant_.inject(PlantFault::DiverterJammed);
        break;
    case FaultKind::SensorExtraConnection:
        // Another program of the same user connects and never says a word.
        if (!extraConnection_) {
            extraConnection_ = std::make_unique<MemoryClientPort>(clock_, mcuPort_);
            extraConnection_->setKeepWritten(false);
            extraConnection_->connectToServer();
        }
        break;
    case FaultKind::ValveLeaking:
        plant_.inject(PlantFault::ValveLeaking);
        break;
    case FaultKind::ReplyLoss:
        replyLoss_ = true;
        if (sensorClient_) {
            sensorClient_->loseReplies(options_.seed, ReplyLossOneIn);
        }
        break;
    case FaultKind::SensorDrift:
        plant_.inject(PlantFault::SensorDrift);
        break;
    }
}

void Simulation::act(const OperatorAction& action) {
    if (!view_.state.enabled(action.control)) {
        return; // the window would not take the click
    }
    if (action.field) {
        view_.setInputText(*action.field, action.text);
    }
    ++actionsDone_;
    server_.Click(action.control);
}

void Simulation::at(qint64 atMs, std::function<void()> fn) {
    if (atMs <= clock_.now()) {
        fn();
        return;
    }
    auto timer = std::make_unique<Timer>(clock_);
    Timer* t = timer.get();
    t->setOnTimer([t, fn = std::move(fn)]() {
        t->setEnabled(false);
        fn();
    });
    t->setInterval(static_cast<int>(atMs - clock_.now()));
    t->setEnabled(true);
    scheduled_.push_back(std::move(timer));
}

void Simulation::pressStart() {
    startTimer_.setEnabled(false);
    view_.setInputText(server::Input::Startab, QString::number(options_.startStep));
    if (result_.startMs < 0) {
        result_.startMs = clock_.now();
    }
    server_.Click(server::Control::ProgrammStart);
}

void Simulation::onInfo(const QString& line) {
    if (line == Durchgelaufen && result_.finishedMs < 0) {
        result_.finished = true;
        result_.finishedMs = clock_.now();
    }
    if (result_.completedRuns == 0) {
        result_.info.append(line);
    }
}

void Simulation::afterEvent(qint64 began) {
    // The server's last start-up step starts the check cycle: it is ready.
    if (!ready_ && server_.supervision().CheckTimer.enabled()) {
        ready_ = true;
        startTimer_.setInterval(1000);
        startTimer_.setEnabled(true);
    }
    const bool ok = server_.latch().SystemOK();
    if (ok && !systemOk_) {
        linkTip_.clear();
    }
    for (qsizetype i = 0; i < view_.tips.size(); ++i) {
        // The link handling names its tips after the link.
        if (view_.tips[i].startsWith(QLatin1String("MCU ")) ||
            view_.tips[i].startsWith(QLatin1String("REL "))) {
            linkTip_ = view_.tips[i];
        }
    }
    if (systemOk_ && !ok) {
        // Latched in this event: its tips came with it, before the
        // supervision's reaction paused and stopped the program. A link found
        // faulty from a message earlier (an "ERROR", an "EXIT") brings none:
        // its cause is the link's last tip since the system was last OK. A
        // link that never became ready has none at all.
        LatchedFault fault{began, {}};
        for (qsizetype i = 0; i < view_.tips.size() && view_.tipTimes[i] == began; ++i) {
            fault.tips.append(view_.tips[i]);
        }
        if (fault.tips.isEmpty() && !linkTip_.isEmpty()) {
            fault.tips.append(linkTip_);
        }
        result_.faults.push_back(fault);
    }
    systemOk_ = ok;
    // The simulation has seen them: a long run keeps none.
    view_.tips.clear();
    view_.tipTimes.clear();

    const bool off = !plant_.actuator(Actuator::Heater) && !plant_.actuator(Actuator::Inflow) &&
                     !plant_.actuator(Actuator::Circulation);
    if (off) {
        const qint64 lastOff =
            std::max({plant_.lastChange(Actuator::Heater), plant_.lastChange(Actuator::Inflow),
                      plant_.lastChange(Actuator::Circulation)});
        for (LatchedFault& fault : result_.faults) {
            if (fault.outputsOffMs < 0) {
                fault.outputsOffMs = std::max(fault.detectedMs, lastOff);
            }
        }
    }
    if (observer_) {
        observer_(began);
    }
}

bool Simulation::programAtRest() {
    // A client that died is started again and ready, or given up, before
    // the run ends.
    const server::ClientWatch& watch = server_.clientWatch();
    const bool clientsSettled =
        (clientUp(true) || watch.GaveUp(true)) && (clientUp(false) || watch.GaveUp(false));
    return result_.startMs >= 0 && pendingEvents_ == 0 && clientsSettled &&
           !server_.programm().ProgrammRunning() &&
           !server_.functions().alarm.ProgrammFertigAlarmTimer.enabled() && plant_.atRest();
}

TraceRow Simulation::sample(qint64 t) {
    return TraceRow{t,
                    server_.programm().ProgrammSchritt(),
                    plant_.temperature(),
                    plant_.water(),
                    server_.machine().GetFuellstand(),
                    plant_.actuator(Actuator::Heater),
                    plant_.actuator(Actuator::Inflow),
                    plant_.actuator(Actuator::Drain),
                    plant_.actuator(Actuator::Circulation),
                    plant_.actuator(Actuator::DiverterDrive),
                    plant_.diverterPosition(),
                    server_.latch().SystemOK()};
}

SimResult Simulation::run() {
    ConsoleCapture capture(clock_, console_);
    clock_.setAfterEvent([this](qint64 began) { afterEvent(began); });
    const auto endMs = static_cast<qint64>(std::llround(options_.hours * 3600000.0));

    for (const FaultInjection& fault : options_.faults) {
        if (fault.atMs <= endMs) { // else it never happens
            at(fault.atMs, [this, kind = fault.kind]() { inject(kind); });
        }
    }
    for (const OperatorAction& action : options_.actions) {
        if (action.atMs <= endMs) {
            ++pendingEvents_;
            at(action.atMs, [this, action]() {
                --pendingEvents_;
                act(action);
            });
        }
    }

    server_.FormCreate();
    qint64 t = 0;
    for (;; t += TraceInterval) {
        clock_.advanceTo(t);
        plant_.advanceToNow();
        if (trace_) {
            trace_(sample(t));
        }
        if (t >= endMs) {
            break;
        }
        if (programAtRest()) {
            if (!options_.restartWhenDone) {
                break;
            }
            if (result_.finished) {
                ++result_.completedRuns;
                result_.finished = false;
                result_.finishedMs = -1;
            }
            startTimer_.setInterval(1000);
            startTimer_.setEnabled(true);
        }
    }
    clock_.setAfterEvent({});
    if (recorder_) {
        recorder_->serverEnding();
    }
    result_.endMs = t;
    result_.maxTempC = plant_.maxTemperature();
    result_.maxFillL = plant_.maxWater();
    return result_;
}

} // namespace brovik::sim
