// What the server publishes and when, under the virtual clock: the state at
// most once a second and only on change, discovery and availability on
// connecting, faults kept until the broker has them, and the record's runs
// oldest first, each marked sent only when the broker acknowledged it.

#include "mqtt/core/MqttPublisher.h"
#include "shared/core/VirtualClock.h"
#include "tests/support/QtPrinters.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>
#include <map>
#include <set>

using namespace brovik;
using namespace brovik::mqtt;
using namespace brovik::record;

namespace {

// The connection as the publisher sees it: what it was handed, in order.
class RecordingTransport : public MqttTransport {
public:
    quint64 send(const MqttMessage& message) override {
        if (refuse) {
            return 0;
        }
        sent.push_back({++last, message});
        return last;
    }
    void subscribe(const QString& topic) override { subscribed.append(topic); }

    std::vector<MqttMessage> on(const QString& topic) const {
        std::vector<MqttMessage> found;
        for (const auto& [token, m] : sent) {
            if (m.topic == topic) {
                found.push_back(m);
            }
        }
        return found;
    }
    // The tokens of what went to topic.
    std::vector<quint64> tokens(const QString& topic) const {
        std::vector<quint64> found;
        for (const auto& [token, m] : sent) {
            if (m.topic == topic) {
                found.push_back(token);
            }
        }
        return found;
    }

    quint64 last = 0;
    bool refuse = false; // the connection takes nothing (its queue is full)
    std::vector<std::pair<quint64, MqttMessage>> sent;
    QStringList subscribed;
};

// The record's outbox in memory; replies come through the clock, as the
// store's thread posts them.
class MemoryOutbox : public RunOutbox {
public:
    explicit MemoryOutbox(VirtualClock& clock) : clock_(clock) {}

    void unsentRuns(int limit, Delivery delivery,
                    std::function<void(std::vector<OutgoingRun>)> reply) override {
        ++requests;
        std::vector<OutgoingRun> list;
        for (const auto& [id, run] : runs) {
            const bool delivered =
                delivery == Delivery::Fleet ? confirmed.contains(id) : sent.contains(id);
            if (!delivered && int(list.size()) < limit) {
                list.push_back({run, std::nullopt});
            }
        }
        clock_.post([reply, list]() { reply(list); });
    }
    void markSent(qint64 id) override {
        sent.insert(id);
        marks.push_back(id);
    }
    void confirm(qint64 id, const QString& seal) override {
        if (runs.contains(id) && runs[id].hash == seal) {
            confirmed.insert(id);
        }
        confirms.push_back(id);
    }
    void setOnRunStored(std::function<void()> onRunStored) override {
        onRunStored_ = std::move(onRunStored);
    }

    // A run ends and is written.
    void store(qint64 id) {
        RunSummary run;
        run.id = id;
        run.program = QStringLiteral("Normal 65°C");
        run.end = RunEnd::Finished;
        run.hash = QStringLiteral("seal-%1").arg(id);
        runs[id] = run;
        if (onRunStored_) {
            clock_.post([this]() { onRunStored_(); });
        }
    }

    std::map<qint64, RunSummary> runs;
    std::set<qint64> sent;
    std::set<qint64> confirmed;
    std::vector<qint64> marks;
    std::vector<qint64> confirms;
    int requests = 0;

private:
    VirtualClock& clock_;
    std::function<void()> onRunStored_;
};

MqttStateInput Ready() {
    MqttStateInput input;
    input.phase = ServerPhase::Ready;
    input.mcuLink = true;
    input.relayLink = true;
    input.programm = QStringLiteral("Normal 65°C");
    input.temperatur = 57.44;
    input.schritte = 46;
    return input;
}

class Publisher : public ::testing::Test {
protected:
    Publisher() {
        settings.host = QStringLiteral("127.0.0.1");
        settings.machineId = QStringLiteral("spuele-1");
    }

    MqttPublisher& make(RunOutbox* box) {
        publisher = std::make_unique<MqttPublisher>(
            clock, transport, box, settings,
            MqttPublisher::Hooks{[this]() { return state; },
                                 [this](const QString& t) { tips.append(t); },
                                 [this](const QString& t) { log.append(t); }});
        return *publisher;
    }

    QJsonObject json(const MqttMessage& m) { return QJsonDocument::fromJson(m.payload).object(); }

    VirtualClock clock;
    RecordingTransport transport;
    MemoryOutbox outbox{clock};
    MqttSettings settings;
    MqttStateInput state = Ready();
    QStringList tips;
    QStringList log;
    std::unique_ptr<MqttPublisher> publisher;
    const MqttTopics topics{QStringLiteral("spuele-1")};
};

TEST_F(Publisher, OnConnectingAvailabilityDiscoveryAndStateAllRetained) {
    MqttPublisher& p = make(&outbox);
    clock.advance(5000);
    EXPECT_TRUE(transport.sent.empty()); // nothing while no broker is there
    p.connected();
    ASSERT_GE(transport.sent.size(), 6u);
    const MqttMessage& first = transport.sent.front().second;
    EXPECT_EQ(first.topic, topics.availability);
    EXPECT_EQ(first.payload, "online");
    EXPECT_TRUE(first.retain);
    EXPECT_EQ(first.qos, 1);
    EXPECT_EQ(transport.subscribed, QStringList{"homeassistant/status"});
    int discovery = 0;
    for (const auto& [token, m] : transport.sent) {
        if (m.topic.startsWith("homeassistant/")) {
            ++discovery;
            EXPECT_TRUE(m.retain && m.qos == 1) << m.topic.toStdString();
        }
    }
    EXPECT_EQ(discovery, 4);
    const auto states = transport.on(topics.state);
    ASSERT_EQ(states.size(), 1u);
    EXPECT_TRUE(states[0].retain);
    EXPECT_EQ(states[0].qos, 0);
    EXPECT_EQ(json(states[0])["operation_mode"].toString(), "ready");
    EXPECT_EQ(json(states[0])["time"].toString(), "2026-01-05T06:00:05.000Z");
    EXPECT_EQ(log, QStringList{"MQTT: verbunden mit 127.0.0.1:1883 als spuele-1"});

    // Home Assistant back: its configs again, nothing else.
    clock.advance(MqttPublisher::DiscoveryInterval);
    const std::size_t before = transport.sent.size();
    p.received("homeassistant/status", "offline");
    EXPECT_EQ(transport.sent.size(), before);
    p.received("homeassistant/status", "online");
    EXPECT_EQ(transport.sent.size(), before + 4);
}

TEST_F(Publisher, DiscoveryGoesOncePerStatusChangeAndAtMostOnceAMinute) {
    MqttPublisher& p = make(nullptr);
    p.connected();
    const auto configs = [&]() {
        int n = 0;
        for (const auto& [token, m] : transport.sent) {
            n += m.topic.startsWith("homeassistant/") ? 1 : 0;
        }
        return n / 4;
    };
    ASSERT_EQ(configs(), 1);
    clock.advance(MqttPublisher::DiscoveryInterval);
    // The same status again and again: once.
    for (int i = 0; i < 150000; ++i) {
        p.received("homeassistant/status", "online");
    }
    EXPECT_EQ(configs(), 2);
    // Coming and going for ten seconds: nothing more within the minute, then
    // once for all of it.
    for (int i = 0; i < 100; ++i) {
        p.received("homeassistant/status", i % 2 ? "online" : "offline");
        clock.advance(100);
    }
    EXPECT_EQ(configs(), 2);
    clock.advance(MqttPublisher::DiscoveryInterval);
    EXPECT_EQ(configs(), 3);
    clock.advance(10 * MqttPublisher::DiscoveryInterval);
    EXPECT_EQ(configs(), 3);
}

TEST_F(Publisher, WhatTheConnectionDoesNotTakeGoesAgainWithoutAReconnect) {
    outbox.store(1);
    MqttPublisher& p = make(&outbox);
    p.connected();
    transport.refuse = true;
    p.faultLatched({"Temperatur zu hoch"});
    clock.runDue();
    EXPECT_TRUE(transport.on(topics.run).empty());
    EXPECT_EQ(p.runsInFlight(), 0u); // nothing waits for an acknowledgement that cannot come
    transport.refuse = false;
    clock.advance(MqttPublisher::StateInterval);
    clock.runDue();
    ASSERT_EQ(transport.on(topics.run).size(), 1u);
    ASSERT_EQ(transport.on(topics.fault).size(), 1u);
    p.acknowledged(transport.tokens(topics.run)[0]);
    EXPECT_EQ(outbox.marks, std::vector<qint64>{1});
}

QByteArray Ack(const QString& record, const std::vector<std::pair<qint64, QString>>& runs) {
    QJsonArray list;
    for (const auto& [id, seal] : runs) {
        list.append(QJsonObject{{"run_id", id}, {"seal", seal}});
    }
    return QJsonDocument(QJsonObject{{"record_id", record}, {"runs", list}})
        .toJson(QJsonDocument::Compact);
}

TEST_F(Publisher, WithAFleetARunIsDeliveredOnlyWhenTheFleetConfirmsItsIdAndSeal) {
    settings.fleet = true;
    for (qint64 id = 1; id <= 3; ++id) {
        outbox.store(id);
    }
    MqttPublisher& p = make(&outbox);
    p.connected();
    EXPECT_TRUE(transport.subscribed.contains(topics.ack));
    clock.runDue();
    ASSERT_EQ(transport.on(topics.run).size(), 3u);
    for (const quint64 token : transport.tokens(topics.run)) {
        p.acknowledged(token);
    }
    // The broker has them; the fleet not yet.
    EXPECT_EQ(outbox.marks, (std::vector<qint64>{1, 2, 3}));
    EXPECT_TRUE(outbox.confirmed.empty());
    EXPECT_EQ(p.runsAwaitingFleet(), 3u);
    // Another seal, a run never sent, garbage: nothing confirmed, nothing
    // asked of the record.
    p.received(topics.ack, Ack("r", {{1, "seal-other"}, {99, "seal-99"}}));
    p.received(topics.ack, R"({"record_id":)");
    p.received(topics.ack, Ack("r", {{2, "seal-2"}}).replace("2,", "2.5,"));
    EXPECT_TRUE(outbox.confirms.empty());
    // Its own seal: confirmed.
    p.received(topics.ack, Ack("r", {{1, "seal-1"}, {2, "seal-2"}}));
    EXPECT_EQ(outbox.confirmed, (std::set<qint64>{1, 2}));
    EXPECT_EQ(p.runsAwaitingFleet(), 1u);
    // Run 3 unconfirmed: sent again after a while, not before.
    clock.advance(settings.resendS * 1000 - 2000);
    clock.runDue();
    EXPECT_EQ(transport.on(topics.run).size(), 3u);
    clock.advance(2000);
    clock.runDue();
    ASSERT_EQ(transport.on(topics.run).size(), 4u);
    EXPECT_EQ(json(transport.on(topics.run).back())["run_id"].toInteger(), 3);
    // Confirmed while still in flight (the fleet's answer before the
    // broker's): done, and the late acknowledgement changes nothing.
    p.received(topics.ack, Ack("r", {{3, "seal-3"}}));
    EXPECT_EQ(outbox.confirmed, (std::set<qint64>{1, 2, 3}));
    p.acknowledged(transport.tokens(topics.run).back());
    EXPECT_EQ(p.runsAwaitingFleet(), 0u);
    clock.advance(10 * settings.resendS * 1000);
    clock.runDue();
    EXPECT_EQ(transport.on(topics.run).size(), 4u);
}

TEST_F(Publisher, StateGoesOnChangeOnlyAndAtMostOnceASecond) {
    MqttPublisher& p = make(nullptr);
    p.connected();
    ASSERT_EQ(transport.on(topics.state).size(), 1u);
    // No change for a minute: nothing, though the time moves on.
    clock.advance(60000);
    EXPECT_EQ(transport.on(topics.state).size(), 1u);
    // Changing every 100 ms for 10 s: one message a second at most, the
    // last value within a second.
    for (int i = 1; i <= 100; ++i) {
        state.temperatur = 57.0 + i * 0.1;
        clock.advance(100);
    }
    const auto states = transport.on(topics.state);
    EXPECT_LE(states.size(), 1u + 10u);
    EXPECT_GE(states.size(), 1u + 9u);
    clock.advance(1000);
    ASSERT_FALSE(transport.on(topics.state).empty());
    EXPECT_DOUBLE_EQ(json(transport.on(topics.state).back())["temperature_c"].toDouble(), 67.0);
    // A change below the hundredth is none.
    const std::size_t count = transport.on(topics.state).size();
    state.temperatur = 67.001;
    clock.advance(5000);
    EXPECT_EQ(transport.on(topics.state).size(), count);
}

TEST_F(Publisher, FaultsAndResetsGoOnceAndWaitForTheBrokerUntilAcknowledged) {
    MqttPublisher& p = make(nullptr);
    p.faultLatched({"Füllmenge in Zeitrahmen zu klein, Wasserhahn offen?"});
    EXPECT_TRUE(transport.on(topics.fault).empty());
    p.connected();
    auto faults = transport.on(topics.fault);
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_EQ(faults[0].qos, 1);
    EXPECT_FALSE(faults[0].retain);
    EXPECT_EQ(json(faults[0])["event"].toString(), "latched");
    EXPECT_EQ(json(faults[0])["tips"].toArray().at(0).toString(),
              "Füllmenge in Zeitrahmen zu klein, Wasserhahn offen?");
    // The state carries the tips while latched.
    state.phase = ServerPhase::Fault;
    clock.advance(1000);
    ASSERT_FALSE(transport.on(topics.state).empty());
    EXPECT_EQ(json(transport.on(topics.state).back())["fault"].toObject()["tips"].toArray().size(), 1);

    // Not acknowledged before the connection broke: sent again on the next.
    p.disconnected({MqttProblem::Kind::Lost, {}});
    p.faultReset();
    p.connected();
    faults = transport.on(topics.fault);
    ASSERT_EQ(faults.size(), 3u);
    EXPECT_EQ(faults[1].payload, faults[0].payload);
    EXPECT_EQ(json(faults[2])["event"].toString(), "reset");
    EXPECT_TRUE(json(faults[2])["tips"].toArray().isEmpty());
    // Acknowledged: never again.
    for (const quint64 token : transport.tokens(topics.fault)) {
        p.acknowledged(token);
    }
    p.disconnected({MqttProblem::Kind::Lost, {}});
    p.connected();
    EXPECT_EQ(transport.on(topics.fault).size(), 3u);
}

TEST_F(Publisher, RunsGoOldestFirstAndAreMarkedOnlyWhenAcknowledged) {
    for (qint64 id = 1; id <= 20; ++id) {
        outbox.store(id);
    }
    MqttPublisher& p = make(&outbox);
    clock.runDue();
    EXPECT_TRUE(transport.on(topics.run).empty()); // no broker: not even asked
    p.connected();
    clock.runDue();
    auto runs = transport.on(topics.run);
    ASSERT_EQ(runs.size(), std::size_t(MqttPublisher::RunWindow));
    for (std::size_t i = 0; i < runs.size(); ++i) {
        EXPECT_EQ(json(runs[i])["run_id"].toInteger(), qint64(i + 1));
        EXPECT_EQ(runs[i].qos, 1);
        EXPECT_FALSE(runs[i].retain);
    }
    EXPECT_TRUE(outbox.marks.empty());

    // The first three acknowledged, then the connection breaks: the rest
    // go again on the next one, and the acknowledged never.
    const std::vector<quint64> tokens = transport.tokens(topics.run);
    for (int i = 0; i < 3; ++i) {
        p.acknowledged(tokens[i]);
    }
    EXPECT_EQ(outbox.marks, (std::vector<qint64>{1, 2, 3}));
    p.disconnected({MqttProblem::Kind::Lost, {}});
    EXPECT_EQ(p.runsInFlight(), 0u);
    outbox.store(21); // ends while the broker is away
    clock.runDue();
    p.connected();
    clock.runDue();
    // Acknowledge whatever is handed over until nothing is left.
    std::size_t acked = tokens.size();
    for (int round = 0; round < 10 && p.runsInFlight() > 0; ++round) {
        const std::vector<quint64> all = transport.tokens(topics.run);
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (i >= acked) {
                p.acknowledged(all[i]);
            }
        }
        acked = all.size();
        clock.runDue();
    }
    EXPECT_EQ(p.runsInFlight(), 0u);
    std::vector<qint64> expected;
    for (qint64 id = 1; id <= 21; ++id) {
        expected.push_back(id);
    }
    EXPECT_EQ(outbox.marks, expected);
    // Sent after the break, in order: 4 to 21, each once.
    runs = transport.on(topics.run);
    std::vector<qint64> after;
    for (std::size_t i = MqttPublisher::RunWindow; i < runs.size(); ++i) {
        after.push_back(json(runs[i])["run_id"].toInteger());
    }
    EXPECT_EQ(after, std::vector<qint64>(expected.begin() + 3, expected.end()));
}

TEST_F(Publisher, ARunStoredWhileConnectedGoesOut) {
    MqttPublisher& p = make(&outbox);
    p.connected();
    clock.runDue();
    EXPECT_TRUE(transport.on(topics.run).empty());
    outbox.store(7);
    clock.runDue();
    ASSERT_EQ(transport.on(topics.run).size(), 1u);
    EXPECT_EQ(json(transport.on(topics.run)[0])["seal"].toString(), "seal-7");
    // Acknowledged while another list is out: not sent twice.
    outbox.store(8);
    p.acknowledged(transport.tokens(topics.run)[0]);
    clock.runDue();
    const auto runs = transport.on(topics.run);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(json(runs[1])["run_id"].toInteger(), 8);
}

struct TroubleCase {
    const char* name;
    std::vector<MqttProblem::Kind> events; // in order; Lost means a break after a connection
    int tips;
};

class Trouble : public Publisher, public ::testing::WithParamInterface<TroubleCase> {};

TEST_P(Trouble, IsToldOncePerKindUntilAConnectionIsUp) {
    MqttPublisher& p = make(nullptr);
    for (const MqttProblem::Kind kind : GetParam().events) {
        if (kind == MqttProblem::Kind::Lost) {
            p.connected();
            p.disconnected({kind, QStringLiteral("Verbindung verloren")});
        } else {
            p.connectFailed({kind, QStringLiteral("x")});
        }
    }
    EXPECT_EQ(tips.size(), GetParam().tips) << tips.join("\n").toStdString();
}

using K = MqttProblem::Kind;
INSTANTIATE_TEST_SUITE_P(
    Publisher, Trouble,
    ::testing::Values(
        TroubleCase{"LoginRefusedAgainAndAgain", std::vector<K>(50, K::Login), 1},
        TroubleCase{"CertificateAgainAndAgain", std::vector<K>(50, K::Certificate), 1},
        TroubleCase{"BrokerGoneThenUnreachable", {K::Lost, K::Unreachable, K::Unreachable}, 1},
        TroubleCase{"UnreachableThenLoginRefused", {K::Unreachable, K::Login, K::Login}, 2},
        TroubleCase{"TwoBreaksWithAConnectionBetween", {K::Lost, K::Lost}, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// A subscription the broker refuses is refused again on every connection:
// told once for each topic, with what it means for the fleet's topic.
TEST_F(Publisher, ARefusedSubscriptionIsToldOncePerTopic) {
    settings.fleet = true;
    MqttPublisher& p = make(nullptr);
    for (int connection = 0; connection < 3; ++connection) {
        p.connected();
        p.subscriptionRefused(topics.ack);
        p.subscriptionRefused(QStringLiteral("homeassistant/status"));
        p.disconnected({MqttProblem::Kind::Lost, QStringLiteral("x")});
    }
    const QStringList refusals = tips.filter(QStringLiteral("verweigert das Abonnement"));
    ASSERT_EQ(refusals.size(), 2) << tips.join("\n").toStdString();
    EXPECT_TRUE(refusals[0].contains(topics.ack + ", Läufe gelten nicht als von der Flotte"))
        << refusals[0].toStdString();
    EXPECT_FALSE(refusals[1].contains("Flotte")) << refusals[1].toStdString();
}

TEST_F(Publisher, TheServersEndSaysOffAndOffline) {
    MqttPublisher& p = make(nullptr);
    p.connected();
    p.serverEnding();
    ASSERT_FALSE(transport.sent.empty());
    ASSERT_FALSE(transport.on(topics.state).empty());
    const MqttMessage& last = transport.sent.back().second;
    EXPECT_EQ(last.topic, topics.availability);
    EXPECT_EQ(last.payload, "offline");
    EXPECT_TRUE(last.retain);
    EXPECT_EQ(json(transport.on(topics.state).back())["operation_mode"].toString(), "off");
}

} // namespace
