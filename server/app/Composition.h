#pragma once

// The control program put together: the control, its run record and its
// publisher over MQTT, each told what it needs of the others through its
// own small hooks. The real program and the simulation build it alike; they
// differ only in what they hand in: the clock, the ports, the window, how
// clients are started, the record's store and MQTT's connection.

#include "mqtt/core/MqttPublisher.h"
#include "record/core/RunRecorder.h"
#include "server/core/ServerMain.h"

#include <memory>

namespace brovik::server {

class Composition {
public:
    Composition(Clock& clock, ServerPort& mcuPort, ServerPort& relPort, OperatorView& view,
                ClientLauncher& launcher, ProcessEnd& processEnd, ServerConfig config = {});
    ~Composition();
    Composition(const Composition&) = delete;
    Composition& operator=(const Composition&) = delete;

    ServerMain& server() { return server_; }
    const ServerMain& server() const { return server_; }

    // The record's settings with the rule of this program's hygiene steps.
    static record::RecordSettings RecordSettingsFor(record::RecordSettings settings);
    // What the record keeps of the program with each run.
    static record::ProgramFacts ProgramFacts();

    // Records the runs into store (null: the live run only), from now on.
    // The store outlives the composition.
    record::RunRecorder& record(record::RecordStore* store,
                                const record::RecordSettings& settings);
    record::RunRecorder* recorder() { return recorder_.get(); }
    const record::RunRecorder* recorder() const { return recorder_.get(); }

    // Publishes the machine over transport, with the runs of outbox (null:
    // none), from now on. Both outlive the composition.
    mqtt::MqttPublisher& publish(mqtt::MqttTransport& transport, record::RunOutbox* outbox,
                                 const mqtt::MqttSettings& settings);

    // The server ends: the live run is cut off and handed to the store, and
    // MQTT says the machine is off.
    void serverEnding();

    // The state MQTT publishes, from the control's state value.
    mqtt::MqttStateInput mqttState();

private:
    void unhookRecorder();
    void unhookPublisher();

    Clock& clock_;
    ServerMain server_;
    std::unique_ptr<record::RunRecorder> recorder_;
    std::unique_ptr<RunObserver> runsToRecord_; // the program's runs, to the recorder
    std::unique_ptr<mqtt::MqttPublisher> publisher_;
};

} // namespace brovik::server
