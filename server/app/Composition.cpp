/*
 * Builds the control and attaches the run recorder and the MQTT publisher to it through callbacks
 * registered on the control, its program and its fault latch. record() and publish() each remove
 * the hooks of the previous recorder or publisher before replacing it, so the control never calls
 * an object already destroyed. The recorder reads the machine through LookOf, and the publisher
 * reads it through mqttState(); both send their tips and log lines to the control's output. The
 * destructor removes all hooks before the members go.
 */
#include "server/app/Composition.h"

namespace brovik::server {

namespace {

// Forwards the program's runs to the recorder.
class RunsToRecord : public RunObserver {
public:
    explicit RunsToRecord(record::RunRecorder& recorder) : recorder_(recorder) {}
    void runStarted(int firstStep) override { recorder_.runStarted(firstStep); }
    void stepBegan(int step) override { recorder_.stepBegan(step); }
    void runEnded(record::RunEnd how) override { recorder_.runEnded(how); }

private:
    record::RunRecorder& recorder_;
};

// The setpoint and whether it was reached are filled in only while heating runs; otherwise they
// keep their defaults.
record::MachineLook LookOf(const ConsoleState& state) {
    record::MachineLook look;
    look.program = state.programmName;
    record::RunSample& s = look.sample;
    s.temperature = state.temperatur;
    if (state.panel(Panel::HeizenLaeuft)) {
        s.setpoint = state.sollTemperatur;
        s.setpointReached = state.panel(Panel::HeizenSolltErr);
    }
    s.inflowL = state.zulauf;
    s.fillL = state.fuellstand;
    s.heater = state.panel(Panel::Heizung);
    s.inflowValve = state.panel(Panel::Zulauf);
    s.circulation = state.panel(Panel::Umwaelzen);
    s.drain = state.panel(Panel::Ablauf);
    look.detergent = state.panel(Panel::Reiniger);
    look.regeneration = state.panel(Panel::Regenerieren);
    return look;
}

} // namespace

Composition::Composition(Clock& clock, ServerPort& mcuPort, ServerPort& relPort,
                         OperatorView& view, ClientLauncher& launcher, ProcessEnd& processEnd,
                         ServerConfig config)
    : clock_(clock), server_(clock, mcuPort, relPort, view, launcher, processEnd, config) {}

// Hooks must go before recorder_ and publisher_ are destroyed, because the control outlives them
// among the members and would otherwise call into freed objects.
Composition::~Composition() {
    unhookPublisher();
    unhookRecorder();
}

// The latch keeps a hook per owner; passing this recorder with an empty function removes only its
// fault hook and leaves the publisher's.
void Composition::unhookRecorder() {
    if (recorder_) {
        server_.programm().setObserver(nullptr);
        server_.latch().setOnFault(recorder_.get(), {});
        server_.setOnClick({});
    }
}

void Composition::unhookPublisher() {
    if (publisher_) {
        server_.latch().setOnFault(publisher_.get(), {});
        server_.latch().setOnReset(publisher_.get(), {});
    }
}

record::RecordSettings Composition::RecordSettingsFor(record::RecordSettings settings) {
    // The caller's settings are kept except for the rule, which always comes from the program.
    settings.rule = Programm::Hygieneregel();
    return settings;
}

record::ProgramFacts Composition::ProgramFacts() {
    return {Programm::TabellenVersion(), QString::fromUtf8(SoftwareVersion)};
}

record::RunRecorder& Composition::record(record::RecordStore* store,
                                         const record::RecordSettings& settings) {
    // Unhooked first: assigning recorder_ destroys the previous recorder, and its hooks must not
    // outlive it.
    unhookRecorder();
    recorder_ = std::make_unique<record::RunRecorder>(
        clock_,
        record::RunRecorder::Hooks{
            [this]() { return LookOf(server_.consoleState()); },
            [this](const QString& text) { server_.output().AddTipEntry(text); },
            [this](const QString& text) { server_.output().AddLogEntry(text); }},
        ProgramFacts(), store, RecordSettingsFor(settings));
    // The lambdas capture the raw pointer, which stays valid until the next record() or the
    // destructor, both of which unhook first.
    record::RunRecorder* recorder = recorder_.get();
    // Replacing runsToRecord_ drops the observer that pointed at the previous recorder; it was
    // already detached from the program above.
    runsToRecord_ = std::make_unique<RunsToRecord>(*recorder);
    server_.programm().setObserver(runsToRecord_.get());
    server_.latch().setOnFault(recorder,
                               [recorder](const QStringList& tips) { recorder->faultLatched(tips); });
    server_.setOnClick(
        [recorder](Control control) { recorder->operatorAction(ControlText(control)); });
    return *recorder_;
}

mqtt::MqttPublisher& Composition::publish(mqtt::MqttTransport& transport,
                                          record::RunOutbox* outbox,
                                          const mqtt::MqttSettings& settings) {
    // As in record(): the hooks of the previous publisher are removed before it is destroyed.
    unhookPublisher();
    publisher_ = std::make_unique<mqtt::MqttPublisher>(
        clock_, transport, outbox, settings,
        mqtt::MqttPublisher::Hooks{
            [this]() { return mqttState(); },
            [this](const QString& text) { server_.output().AddTipEntry(text); },
            [this](const QString& text) { server_.output().AddLogEntry(text); }});
    mqtt::MqttPublisher* publisher = publisher_.get();
    server_.latch().setOnFault(publisher,
                               [publisher](const QStringList& tips) { publisher->faultLatched(tips); });
    server_.latch().setOnReset(publisher, [publisher]() { publisher->faultReset(); });
    return *publisher;
}

void Composition::serverEnding() {
    // The recorder goes first so the cut-off run is handed to the store before the publisher
    // reports the machine as off.
    if (recorder_) {
        recorder_->serverEnding();
    }
    if (publisher_) {
        publisher_->serverEnding();
    }
}

mqtt::MqttStateInput Composition::mqttState() {
    const ConsoleState c = server_.consoleState();
    mqtt::MqttStateInput input;
    input.phase = c.phase;
    input.mcuLink = c.panel(Panel::MCU);
    input.relayLink = c.panel(Panel::REL);
    input.manual = c.manuellFreigegeben;
    input.programm = c.programmName;
    input.programmLaeuft = server_.programm().ProgrammRunning();
    // The step is 0 whenever no program runs, whatever step the program last held.
    input.schritt = input.programmLaeuft ? server_.programm().ProgrammSchritt() : 0;
    input.schritte = Programm::ProgrammSchritte;
    input.temperatur = c.temperatur;
    input.fuellstand = c.fuellstand;
    // Without heating running, sollTemperatur is left unset so no setpoint is published.
    if (c.panel(Panel::HeizenLaeuft)) {
        input.sollTemperatur = c.sollTemperatur;
    }
    input.outputs = {c.panel(Panel::Heizung),      c.panel(Panel::Zulauf),
                     c.panel(Panel::Umwaelzen),    c.panel(Panel::Ablauf),
                     c.panel(Panel::Reiniger),     c.panel(Panel::Regenerieren),
                     c.panel(Panel::Wasserweiche), c.panel(Panel::Alarm)};
    return input;
}

} // namespace brovik::server
