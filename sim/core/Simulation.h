#pragma once

// The whole system in one process: the server core with test mode off and
// both client cores, over memory links, on one virtual clock, against the
// simulated machine. "Start" is pressed one second after the server is
// ready; the run ends when the program has ended and the machine is at
// rest, or when its hours are up.

#include "plant/core/Plant.h"
#include "plant/core/PlantRelays.h"
#include "record/core/RunRecorder.h"
#include "server/app/Composition.h"
#include "shared/core/VirtualClock.h"
#include "sim/core/ConsoleCapture.h"
#include "sim/core/SimBroker.h"
#include "sim/core/SimClients.h"
#include "sim/core/SimOptions.h"
#include "sim/core/SimRecord.h"
#include "sim/core/SimView.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace brovik::sim {

inline constexpr int TraceInterval = 125; // ms
// The wall-clock time that virtual time 0 stands for in the run record:
// 2026-01-05 06:00:00 UTC, the same for every run (the virtual clock's).
inline constexpr qint64 RecordEpochMs = VirtualClock::DefaultWallEpochMs;
// With reply-loss, one value reply in this many is lost.
inline constexpr int ReplyLossOneIn = 10;
// With relay-client-crash-loop, each start of the relay client dies again
// this long after it.
inline constexpr qint64 CrashLoopAfterMs = 2500;
// With slow-launch, a client started connects this long after its launch.
inline constexpr double SlowLaunchMinMs = 500, SlowLaunchMaxMs = 5000;

// The machine as the trace shows it every TraceInterval.
struct TraceRow {
    qint64 tMs;
    int step;                                               // the wash program's step last executed
    double tempC;                                           // the water, as it is
    double waterL;                                          // in the tank, as it is
    double fillL;                                           // as the server counts it
    bool heater, inflow, drain, circulation, diverterDrive; // as the relays switch them
    int diverterPos; // the position the diverter reached last
    bool systemOk;
};

// One fault the server latched: when, with which tips, and when heater,
// inflow valve and circulation pump were all off afterwards (-1: never).
struct LatchedFault {
    qint64 detectedMs;
    QStringList tips;
    qint64 outputsOffMs = -1;
};

struct SimResult {
    bool finished = false;  // "Programm durchgelaufen"
    qint64 startMs = -1;    // "Start" pressed
    qint64 finishedMs = -1; // "Programm durchgelaufen"
    qint64 endMs = 0;       // the run ended
    double maxTempC = 0.0;
    double maxFillL = 0.0;
    std::vector<LatchedFault> faults;
    QStringList info;      // the program's info lines, in order
    int completedRuns = 0; // with restartWhenDone: programs run to their end

    // Start to "Programm durchgelaufen", or to the end of the run.
    double durationS() const;
    // The longest time from a fault to heater, valve and pump all off; none
    // without faults or when they stayed on.
    std::optional<double> outputsOffAfterFaultS() const;
    int exitStatus() const { return finished ? 0 : 1; }
};

class Simulation {
public:
    explicit Simulation(SimOptions options);
    ~Simulation();
    Simulation(const Simulation&) = delete;
    Simulation& operator=(const Simulation&) = delete;

    // Console lines, each after its virtual time. Without a sink they are
    // dropped.
    void setConsole(ConsoleCapture::Sink sink) { console_ = std::move(sink); }
    void setTrace(std::function<void(const TraceRow&)> trace) { trace_ = std::move(trace); }
    // Records the run as the server does, stamped from RecordEpochMs on,
    // kept in memory and handed on to file when there is one, and publishes
    // the machine and its runs over MQTT to mqttBroker (null: an honest
    // SimBroker on this clock), whose connection comes up as the run
    // starts. Once, before run().
    void record(record::RecordStore* file = nullptr, std::unique_ptr<SimBroker> mqttBroker = nullptr);
    const record::RunRecorder* recorder() const { return machine_.recorder(); }
    // What the record kept (null without one).
    const SimRecordStore* kept() const { return record_.get(); }
    // The MQTT broker the runs go to (null without a record).
    const SimBroker* broker() const { return broker_.get(); }
    // Called after every event of the clock, with the time it began; the
    // view's tips are those of the event.
    void setObserver(std::function<void(qint64)> observer) { observer_ = std::move(observer); }
    // Told every message a client sends the server, as it leaves.
    void setWire(std::function<void(bool relay, QByteArrayView message)> wire) {
        wire_ = std::move(wire);
    }
    // Told every fault the server latches, with its tips (also while
    // another is held), and whether it was the first since the last reset.
    struct FaultEvent {
        qint64 tMs;
        QStringList tips;
        bool first;
    };
    const std::vector<FaultEvent>& faultEvents() const { return faultEvents_; }
    // The operator's clicks that the window took, in order.
    const std::vector<OperatorAction>& actionsTaken() const { return actionsTaken_; }

    SimResult run();

    VirtualClock& clock() { return clock_; }
    const SimView& view() const { return view_; }
    const SimOptions& options() const { return options_; }
    // The run so far (its maxima are filled in at the end).
    const SimResult& result() const { return result_; }
    // The relay client is gone: the relays stay as it left them.
    bool relayClientDead() const { return !clientRunning(QStringLiteral("Quint")); }
    // The sensor client is gone: no readings come.
    bool sensorClientDead() const { return !clientRunning(QStringLiteral("Tarvo")); }
    // The client runs and its link is ready and without fault.
    bool clientUp(bool relay);
    // Launches of a client's program so far (whether it came up or not), and
    // the times its process ended while the server ran (it died, was ended by
    // its system or by the server).
    const std::vector<qint64>& launches(bool relay) const { return launches_[relay]; }
    const std::vector<qint64>& deaths(bool relay) const { return deaths_[relay]; }
    // The client's process hangs with its connection open: since when (-1:
    // it does not), and whether it had greeted the server before.
    qint64 frozenSince(bool relay) const { return frozenSince_[relay]; }
    bool frozenAfterGreeting(bool relay) const { return frozenGreeted_[relay]; }
    // The server ended a client's process that hung: when it asked it to end
    // in order, when it killed it (-1: not since its last freeze).
    qint64 endAskedAt(bool relay) const { return endAskedAt_[relay]; }
    // Each orderly end of a relay client (its own shutdown ran: told EXIT,
    // ended by its system, or its link lost): when, and how its cards were
    // left.
    struct RelayEnd {
        qint64 tMs;
        quint8 board1, board2;
        bool cardsThere;
    };
    const std::vector<RelayEnd>& relayEnds() const { return relayEnds_; }

    // After the run: the server ends, in order (as when its window closes,
    // EXIT to both clients) or killed (their connections drop), and the
    // clock runs on for forMs, for the clients to end. Returns whether a
    // relay client served then (running, connected, not hanging), so that it
    // has to end in order.
    static constexpr qint64 ServerEndMs = 5000;
    bool endServer(bool orderly, qint64 forMs = ServerEndMs);
    qint64 serverEndedAt() const { return serverEndedAt_; }
    bool relayServedAtServerEnd() const { return relayServedAtEnd_; }
    // The client's process runs, is connected and serves its device, which
    // is there: what it answers is the machine's.
    bool clientReady(bool relay) const;
    // The client's process runs and is connected.
    bool clientConnected(bool relay) const;
    // The client's process runs and its user cannot end it.
    bool clientLocked(bool relay) const {
        const SimProcess* p = process(relay);
        return p && !p->ended() && p->locked();
    }
    bool sensorConnected() const { return clientConnected(false); }
    // Operator actions that found their control enabled, so far.
    int actionsDone() const { return static_cast<int>(actionsTaken_.size()); }
    plant::Plant& plant() { return plant_; }
    server::ServerMain& server() { return server_; }

private:
    class Launcher : public server::ClientLauncher {
    public:
        explicit Launcher(Simulation& sim) : sim_(sim) {}
        bool launch(const QString& fileName) override { return sim_.launch(fileName); }
        bool running(const QString& fileName) const override {
            return sim_.clientRunning(fileName);
        }
        void end(const QString& fileName, bool force) override { sim_.end(fileName, force); }

    private:
        Simulation& sim_;
    };
    class ServerEnd : public ProcessEnd {
    public:
        void endProcess(int) override { ended = true; }
        bool ended = false;
    };

    bool launch(const QString& fileName);
    // The server ends the program last launched (SIGTERM, or with force
    // SIGKILL).
    void end(const QString& fileName, bool force);
    SimProcess* process(bool relay) const;
    // A client that hangs goes on (thawed), if it is still the one that
    // froze.
    void thaw(bool relay, int instance);
    // Asked to end in order: at once, or, while it hangs, once it goes on.
    void terminate(bool relay);
    // Ends of client processes since the last event: deaths, relay ends.
    void noteEnds(qint64 t);
    // The client program comes up (after its launch, or later when slow).
    void startClient(bool relay);
    bool clientRunning(const QString& fileName) const;
    void crashRelayClient();
    void crashSensorClient();
    void inject(const FaultInjection& fault);
    // A fault of the machine that ends after forMs (0: never).
    void injectFor(plant::PlantFault fault, qint64 forMs);
    void act(const OperatorAction& action);
    // Runs fn at atMs of virtual time.
    void at(qint64 atMs, std::function<void()> fn);
    void pressStart();
    void afterEvent(qint64 began);
    void onInfo(const QString& line);
    bool programAtRest();
    TraceRow sample(qint64 t);

    SimOptions options_;
    VirtualClock clock_;
    MemoryServerPort mcuPort_;
    MemoryServerPort relPort_;
    plant::Plant plant_;
    plant::PlantRelays relays_;
    SimView view_;
    Launcher launcher_;
    ServerEnd serverEnd_;
    std::unique_ptr<SimRecordStore> record_; // outlives the recorder that writes it
    std::unique_ptr<SimBroker> broker_;      // and the publisher that sends to it
    server::Composition machine_;
    server::ServerMain& server_;
    std::unique_ptr<SimSensorClient> sensorClient_;
    std::unique_ptr<SimRelayClient> relayClient_;
    // A crash that found no client: the next one dies as it starts.
    bool sensorCrashPending_ = false;
    bool relayCrashPending_ = false;
    bool relayCrashLoop_ = false;
    std::unique_ptr<MemoryClientPort> extraConnection_;
    std::vector<std::unique_ptr<StrayConnection>> strays_;
    // Each client's first reply to each command word (sensor, relay).
    std::map<QByteArray, QByteArray> oldReplies_[2];
    int instance_[2] = {0, 0}; // client processes started so far
    qint64 frozenSince_[2] = {-1, -1};
    bool frozenGreeted_[2] = {false, false};
    bool terminatePending_[2] = {false, false};
    qint64 endAskedAt_[2] = {-1, -1};
    bool endNoted_[2] = {false, false}; // the current process's end is noted
    std::vector<RelayEnd> relayEnds_;
    qint64 serverEndedAt_ = -1;
    bool relayServedAtEnd_ = false;
    bool replyLoss_ = false;
    bool slowLaunch_ = false;
    bool starting_[2] = {false, false}; // sensor, relay: launched, not yet up
    std::vector<qint64> launches_[2];
    std::vector<qint64> deaths_[2];
    std::vector<OperatorAction> actionsTaken_;
    std::vector<FaultEvent> faultEvents_;
    std::function<void(bool, QByteArrayView)> wire_;
    int pendingEvents_ = 0; // the run is not over while an action or a crash is to come

    std::vector<std::unique_ptr<Timer>> scheduled_;
    Timer startTimer_;
    ConsoleCapture::Sink console_;
    std::function<void(const TraceRow&)> trace_;
    std::function<void(qint64)> observer_;

    SimResult result_;
    bool ready_ = false;
    std::size_t faultsReported_ = 0;
};

} // namespace brovik::sim
