#pragma once

// The two clients as the simulation runs them: each one's frame and command
// table with its driver on the simulated machine, connected over a memory
// port, its window reduced to the console lines the program writes.

#include "client_frame/core/ClientFrame.h"
#include "plant/core/PlantMCU.h"
#include "plant/core/PlantRelayBoard.h"
#include "plant/core/PlantRelays.h"
#include "relay_client/core/RS232_Relaisboard.h"
#include "relay_client/core/RelayClient.h"
#include "sensor_client/core/SensorClient.h"
#include "shared/core/ConsoleMirror.h"
#include "shared/core/MemoryLink.h"
#include "shared/core/SplitMix.h"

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

// The sensor client with the MCU of the simulated machine.
class SimSensorClient {
public:
    SimSensorClient(Clock& clock, MemoryServerPort& server, plant::Plant& plant);
    bool ended() const { return end_.ended; }
    bool connected() const { return port_.isActive(); }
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
class SimRelayClient {
public:
    SimRelayClient(Clock& clock, MemoryServerPort& server, plant::Plant& plant,
                   plant::PlantRelays& contacts);
    bool ended() const { return end_.ended; }
    bool connected() const { return port_.isActive(); }
    void tapWire(std::function<void(const QByteArray&)> tap) { port_.onSent = std::move(tap); }
    // Connected and started, with relay cards that are there.
    bool serving() const {
        return port_.isActive() && frame_.startupStep() >= 1 &&
               !plant_.hasFault(plant::PlantFault::RelayCardsUnplugged);
    }

private:
    plant::Plant& plant_;
    LossyClientPort port_; // loses nothing: tapped
    ClientConsole console_{"brovik.quint", client::relay::RoutineStatuses};
    plant::PlantRelayBoard driver_;
    client::relay::RelayClient client_;
    ClientEnd end_;
    client::ClientFrame frame_;
};

} // namespace brovik::sim
