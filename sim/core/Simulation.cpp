/*
 * Drives one simulated machine run on a virtual clock. The constructor wires the plant, relays,
 * view, ports and server machine together. run() schedules the fault injections and operator
 * actions as timers, then steps the clock by TraceInterval, sampling a trace row at each step,
 * until the time limit, a quiet stretch or a program at rest ends it. After every clock event,
 * afterEvent notes ended clients, arms the start press once the server is ready, and turns latched
 * faults into result faults timed to when the outputs went off. The sensor client ("Tarvo") and
 * the relay client ("Quint") are started, crashed, frozen, thawed and terminated here, and
 * pendingEvents_ counts scheduled events still to come, which hold off the end of the run.
 */
#include "sim/core/Simulation.h"

#include "shared/core/SplitMix.h"

#include <algorithm>
#include <utility>
#include <cmath>

namespace brovik::sim {

namespace {

using plant::Actuator;
using plant::PlantFault;

const QString Durchgelaufen = QStringLiteral("Programm durchgelaufen");

} // namespace

// Gives zero before the program was started. It measures up to finishedMs if the program finished,
// else up to endMs: a start at 1000 and a finish at 61000 give 60.0 s.
double SimResult::durationS() const {
    if (startMs < 0) {
        return 0.0;
    }
    return ((finished ? finishedMs : endMs) - startMs) / 1000.0;
}

// Takes the longest gap from detection to outputs off. Detection at 5000 with outputs off at 7500,
// and detection at 9000 with off at 9200, give 2.5 s. A single fault whose outputs never went off
// makes the whole answer nullopt.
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
      launcher_(*this), machine_(clock_, mcuPort_, relPort_, view_, launcher_, serverEnd_,
                                 server::ServerConfig{false}),
      server_(machine_.server()),
      startTimer_(clock_, [this]() { pressStart(); }) {
    // Records every latch event with its time and tips. It is flagged as first when the latch's
    // fault count is 1 at that moment, and afterEvent turns only those first events into result
    // faults.
    server_.latch().setOnFault(this, [this](const QStringList& tips) {
        faultEvents_.push_back({clock_.now(), tips, server_.latch().Faults() == 1});
    });
    mcuPort_.setKeepWritten(false);
    relPort_.setKeepWritten(false);
    // Info lines go to onInfo, which detects the program's finish.
    view_.onInfo = [this](const QString& line) { onInfo(line); };
}

// The after-event hook is cleared first, so the clock makes no further call into this Simulation
// while it is torn down.
Simulation::~Simulation() {
    clock_.setAfterEvent({});
    // The clients go before the ports they are connected to.
    extraConnection_.reset();
    strays_.clear();
    sensorClient_.reset();
    relayClient_.reset();
}

// Only the two known names are launched, and any other name returns false. A client already
// running, or still starting, is neither counted nor started again. launches_, starting_ and the
// other per-client arrays are indexed by relay: 0 is the sensor client, 1 is the relay client.
bool Simulation::launch(const QString& fileName) {
    // The server launches its hardware builds: here their hardware is the
    // simulated machine. A client that still runs refuses a second copy
    // (which is started, and ends at once).
    const bool relay = fileName == QLatin1String("Quint");
    if (!relay && fileName != QLatin1String("Tarvo")) {
        return false;
    }
    if (clientRunning(fileName)) {
        return true;
    }
    launches_[relay].push_back(clock_.now());
    // Slow: a client started again (the first start is the machine's own).
    if (!slowLaunch_ || launches_[relay].size() == 1) {
        startClient(relay);
        return true;
    }
    // A slow machine: the program connects a while after its launch.
    SplitMix64 random(SplitMixHash(options_.seed ^ 0x51deULL) + launches_[0].size() * 2 +
                      launches_[1].size());
    // While starting_ is set, clientRunning reports the client as running, so a second launch in
    // the meantime does nothing. The pending event keeps the run from ending before the client
    // comes up.
    starting_[relay] = true;
    ++pendingEvents_;
    at(clock_.now() + static_cast<qint64>(random.between(SlowLaunchMinMs, SlowLaunchMaxMs)),
       [this, relay]() {
           --pendingEvents_;
           starting_[relay] = false;
           startClient(relay);
       });
    return true;
}

// Returns null when that client has no live object, for example after a crash or before its first
// start.
SimProcess* Simulation::process(bool relay) const {
    return relay ? static_cast<SimProcess*>(relayClient_.get())
                 : static_cast<SimProcess*>(sensorClient_.get());
}

// Does nothing if the client is missing or already ended. endAskedAt_ keeps the time of the first
// request only.
void Simulation::end(const QString& fileName, bool force) {
    const bool relay = fileName == QLatin1String("Quint");
    SimProcess* p = process(relay);
    if (!p || p->ended()) {
        return;
    }
    if (endAskedAt_[relay] < 0) {
        endAskedAt_[relay] = clock_.now();
    }
    if (force) {
        // Killed: no orderly end, the link drops, the relays stay.
        if (relay) {
            crashRelayClient();
        } else {
            crashSensorClient();
        }
        return;
    }
    terminate(relay);
}

// A frozen process cannot act, so the end is remembered and carried out by thaw.
void Simulation::terminate(bool relay) {
    SimProcess* p = process(relay);
    if (!p || p->ended()) {
        return;
    }
    if (p->frozen()) {
        terminatePending_[relay] = true; // handled once it goes on
        return;
    }
    p->terminate();
}

// The instance check drops a thaw that was scheduled for an earlier start of this client, because
// startClient raises instance_ on every start. A terminate that was deferred while frozen runs
// right after the thaw.
void Simulation::thaw(bool relay, int instance) {
    SimProcess* p = process(relay);
    if (!p || instance != instance_[relay] || !p->frozen()) {
        return;
    }
    frozenSince_[relay] = -1;
    p->thaw();
    if (std::exchange(terminatePending_[relay], false)) {
        p->terminate();
    }
}

// Each ended process is noted once per start, since endNoted_ is reset in startClient. A death is
// counted only while the server has not ended yet. A relay client's end also records both relay
// states and whether the relay board was still plugged in.
void Simulation::noteEnds(qint64 t) {
    for (const bool relay : {false, true}) {
        SimProcess* p = process(relay);
        if (!p || !p->ended() || endNoted_[relay]) {
            continue;
        }
        endNoted_[relay] = true;
        if (serverEndedAt_ < 0) {
            deaths_[relay].push_back(t);
        }
        if (relay) {
            relayEnds_.push_back(RelayEnd{t, relays_.Relays(1), relays_.Relays(2),
                                          !plant_.hasFault(PlantFault::RelaisboardUnplugged)});
        }
    }
}

// Resets all per-start bookkeeping for the new instance before the client object is made.
void Simulation::startClient(bool relay) {
    ++instance_[relay];
    frozenSince_[relay] = -1;
    terminatePending_[relay] = false;
    endAskedAt_[relay] = -1;
    endNoted_[relay] = false;
    // The client's first reply to each word, as a stray may replay it.
    const auto noteReply = [this, relay](const QByteArray& block) {
        // The block carries one leading byte, the ":" of the wire format, which is dropped here.
        // The text before the first ';' is the key, and try_emplace keeps only the first reply for
        // each key. A message with no ';', or one that starts with ';', is not kept.
        const QByteArray message = block.mid(1);
        const qsizetype semicolon = message.indexOf(';');
        if (semicolon > 0) {
            oldReplies_[relay].try_emplace(message.left(semicolon), message);
        }
    };
    // One that was to crash before it came up does so at once.
    if (!relay) {
        // A crash requested while no live client existed is used up here: the death is counted at
        // this start and no client object is made, so process() returns null.
        if (std::exchange(sensorCrashPending_, false)) {
            deaths_[0].push_back(clock_.now());
            return;
        }
        sensorClient_ = std::make_unique<SimSensorClient>(clock_, mcuPort_, plant_);
        sensorClient_->tapWire([this, noteReply](const QByteArray& block) {
            noteReply(block);
            if (wire_) {
                // One message per write: ":" + message.
                if (block.size() > 1) {
                    wire_(false, QByteArrayView(block).sliced(1));
                }
            }
        });
        // Once reply loss is on, every new sensor client loses replies too.
        if (replyLoss_) {
            sensorClient_->loseReplies(options_.seed, ReplyLossOneIn);
        }
        return;
    }
    if (std::exchange(relayCrashPending_, false)) {
        deaths_[1].push_back(clock_.now());
        return;
    }
    relayClient_ = std::make_unique<SimRelayClient>(clock_, relPort_, plant_, relays_);
    relayClient_->tapWire([this, noteReply](const QByteArray& block) {
        noteReply(block);
        if (wire_) {
            if (block.size() > 1) {
                wire_(true, QByteArrayView(block).sliced(1));
            }
        }
    });
    // In a crash loop, every relay start schedules its own crash CrashLoopAfterMs later.
    if (relayCrashLoop_) {
        ++pendingEvents_;
        at(clock_.now() + CrashLoopAfterMs, [this]() {
            --pendingEvents_;
            crashRelayClient();
        });
    }
}

// The record store wraps the file store and is given the clock, which its outbox needs to list
// runs. A default broker is made when none is passed in, and the publisher is attached to it.
void Simulation::record(record::RecordStore* file, std::unique_ptr<SimBroker> mqttBroker) {
    record_ = std::make_unique<SimRecordStore>(file, &clock_);
    machine_.record(record_.get(), {});
    broker_ = mqttBroker ? std::move(mqttBroker) : std::make_unique<SimBroker>(clock_);
    mqtt::MqttSettings settings;
    settings.host = QStringLiteral("sim-broker");
    settings.machineId = QStringLiteral("sim");
    broker_->attach(&machine_.publish(*broker_, record_.get(), settings));
}

// Combines the simulation's own dead check with the server's view of the link, which must be ready
// and without error.
bool Simulation::clientUp(bool relay) {
    const server::ServerLinks& links = server_.links();
    return relay ? !relayClientDead() && links.RELReady() && !links.RELError()
                 : !sensorClientDead() && links.MCUReady() && !links.MCUError();
}

bool Simulation::clientReady(bool relay) const {
    return relay ? relayClient_ && relayClient_->serving() && !relayClient_->ended() &&
                       !relayClient_->frozen()
                 : sensorClient_ && sensorClient_->serving() && !sensorClient_->ended() &&
                       !sensorClient_->frozen();
}

bool Simulation::clientConnected(bool relay) const {
    return relay ? relayClient_ && !relayClient_->ended() && relayClient_->connected()
                 : sensorClient_ && !sensorClient_->ended() && sensorClient_->connected();
}

// Any name other than "Tarvo" is treated as the relay client.
bool Simulation::clientRunning(const QString& fileName) const {
    if (fileName == QLatin1String("Tarvo")) {
        return starting_[0] || (sensorClient_ && !sensorClient_->ended());
    }
    return starting_[1] || (relayClient_ && !relayClient_->ended());
}

// Destroying the client object drops its link at once. With no live client, the crash is kept
// pending and hits the next start in startClient.
void Simulation::crashRelayClient() {
    // The process is gone: no answer, no orderly end, the link drops. The
    // relays stay as they were.
    if (relayClient_ && !relayClient_->ended()) {
        relayClient_.reset();
        frozenSince_[1] = -1;
        deaths_[1].push_back(clock_.now());
    } else {
        relayCrashPending_ = true;
    }
}

void Simulation::crashSensorClient() {
    if (sensorClient_ && !sensorClient_->ended()) {
        sensorClient_.reset();
        frozenSince_[0] = -1;
        deaths_[0].push_back(clock_.now());
    } else {
        sensorCrashPending_ = true;
    }
}

// A forMs of zero or less leaves the fault in place for the rest of the run.
void Simulation::injectFor(PlantFault fault, qint64 forMs) {
    plant_.inject(fault);
    if (forMs > 0) {
        ++pendingEvents_;
        at(clock_.now() + forMs, [this, fault]() {
            --pendingEvents_;
            plant_.clear(fault);
        });
    }
}

void Simulation::inject(const FaultInjection& fault) {
    switch (fault.kind) {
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
        crashSensorClient();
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
        // The flag also reaches sensor clients started later, in startClient.
        replyLoss_ = true;
        if (sensorClient_) {
            sensorClient_->loseReplies(options_.seed, ReplyLossOneIn);
        }
        break;
    case FaultKind::SensorDrift:
        plant_.inject(PlantFault::SensorDrift);
        break;
    case FaultKind::McuUnplugged:
        injectFor(PlantFault::McuUnplugged, fault.forMs);
        break;
    case FaultKind::RelaisboardUnplugged:
        injectFor(PlantFault::RelaisboardUnplugged, fault.forMs);
        break;
    case FaultKind::SlowLaunch:
        slowLaunch_ = true;
        break;
    case FaultKind::SensorStartWithoutMcu:
        // The sensor client dies, or its next start does if none is live, while the MCU is
        // unplugged for forMs.
        crashSensorClient();
        injectFor(PlantFault::McuUnplugged, fault.forMs);
        break;
    case FaultKind::LooseContact:
        // The contact is made loose with the fault's size and cleared after forMs, if one is
        // given.
        plant_.looseContact(fault.size);
        if (fault.forMs > 0) {
            ++pendingEvents_;
            at(clock_.now() + fault.forMs, [this]() {
                --pendingEvents_;
                plant_.clear(PlantFault::LooseContact);
            });
        }
        break;
    case FaultKind::RecordFull:
    case FaultKind::RecordLocked:
    case FaultKind::RecordDamaged:
        // Record and broker faults have no effect unless recording was set up through record().
        if (record_) {
            record_->fail(fault.kind, clock_.now());
        }
        break;
    case FaultKind::BrokerDrop:
        if (broker_) {
            broker_->drop(fault.forMs);
        }
        break;
    case FaultKind::BrokerSlow:
        if (broker_) {
            broker_->slow(fault.forMs);
        }
        break;
    case FaultKind::BrokerGone:
        if (broker_) {
            broker_->gone(fault.forMs);
        }
        break;
    case FaultKind::ClientFrozen: {
        // The process that runs now hangs; one that is not there (dead,
        // still starting) has nothing to hang.
        const bool relay = fault.relay;
        SimProcess* p = process(relay);
        if (!p || p->ended() || p->frozen()) {
            break;
        }
        p->freeze();
        frozenSince_[relay] = clock_.now();
        // frozenGreeted_ notes whether the process was connected when it hung. The current
        // instance is captured so that a thaw scheduled now leaves any later start untouched.
        frozenGreeted_[relay] = p->connected();
        endAskedAt_[relay] = -1;
        if (fault.forMs > 0) {
            ++pendingEvents_;
            at(clock_.now() + fault.forMs, [this, relay, instance = instance_[relay]]() {
                --pendingEvents_;
                thaw(relay, instance);
            });
        }
        break;
    }
    case FaultKind::ClientEnded:
        terminate(fault.relay);
        break;
    case FaultKind::StrayConnection:
        // The stray is built on the port of the chosen side, with that side's stored replies,
        // which it may replay.
        strays_.push_back(std::make_unique<StrayConnection>(
            clock_, fault.relay ? relPort_ : mcuPort_, oldReplies_[fault.relay]));
        break;
    }
}

void Simulation::act(const OperatorAction& action) {
    // A click on a disabled control is dropped entirely: no field is typed and nothing is logged.
    if (!view_.state.enabled(action.control)) {
        return; // the window would not take the click
    }
    if (action.field) {
        view_.setInputText(*action.field, action.text);
    }
    // The copy stores the actual virtual time of the click.
    OperatorAction taken = action;
    taken.atMs = clock_.now();
    actionsTaken_.push_back(taken);
    server_.Click(action.control);
}

// A time already reached runs fn at once, so a caller's pendingEvents_ increment and decrement
// balance right away. Each timer disables itself when it fires, so it fires once, and it is kept
// in scheduled_ for the life of the Simulation.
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

// Fires once per arming. It types the start step into its field before clicking, and only the
// first start sets startMs, so a restart leaves the measured duration alone.
void Simulation::pressStart() {
    startTimer_.setEnabled(false);
    view_.setInputText(server::Input::Startab, QString::number(options_.startStep));
    if (result_.startMs < 0) {
        result_.startMs = clock_.now();
    }
    server_.Click(server::Control::ProgrammStart);
}

void Simulation::onInfo(const QString& line) {
    // Only the first finish line counts until run() clears finishedMs for a restart. Info lines
    // are gathered only during the first run.
    if (line == Durchgelaufen && result_.finishedMs < 0) {
        result_.finished = true;
        result_.finishedMs = clock_.now();
    }
    if (result_.completedRuns == 0) {
        result_.info.append(line);
    }
}

void Simulation::afterEvent(qint64 began) {
    noteEnds(clock_.now());
    // The server's last start-up step starts the check cycle: it is ready.
    if (!ready_ && server_.supervision().CheckTimer.enabled()) {
        ready_ = true;
        startTimer_.setInterval(1000);
        startTimer_.setEnabled(true);
    }
    // Each fault latched from OK, with the tips its event carries.
    for (; faultsReported_ < faultEvents_.size(); ++faultsReported_) {
        const FaultEvent& event = faultEvents_[faultsReported_];
        if (event.first) {
            result_.faults.push_back(LatchedFault{event.tMs, event.tips});
        }
    }

    // Only the heater, inflow and circulation count here; drain and diverter do not. Each fault
    // not yet timed gets the later of its detection and the last change of these three. So with
    // outputs off at 4000 and a fault detected at 5000, outputsOffMs is 5000 and the gap is zero.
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
    // The observer still sees this event's tips, because they are cleared only after it returns.
    if (observer_) {
        observer_(began);
    }
    // Everybody has seen them: a long run keeps none.
    view_.tips.clear();
    view_.tipTimes.clear();
}

bool Simulation::programAtRest() {
    // A client that died is started again, ready and locked, or given up,
    // before the run ends.
    const server::ClientWatch& watch = server_.clientWatch();
    // Each client must be up and locked, or given up by the server's client watch.
    const bool clientsSettled = ((clientUp(true) && clientLocked(true)) || watch.GaveUp(true)) &&
                                ((clientUp(false) && clientLocked(false)) || watch.GaveUp(false));
    // The program must have been started, nothing scheduled may be pending, the program and its
    // finish alarm must have stopped, and the plant must be at rest.
    return result_.startMs >= 0 && pendingEvents_ == 0 && clientsSettled &&
           !server_.programm().ProgrammRunning() &&
           !server_.functions().alarm.ProgrammFertigAlarmTimer.enabled() && plant_.atRest();
}

TraceRow Simulation::sample(qint64 t) {
    // The fields follow TraceRow's order, the same order TraceHeader names.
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
    // Hours are turned into milliseconds and rounded: 1.5 h gives 5400000.
    const auto endMs = static_cast<qint64>(std::llround(options_.hours * 3600000.0));

    if (broker_) {
        // The broker's connection comes up with the first event, unless a
        // fault at the start keeps it away.
        clock_.post([this]() { broker_->connect(); });
    }
    for (const FaultInjection& fault : options_.faults) {
        // Faults are not counted in pendingEvents_, but actions are, so a fault still to come does
        // not hold off the end of the run while an action does.
        if (fault.atMs <= endMs) { // else it never happens
            at(fault.atMs, [this, fault]() { inject(fault); });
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

    // The server starts only after everything has been scheduled.
    server_.FormCreate();
    qint64 t = 0;
    qint64 quietSince = -1;
    // A row is sampled at every step, including the one at endMs, because the time check comes
    // after sampling.
    for (;; t += TraceInterval) {
        clock_.advanceTo(t);
        plant_.advanceToNow();
        if (trace_) {
            trace_(sample(t));
        }
        if (t >= endMs) {
            break;
        }
        if (options_.endWhenQuiet) {
            const bool quiet = result_.startMs >= 0 && pendingEvents_ == 0 &&
                               !server_.programm().ProgrammRunning() &&
                               !plant_.actuator(Actuator::Heater) &&
                               !plant_.actuator(Actuator::Inflow);
            // quietSince holds the first step of an unbroken quiet stretch and is reset by any
            // step that is not quiet. The run ends once the stretch lasts QuietEndMs.
            quietSince = quiet ? (quietSince < 0 ? t : quietSince) : -1;
            if (quietSince >= 0 && t - quietSince >= SimOptions::QuietEndMs) {
                break;
            }
        }
        if (programAtRest()) {
            if (!options_.restartWhenDone) {
                break;
            }
            // A finished run is counted and the finish is cleared, so that onInfo can detect the
            // next one, and the start press is armed again 1 s later.
            if (result_.finished) {
                ++result_.completedRuns;
                result_.finished = false;
                result_.finishedMs = -1;
            }
            startTimer_.setInterval(1000);
            startTimer_.setEnabled(true);
        }
    }
    // The final ends are noted with the hook gone. endMs is the last step reached, which is below
    // the time limit when the run ended early.
    clock_.setAfterEvent({});
    noteEnds(clock_.now());
    machine_.serverEnding();
    result_.endMs = t;
    result_.maxTempC = plant_.maxTemperature();
    result_.maxFillL = plant_.maxWater();
    return result_;
}

} // namespace brovik::sim

namespace brovik::sim {

bool Simulation::endServer(bool orderly, qint64 forMs) {
    // Whether the relay client still serves is taken before the shutdown, which could change it.
    const bool relayServes = relayClient_ && !relayClient_->ended() && !relayClient_->frozen() &&
                             relayClient_->connected();
    ConsoleCapture capture(clock_, console_);
    // Once serverEndedAt_ is set, noteEnds stops counting client deaths. During the wait, the only
    // hook left is noting ends.
    serverEndedAt_ = clock_.now();
    relayServedAtEnd_ = relayServes;
    clock_.setAfterEvent([this](qint64) { noteEnds(clock_.now()); });
    if (orderly) {
        server_.Shutdown();
    } else {
        // Killed: nothing of it runs on, and the system closes its
        // connections.
        server_.clientWatch().Stop();
        mcuPort_.close();
        relPort_.close();
    }
    // The clock runs on for forMs after the end, so that the clients react, and then the hook is
    // removed and the last ends are noted.
    clock_.advanceTo(serverEndedAt_ + forMs);
    clock_.setAfterEvent({});
    noteEnds(clock_.now());
    return relayServes;
}

} // namespace brovik::sim
