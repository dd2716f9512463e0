#pragma once

// The two clients as the simulation runs them: each one's frame and command
// table with its driver on the simulated machine, connected over a memory
// port, its window reduced to the console lines the program writes.

#include "client_frame/core/ClientFrame.h"
#include "plant/core/PlantMCU.h"
#include "plant/core/PlantRelaisboard.h"
#include "plant/core/PlantRelays.h"
#include "relay_client/core/RS232_Relaisboard.h"
#include "relay_client/core/RelayClient.h"
#include "sensor_client/core/SensorClient.h"
#include "shared/core/ConsoleMirror.h"
#include "shared/core/GatedClock.h"
#include "shared/core/MemoryLink.h"
#include "shared/core/SplitMix.h"

#include <map>
#include <memory>

namespace brovik::sim {

// A client's window as far as the console shows it: status, balloons and
// errors, under the program's own name.
class ClientConsole : public client::ClientView,
                      public client::sensor::SensorDisplay,
                      public client::relay::RelaisboardReport {
public:
    ClientConsole(const char* source, QStringList routineStatuses)
        : console_(source), statusMirror_(std::move(routineStatuses)) {}

    void StatusMessage(const QString& text) override {
        if (statusMirror_.worthWriting(text)) {
            console_.mirror("status", text);
        }
    }
    void BalloonHint(const QString& text, bool) override { console_.mirror("balloon", text); }
    void ShowError(const QString& text) override { console_.mirror("error", text); }
    void HideMainWindow() override {}
    void ShowValue(client::sensor::SensorLabel, qint64) override {}
    void ShowWWTaster(bool) override {}
    void SetRelaisGUIState(int, int, int) override {}
    void SetRelaisGUIStateZerobyte() override {}

private:
    ConsoleSource console_;
    StatusMirror statusMirror_;
};

// The end of a client's process: from then on its frame does nothing.
class ClientEnd : public ProcessEnd {
public:
    void endProcess(int) override { ended = true; }
    bool ended = false;
};

// A client's connection on which value replies ("GET_...;value") may be lost.
class LossyClientPort : public MemoryClientPort {
public:
    using MemoryClientPort::MemoryClientPort;
    // From now on each value reply is lost with a chance of one in oneIn,
    // drawn from seed.
    void loseReplies(quint64 seed, int oneIn);
    void write(const QByteArray& bytes) override;
    // Told every block that goes on its way to the server.
    std::function<void(const QByteArray&)> onSent;

private:
    SplitMix64 random_;
    int oneIn_ = 0;
};

// A client's process: it runs on a clock of its own whose events pass a
// gate, and its connection's events pass the same gate, so that it can hang
// (a process stopped, a UI thread blocked) while its connection stays open:
// what reaches it waits, its timers do not tick, it sends nothing. Once it
// goes on, what waited is handled in order.
class SimProcess {
public:
    explicit SimProcess(Clock& clock);
    virtual ~SimProcess() { gate_->closeForGood(); }
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    bool frozen() const { return gate_->shut(); }
    void freeze() { gate_->shut(true); }
    void thaw() { gate_->open(outer_); }
    // Asked to end by the system (SIGTERM): its orderly end.
    virtual void terminate() = 0;
    virtual bool ended() const = 0;
    // Connected (it greeted the server as it connected).
    virtual bool connected() const = 0;
    // Its user cannot end it (the server locked it).
    virtual bool locked() const = 0;

protected:
    // The port's events pass the gate (once the frame has set them).
    void gatePort(ClientPort& port);

    Clock& outer_;
    std::shared_ptr<ClockGate> gate_;
    GatedClock clock_;
};

// The sensor client with the MCU of the simulated machine.
class SimSensorClient : public SimProcess {
public:
    SimSensorClient(Clock& clock, MemoryServerPort& server, plant::Plant& plant);
    bool ended() const override { return end_.ended; }
    bool connected() const override { return port_.isActive(); }
    bool locked() const override { return !frame_.closeAllowed(); }
    void terminate() override { frame_.Shutdown(); }
    // Connected, with readings of an MCU that is there.
    bool serving() const {
        return port_.isActive() && client_.HasReading() &&
               !plant_.hasFault(plant::PlantFault::McuUnplugged);
    }
    void loseReplies(quint64 seed, int oneIn) { port_.loseReplies(seed, oneIn); }
    void tapWire(std::function<void(const QByteArray&)> tap) { port_.onSent = std::move(tap); }

private:
    plant::Plant& plant_;
    LossyClientPort port_;
    ClientConsole console_{"brovik.tarvo", client::sensor::RoutineStatuses};
    plant::PlantMCU driver_;
    client::sensor::SensorClient client_;
    ClientEnd end_;
    client::ClientFrame frame_;
};

// The relay client whose boards switch the simulated machine. The contacts
// belong to the machine: they stay as they are when the client dies.
class SimRelayClient : public SimProcess {
public:
    SimRelayClient(Clock& clock, MemoryServerPort& server, plant::Plant& plant,
                   plant::PlantRelays& contacts);
    bool ended() const override { return end_.ended; }
    bool connected() const override { return port_.isActive(); }
    bool locked() const override { return !frame_.closeAllowed(); }
    void terminate() override { frame_.Shutdown(); }
    void tapWire(std::function<void(const QByteArray&)> tap) { port_.onSent = std::move(tap); }
    // Connected and started, with relay cards that are there.
    bool serving() const {
        return port_.isActive() && frame_.startupStep() >= 1 &&
               !plant_.hasFault(plant::PlantFault::RelaisboardUnplugged);
    }

private:
    plant::Plant& plant_;
    LossyClientPort port_; // loses nothing: tapped
    ClientConsole console_{"brovik.quint", client::relay::RoutineStatuses};
    plant::PlantRelaisboard driver_;
    client::relay::RelayClient client_;
    ClientEnd end_;
    client::ClientFrame frame_;
};

// A connection on a client's port that is not the client: a second copy
// started by hand, a leftover test script. It says READY as it connects,
// answers every CHECK with OK and every other command with the reply the
// client gave to its word first (an old reply), or with OK where it knows
// none.
class StrayConnection {
public:
    // oldReplies: the client's first reply to each command word.
    StrayConnection(Clock& clock, MemoryServerPort& server,
                    const std::map<QByteArray, QByteArray>& oldReplies);

private:
    void answer(const QByteArray& block);

    MemoryClientPort port_;
    const std::map<QByteArray, QByteArray>& oldReplies_;
};

} // namespace brovik::sim
