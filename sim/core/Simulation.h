#pragma once

// The whole system in one process: the server core with test mode off and
// both client cores, over memory links, on one virtual clock, against the
// simulated machine. "Start" is pressed one second after the server is
// ready; the run ends when the program has ended and the machine is at
// rest, or when its hours are up.

#include "plant/core/Plant.h"
#include "plant/core/PlantRelays.h"
#include "server/core/RunRecorder.h"
#include "server/core/ServerMain.h"
#include "shared/core/VirtualClock.h"
#include "sim/core/ConsoleCapture.h"
#include "sim/core/SimClients.h"
#include "sim/core/SimOptions.h"
#include "sim/core/SimView.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace brovik::sim {

inline constexpr int TraceInterval = 125; // ms
// The wall-clock time that virtual time 0 stands for in the run record:
// 2026-01-05 06:00:00 UTC, the same for every run.
inline constexpr qint64 RecordEpochMs = 1767592800000;
// With reply-loss, one value reply in this many is lost.
inline constexpr int ReplyLossOneIn = 10;
// With relay-client-crash-loop, each start of the relay client dies again
// this long after it.
inline constexpr qint64 CrashLoopAfterMs = 2500;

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
    // Records the run into store, as the server does, stamped from
    // RecordEpochMs on. Before run().
    void record(server::RecordStore& store);
    const server::RunRecorder* recorder() const { return recorder_.get(); }
    // Called after every event of the clock, with the time it began.
    void setObserver(std::function<void(qint64)> observer) { observer_ = std::move(observer); }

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
    // Operator actions that found their control enabled, so far.
    int actionsDone() const { return actionsDone_; }
    plant::Plant& plant() { return plant_; }
    server::ServerMain& server() { return server_; }

private:
    class Launcher : public server::ClientLauncher {
    public:
        explicit Launcher(Simulation& sim) : sim_(sim) {}
        void launch(const QString& fileName) override { sim_.launch(fileName); }
        bool running(const QString& fileName) const override {
            return sim_.clientRunning(fileName);
        }

    private:
        Simulation& sim_;
    };
    class ServerEnd : public ProcessEnd {
    public:
        void endProcess(int) override { ended = true; }
        bool ended = false;
    };

    void launch(const QString& fileName);
    bool clientRunning(const QString& fileName) const;
    void crashRelayClient();
    void inject(FaultKind kind);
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
    server::ServerMain server_;
    std::unique_ptr<server::RunRecorder> recorder_;
    std::unique_ptr<SimSensorClient> sensorClient_;
    std::unique_ptr<SimRelayClient> relayClient_;
    // A crash that found no client: the next one dies as it starts.
    bool sensorCrashPending_ = false;
    bool relayCrashPending_ = false;
    bool relayCrashLoop_ = false;
    std::unique_ptr<MemoryClientPort> extraConnection_;
    bool replyLoss_ = false;
    int actionsDone_ = 0;
    int pendingEvents_ = 0; // the run is not over while an action or a crash is to come

    std::vector<std::unique_ptr<Timer>> scheduled_;
    Timer startTimer_;
    ConsoleCapture::Sink console_;
    std::function<void(const TraceRow&)> trace_;
    std::function<void(qint64)> observer_;

    SimResult result_;
    bool ready_ = false;
    bool systemOk_ = false;
    QString linkTip_; // the link handling's last tip since the system was OK
};

} // namespace brovik::sim
