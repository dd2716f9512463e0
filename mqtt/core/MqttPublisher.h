#pragma once

// What the server publishes over MQTT and when (docs/mqtt.md), apart from
// the protocol library: the state on change at most once a second and on
// connecting, availability and the Home Assistant discovery configs on
// connecting (and when Home Assistant says it is back), each latched fault
// and each reset, and the record's finished runs that the broker has not yet
// acknowledged, oldest first. A run counts as sent only once the broker has
// acknowledged it; the record then marks it. Connection trouble is told to
// the operator once per kind, never again and again; the control never
// waits for any of it.

#include "mqtt/core/MqttPayloads.h"
#include "record/core/RecordStore.h"
#include "shared/core/Clock.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace brovik::mqtt {

// The settings of the [MQTT] group, as checked (docs/mqtt.md).
struct MqttSettings {
    QString host;
    int port = 1883;
    QString machineId;
    QString caFile;
    QString certFile;
    QString keyFile;
    QString user;
    QString password; // from password_file; never logged
    int keepaliveS = 30;
    // A fleet confirms each run (brovik/<id>/ack): a run counts as delivered
    // once the fleet holds it, not once the broker has it.
    bool fleet = false;
    // How long the fleet may take to confirm a run before it goes again (s).
    int resendS = 60;

    // "host:port", for the operator.
    QString where() const { return QStringLiteral("%1:%2").arg(host).arg(port); }
};

struct MqttMessage {
    QString topic;
    QByteArray payload;
    int qos = 0;
    bool retain = false;
};

// The connection to the broker, as the publisher uses it.
class MqttTransport {
public:
    virtual ~MqttTransport() = default;
    // Hands a message to the connection the publisher was last told is up;
    // its token comes back through acknowledged() once the broker has it
    // (QoS 1). A message of a connection that is gone is dropped. 0: not
    // taken (no connection, or too much waits): the publisher tries again.
    virtual quint64 send(const MqttMessage& message) = 0;
    virtual void subscribe(const QString& topic) = 0;
};

// Why the broker could not be reached or kept.
struct MqttProblem {
    enum class Kind {
        Unreachable,  // no connection (refused, no route, name unknown)
        Login,        // the broker refused the login
        Certificate,  // the broker's certificate was not accepted (or TLS failed)
        Refused,      // the broker refused the connection for another reason
        Lost,         // a connection that was up broke
        Insecure,     // TLS could not be set up, or a password would go in clear
    };
    Kind kind = Kind::Unreachable;
    QString detail;
};

class MqttPublisher {
public:
    static constexpr int StateInterval = 1000; // ms: the state at most this often
    // Runs handed to the connection before their acknowledgements come.
    static constexpr int RunWindow = 8;
    // Fault events kept while the broker is away (the oldest go first).
    static constexpr std::size_t MaxWaitingFaults = 100;
    // With a fleet: a run the broker has and the fleet has not confirmed is
    // sent again after MqttSettings::resendS, at most RunWindow at a time.
    // The discovery configs at most this often (ms), and on a change of
    // Home Assistant's status only.
    static constexpr qint64 DiscoveryInterval = 60 * 1000;

    struct Hooks {
        std::function<MqttStateInput()> state;
        std::function<void(const QString&)> tip; // to the operator
        std::function<void(const QString&)> log;
    };

    // outbox may be null: no runs are published.
    MqttPublisher(Clock& clock, MqttTransport& transport, record::RunOutbox* outbox,
                  const MqttSettings& settings, Hooks hooks);
    ~MqttPublisher();
    MqttPublisher(const MqttPublisher&) = delete;
    MqttPublisher& operator=(const MqttPublisher&) = delete;

    // From the connection.
    void connected();
    void connectFailed(const MqttProblem& problem);
    void disconnected(const MqttProblem& problem);
    void acknowledged(quint64 token);
    void received(const QString& topic, const QByteArray& payload);
    // The broker refused a subscription: what comes on it never arrives.
    // Told once for each topic.
    void subscriptionRefused(const QString& topic);

    // From the control.
    void faultLatched(const QStringList& tips);
    void faultReset();
    // The server ends: the state says "off", availability "offline".
    void serverEnding();

    // What StateTimer runs: the state when it changed.
    void tick();

    bool isConnected() const { return connected_; }
    // The runs handed over and not yet acknowledged.
    std::size_t runsInFlight() const { return runsInFlight_.size(); }
    // With a fleet: the runs the broker has that the fleet has not confirmed.
    std::size_t runsAwaitingFleet() const { return awaitingFleet_.size(); }

    Timer StateTimer; // every StateInterval, from construction on

private:
    void publishState(bool always);
    void publishDiscovery();
    void sendFault(std::size_t index);
    void requestRuns();
    void runsListed(quint64 request, std::vector<record::OutgoingRun> runs);
    void fleetConfirmed(const QByteArray& payload);
    void tell(const MqttProblem& problem);
    record::Delivery delivery() const { return settings_.fleet ? record::Delivery::Fleet : record::Delivery::Broker; }

    struct WaitingFault {
        MqttMessage message;
        quint64 token = 0; // 0: not handed to the current connection
    };

    Clock& clock_;
    MqttTransport& transport_;
    record::RunOutbox* outbox_;
    MqttSettings settings_;
    MqttTopics topics_;
    Hooks hooks_;
    bool connected_ = false;
    bool ending_ = false;
    std::optional<QJsonObject> lastState_; // as last published on this connection
    qint64 lastStateAt_ = 0;
    std::deque<WaitingFault> faults_;
    QStringList faultTips_; // of the faults latched since the last reset
    struct InFlight {
        qint64 id = 0;
        QString seal;
    };
    std::map<quint64, InFlight> runsInFlight_; // token -> run
    struct Awaiting {
        QString seal;
        qint64 sinceMs = 0; // when the broker acknowledged it
    };
    std::map<qint64, Awaiting> awaitingFleet_; // run id -> what the fleet is to confirm
    bool retryRuns_ = false;                    // a run was not taken: list again on the tick
    std::optional<QByteArray> homeAssistantStatus_; // as last received
    std::optional<qint64> discoveryAt_;             // when the configs last went
    bool discoveryDue_ = false;                      // a change came within the interval
    // Runs acknowledged, with the number of the first request that will
    // find them marked: a list asked for before the mark is not trusted
    // for them.
    std::map<qint64, quint64> acknowledgedRuns_;
    quint64 requests_ = 0;       // requests made
    bool listing_ = false;       // a request is out
    bool listAgain_ = false;     // ask again once it is answered
    bool moreWaiting_ = false;   // the last list filled the window
    std::optional<MqttProblem::Kind> told_; // the trouble the operator was told of
    bool everConnected_ = false;
    QSet<QString> refusedTold_; // subscriptions refused, told to the operator
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace brovik::mqtt
