// The fleet against real servers: machines publish to a throwaway mosquitto
// and the fleet's subscriber, logic and record (SQLite, then PostgreSQL)
// keep what they send; two brokers bridged site to centre; the program
// itself, its record and its CSV.

#include "fleet/adapters/FleetDatabase.h"
#include "fleet/adapters/FleetFeed.h"
#include "fleet/adapters/MqttSubscriber.h"
#include "fleet/core/Fleet.h"
#include "shared/adapters/QtClock.h"
#include "tests/fleet/FleetMessages.h"
#include "tests/fleet/FleetServers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <gtest/gtest.h>
#include <unistd.h>

namespace brovik::fleet {
namespace {

// The wall time the feed receives at: the system's.
const brovik::Clock& WallClock() {
    // A function-local static, built on the first call and shared by every feed in this file. Each
    // FleetFeed therefore reads the same system clock, and the reference it holds stays valid
    // until the program ends.
    static const brovik::QtClock clock;
    return clock;
}

using test::Broker;
using test::FaultJson;
using test::Publisher;
using test::RunJson;
using test::StateJson;
using test::Topic;
using test::WaitFor;

// The fleet as the program wires it, on a broker.
struct FleetAtBroker {
    // Members are built in declaration order, not in initializer order. log comes before fleet,
    // whose log callback appends to it; fleet and subscriber come before feed, which is handed
    // both. Moving a field would give the callback or the feed an object not yet built.
    FleetAtBroker(int port, FleetDatabase& db, const QString& clientId = QStringLiteral("fleet-test"))
        : db(db), fleet(db, [this](const QString& line) { log << line; }),
          subscriber(Settings(port, clientId)), feed(subscriber, fleet, db, WallClock()) {
        // Connected before start() so that a connection made during start is not missed. The flag
        // follows the latest change, and the tests poll it with WaitFor.
        QObject::connect(&subscriber, &MqttSubscriber::connectionChanged,
                         [this](bool up, const QString&) { connected = up; });
        // The error text is dropped; callers look only at started.
        QString error;
        started = subscriber.start(&error);
    }
    // Only the port and the client id are set; every other field keeps the BrokerSettings default.
    // Tests pass distinct client ids so their subscribers get separate sessions at the broker.
    // They pass the same id when a later subscriber must pick up an earlier one's session.
    static BrokerSettings Settings(int port, const QString& clientId) {
        BrokerSettings settings;
        settings.port = port;
        settings.clientId = clientId;
        return settings;
    }
    // Looks the machine up by id on every call and returns null when indexOf gives a negative
    // index. The pointer points into the fleet's own storage, so the tests fetch it again inside
    // each WaitFor rather than keeping it.
    const MachineRecord* machine(const char* id) const {
        const int index = fleet.indexOf(QString::fromLatin1(id));
        return index < 0 ? nullptr : &fleet.machines()[index];
    }
    FleetDatabase& db;
    QStringList log;
    Fleet fleet;
    MqttSubscriber subscriber;
    FleetFeed feed;
    bool started = false;
    bool connected = false;
};

// Two machines through the broker into the record: states, runs (one sent
// twice), a fault, a malformed message, a clean end and a machine that dies.
void TwoMachines(FleetDatabase& db, int port) {
    // The message after << dereferences the optional, but it is only evaluated when the assertion
    // fails, which is exactly when failure() holds a value.
    ASSERT_FALSE(db.failure()) << db.failure()->toStdString();
    FleetAtBroker at(port, db);
    ASSERT_TRUE(at.started);
    // Every test waits for the connection before publishing, so no message goes out before the
    // fleet is subscribed.
    ASSERT_TRUE(WaitFor([&]() { return at.connected; }));

    // The last two arguments give the publisher a will. If its connection dies without a clean
    // end, the broker publishes "offline" on its availability topic, which two.kill() below relies
    // on.
    Publisher one(port, "spuele-1", Topic("spuele-1", "availability"), "offline");
    Publisher two(port, "spuele-2", Topic("spuele-2", "availability"), "offline");
    ASSERT_TRUE(one.ok() && two.ok());
    // The true flag publishes retained, so the broker keeps the latest availability and state for
    // any subscriber that comes later.
    ASSERT_TRUE(one.publish(Topic("spuele-1", "availability"), "online", true));
    ASSERT_TRUE(two.publish(Topic("spuele-2", "availability"), "online", true));
    ASSERT_TRUE(one.publish(Topic("spuele-1", "state"),
                            StateJson("spuele-1", "2026-01-05T06:10:00.000Z", "heating", 15, 52.31), true));
    ASSERT_TRUE(two.publish(Topic("spuele-2", "state"),
                            StateJson("spuele-2", "2026-01-05T06:10:00.000Z", "washing", 20, 64.9), true));
    // Run 17 is sent twice by spuele-1: it is stored once and counted once as a duplicate.
    // spuele-2 also sends a run 17, but under another machine, so it is new; with spuele-2's run
    // 18 that makes runsStored 3.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(one.publish(Topic("spuele-1", "run"), RunJson("spuele-1", 17, "2026-01-05T06:00:00.000Z")));
    }
    ASSERT_TRUE(two.publish(Topic("spuele-2", "run"), RunJson("spuele-2", 17, "2026-01-06T06:00:00.000Z")));
    // Run 18 comes after 17, so it becomes spuele-2's latest run, and its verdict "not-reached"
    // shows in the view checked below.
    ASSERT_TRUE(two.publish(Topic("spuele-2", "run"), RunJson("spuele-2", 18, "2026-01-07T06:00:00.000Z", "not-reached")));
    // A latched fault, expected to set spuele-2's faultSinceMs to a nonzero time.
    ASSERT_TRUE(two.publish(Topic("spuele-2", "fault"), FaultJson("spuele-2", "2026-01-07T07:00:00.000Z", true)));
    // Cut-off JSON on a valid topic gives the first rejection, logged with its topic and "kein
    // JSON".
    ASSERT_TRUE(two.publish(Topic("spuele-2", "run"), "{\"machine_id\":\"spuele-2\",\"run_id\":"));
    // A topic whose machine part has a dot where the others have a dash gives the second
    // rejection, logged with "Maschinenkennung" whatever the payload.
    ASSERT_TRUE(two.publish("brovik/spuele.2/run", "{}"));

    // The two rejects are the last messages two sends, so reaching two rejections shows that two's
    // earlier messages have come in. The collected log is printed if the wait times out.
    ASSERT_TRUE(WaitFor([&]() { return at.fleet.counts().rejected == 2; }))
        << at.log.join('\n').toStdString();
    EXPECT_EQ(at.fleet.counts().runsStored, 3);
    EXPECT_EQ(at.fleet.counts().runsDuplicate, 1);
    // db.runCount and db.faultCount read the record itself, so they confirm that the tallies above
    // reached storage.
    EXPECT_EQ(db.runCount(), 3);
    EXPECT_EQ(db.faultCount(), 1);
    // Exactly two log lines: the duplicate, the fault, the states and the availabilities add none.
    ASSERT_EQ(at.log.size(), 2);
    EXPECT_TRUE(at.log[0].contains("brovik/spuele-2/run") && at.log[0].contains("kein JSON"));
    EXPECT_TRUE(at.log[1].contains("Maschinenkennung"));
    ASSERT_TRUE(at.machine("spuele-1") && at.machine("spuele-2"));
    // The operation mode comes from spuele-1's retained state message.
    EXPECT_EQ(ViewOf(*at.machine("spuele-1")).operationMode, "heating");
    EXPECT_EQ(ViewOf(*at.machine("spuele-2")).runId, 18);
    EXPECT_EQ(ViewOf(*at.machine("spuele-2")).verdict, "not-reached");
    EXPECT_NE(at.machine("spuele-2")->faultSinceMs, 0);
    EXPECT_EQ(at.machine("spuele-1")->availability, "online");
    // Kept so the check below can show that going offline moves the availability time forward. It
    // may stay equal when both fall in the same millisecond.
    const qint64 onlineSince = at.machine("spuele-1")->availabilitySinceMs;

    // spuele-1 ends cleanly and says so; spuele-2 dies, and the broker
    // sends its last will.
    ASSERT_TRUE(one.publish(Topic("spuele-1", "availability"), "offline", true));
    // Kills the connection without a clean disconnect, so the broker publishes the will set at
    // construction.
    two.kill();
    ASSERT_TRUE(WaitFor([&]() {
        return at.machine("spuele-1")->availability == "offline" &&
               at.machine("spuele-2")->availability == "offline";
    }));
    // GE rather than GT because the wall clock may not have moved a millisecond between the two
    // changes.
    EXPECT_GE(at.machine("spuele-1")->availabilitySinceMs, onlineSince);

    // The export's range is by the run's start, both days included.
    const auto day = [](int d) { return QDateTime(QDate(2026, 1, d), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch(); };
    // day(d) is midnight UTC on January d of 2026 in milliseconds. The runs start at 06:00 on the
    // 5th, 6th and 7th. The 5th-to-7th range therefore holds the first two, since the 7th's run
    // starts after that midnight; the 7th-to-8th range holds the third.
    EXPECT_EQ(db.runsStartedBetween(day(5), day(7)).size(), 2u);
    EXPECT_EQ(db.runsStartedBetween(day(7), day(8)).size(), 1u);
    // A range wide enough for every run.
    const std::vector<QJsonObject> all = db.runsStartedBetween(day(1), day(31));
    ASSERT_EQ(all.size(), 3u);
    // The first run returned equals the payload as sent, so the record keeps the whole message.
    // Here the earliest start also comes first.
    EXPECT_EQ(all[0], QJsonDocument::fromJson(RunJson("spuele-1", 17, "2026-01-05T06:00:00.000Z")).object());
}

// The database lives in an inner scope so it is closed before a second FleetDatabase opens the
// same file, as a restarted program would.
TEST(FleetBrokerTest, TwoMachinesIntoSqlite) {
    Broker broker;
    ASSERT_TRUE(broker.started()) << broker.log().toStdString();
    QTemporaryDir dir;
    const QString path = dir.filePath("fleet.sqlite");
    {
        // The target's first part is the SQLite path; the second, left empty, is the PostgreSQL
        // connection. The PostgreSQL tests fill them the other way round.
        FleetDatabase db({path, {}});
        TwoMachines(db, broker.port());
    }
    // What the fleet kept stays when it starts again.
    FleetDatabase db({path, {}});
    // A new Fleet loads its machines from the record when constructed. Both machines come back,
    // the second still offline.
    Fleet fleet(db, [](const QString&) {});
    ASSERT_EQ(fleet.machines().size(), 2u);
    EXPECT_EQ(fleet.machines()[1].availability, "offline");
}

// The record behind a store that fails on demand, as a database that goes
// away fails: from then on it takes nothing and says why.
class FailingStore : public FleetStore {
public:
    // Wraps another store by reference, so the inner store must outlive the wrapper. While failing
    // is false, each call passes straight through. Once it is set, writes report failure and
    // runLink gives nothing, while batches and the reads records() and machines() still reach the
    // inner store.
    explicit FailingStore(FleetStore& inner) : inner_(inner) {}
    std::optional<QString> failure() const override {
        // While failing, this fixed message replaces the inner store's own answer; otherwise the
        // inner answer comes through unchanged.
        return failing ? std::optional<QString>("Verbindung zur Datenbank verloren")
                       : inner_.failure();
    }
    void beginBatch() override { inner_.beginBatch(); }
    void endBatch() override { inner_.endBatch(); }
    RunAdded addRun(const RunEntry& run) override {
        // Returns Failed without calling the inner store, so the run never reaches the database.
        return failing ? RunAdded::Failed : inner_.addRun(run);
    }
    std::optional<RunLink> runLink(const QString& machineId, const QString& recordId,
                                   qint64 runId) override {
        return failing ? std::nullopt : inner_.runLink(machineId, recordId, runId);
    }
    std::vector<std::pair<QString, QString>> records() override { return inner_.records(); }
    bool addFault(const QString& machineId, qint64 timeMs, bool latched,
                  const QByteArray& tips) override {
        // The && short-circuits, so the inner store is not called while failing.
        return !failing && inner_.addFault(machineId, timeMs, latched, tips);
    }
    void saveMachine(const MachineRecord& machine) override {
        if (!failing) {
            inner_.saveMachine(machine);
        }
    }
    std::vector<MachineRecord> machines() override { return inner_.machines(); }
    // Public so a test can switch failure on between messages; the tests here only ever set it to
    // true.
    bool failing = false;

private:
    FleetStore& inner_;
};

// A record that fails: the fleet stops taking messages (each one taken is
// acknowledged to the broker, and would be lost), says why, and the broker
// keeps what comes after for the fleet's session, until a fleet with a
// record that works takes it.
TEST(FleetBrokerTest, ARecordThatFailsStopsTheIntakeAndTheBrokerKeepsTheRest) {
    Broker broker;
    ASSERT_TRUE(broker.started()) << broker.log().toStdString();
    QTemporaryDir dir;
    FleetDatabase db({dir.filePath("fleet.sqlite"), {}});
    ASSERT_FALSE(db.failure());
    Publisher machine(broker.port(), "spuele-1");
    ASSERT_TRUE(machine.ok());
    {
        // The fleet and the feed see the failing wrapper, while the checks read db directly. A
        // write the wrapper refuses therefore never shows in db.runCount.
        FailingStore store(db);
        Fleet fleet(store, [](const QString&) {});
        // The client id "fleet-session" is used again by the fleet at the end of the test. The
        // broker holds messages for that session while no client is connected under it.
        MqttSubscriber subscriber(FleetAtBroker::Settings(broker.port(), "fleet-session"));
        FleetFeed feed(subscriber, fleet, store, WallClock());
        QStringList said;
        QObject::connect(&feed, &FleetFeed::storeFailed, [&](const QString& why) { said << why; });
        bool connected = false;
        QObject::connect(&subscriber, &MqttSubscriber::connectionChanged,
                         [&](bool up, const QString&) { connected = up; });
        QString error;
        // The subscriber must start before anything is published; the error text is printed if it
        // does not.
        ASSERT_TRUE(subscriber.start(&error)) << error.toStdString();
        ASSERT_TRUE(WaitFor([&]() { return connected; }));
        ASSERT_TRUE(machine.publish(Topic("spuele-1", "run"), RunJson("spuele-1", 1, "2026-01-05T06:00:00.000Z")));
        // While the store still works, the first run is written.
        ASSERT_TRUE(WaitFor([&]() { return db.runCount() == 1; }));

        // From here every write through the wrapper fails.
        store.failing = true;
        ASSERT_TRUE(machine.publish(Topic("spuele-1", "run"), RunJson("spuele-1", 2, "2026-01-05T08:00:00.000Z")));
        // The failure is signalled with the wrapper's message, and exactly once.
        ASSERT_TRUE(WaitFor([&]() { return !said.isEmpty(); }));
        EXPECT_EQ(said, QStringList{"Verbindung zur Datenbank verloren"});
        // The feed stops the intake by dropping its connection. From then on the broker, not the
        // fleet, holds new messages.
        ASSERT_TRUE(WaitFor([&]() { return !connected; }));
        // Sent while the fleet is away: the broker keeps them for its session.
        ASSERT_TRUE(machine.publish(Topic("spuele-1", "run"), RunJson("spuele-1", 3, "2026-01-05T10:00:00.000Z")));
        ASSERT_TRUE(machine.publish(Topic("spuele-1", "fault"), FaultJson("spuele-1", "2026-01-05T10:30:00.000Z", true)));
        // Handles whatever is still queued. With the store failed, it must neither signal the
        // failure a second time nor write anything.
        feed.drain();
        EXPECT_EQ(said.size(), 1); // said once
        // Only run 1 is in the record. Run 2 was refused, and run 3 and the fault never reached
        // this fleet.
        EXPECT_EQ(db.runCount(), 1);
    }
    // The fleet again, its record working: what the broker kept comes in.
    // Run 2, taken when the record failed, comes too when the broker had
    // not yet had its acknowledgement from the fleet (a race with the
    // disconnect); else its machine sends it again, as it was never
    // acknowledged to it.
    FleetAtBroker again(broker.port(), db, "fleet-session");
    ASSERT_TRUE(again.started);
    const auto day = [](int d) { return QDateTime(QDate(2026, 1, d), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch(); };
    // Collects the run ids of runs starting on January 5th, the day all three runs start.
    const auto held = [&]() {
        QList<int> ids;
        for (const QJsonObject& run : db.runsStartedBetween(day(5), day(6))) {
            ids << run["run_id"].toInt();
        }
        return ids;
    };
    // Run 3 and the fault were sent after the fleet disconnected, so their arrival shows the
    // broker kept them for the session.
    ASSERT_TRUE(WaitFor([&]() { return held().contains(3) && db.faultCount() == 1; }))
        << db.runCount() << " runs, " << db.faultCount() << " faults";
    // Run 1 is there exactly once and run 3 must be there; run 2 depends on the race described
    // above.
    EXPECT_TRUE(held() == (QList<int>{1, 3}) || held() == (QList<int>{1, 2, 3}));
}

// A machine listening for its acknowledgements.
struct AckListener {
    // The subscriber is built by a lambda called on the spot, so its settings exist before the
    // member does: its own client id and only this machine's ack topic. The references the lambda
    // captures are used only during that call.
    explicit AckListener(int port, const QString& machineId)
        : subscriber([&]() {
              BrokerSettings settings = FleetAtBroker::Settings(port, "ack-listener-" + machineId);
              // brovik/<machine>/ack, where the fleet's acknowledgements for that machine arrive.
              settings.topic = QStringLiteral("brovik/%1/ack").arg(machineId);
              return settings;
          }()) {
        QString error;
        // Whether the subscriber started is kept for the test to check; the error text is dropped.
        started = subscriber.start(&error);
    }
    // Returns once the subscription is in place: a probe the machine
    // publishes (retained, as the fleet's acknowledgements) has come back.
    bool ready(Publisher& machine, const QString& machineId) {
        // The probe and the fleet's acknowledgements share one topic. A probe arriving back
        // through look() shows the subscription is live, so no acknowledgement sent afterwards can
        // be missed. Returns false if the publish fails or the probe never comes.
        return machine.publish(AckTopic(machineId), "{\"probe\":true}", true) &&
               WaitFor([&]() { look(); return probed; });
    }
    // Every run acknowledged so far, by number, and the record ids named.
    void look() {
        // Takes up to 1000 waiting messages per call and folds them in; probes only set probed.
        // Every other message counts once in messages and adds its record_id. For each entry of
        // its runs array, it maps run_id to seal, a later seal replacing an earlier one. A repeat
        // acknowledgement of runs already seen therefore raises messages but not runs.size(),
        // which the duplicate check relies on.
        for (const MqttSubscriber::Message& message : subscriber.take(1000)) {
            // A payload that is not a JSON object gives an empty object here; it is then counted
            // as an acknowledgement with an empty record id and no runs.
            const QJsonObject json = QJsonDocument::fromJson(message.payload).object();
            if (json.contains("probe")) {
                probed = true;
                continue;
            }
            records.insert(json["record_id"].toString());
            ++messages;
            for (const QJsonValue& run : json["runs"].toArray()) {
                runs.insert(run.toObject()["run_id"].toInteger(), run.toObject()["seal"].toString());
            }
        }
    }
    MqttSubscriber subscriber;
    bool started = false;
    // Run number to seal, as the fleet acknowledged them.
    QMap<qint64, QString> runs;
    QSet<QString> records;
    // Acknowledgement messages seen so far, probes not counted.
    int messages = 0;
    bool probed = false;
};

// After a batch commits, its runs are acknowledged to their machine, retained;
// the fleet ignores its own acknowledgements; a run not committed is not
// acknowledged.
TEST(FleetBrokerTest, CommittedRunsAreAcknowledgedToTheirMachine) {
    Broker broker;
    ASSERT_TRUE(broker.started()) << broker.log().toStdString();
    QTemporaryDir dir;
    FleetDatabase db({dir.filePath("fleet.sqlite"), {}});
    // The wrapper starts out working. It is switched to failing only at the end, to show that a
    // run not committed is not acknowledged.
    FailingStore store(db);
    QStringList log;
    Fleet watched(store, [&](const QString& line) { log << line; });
    MqttSubscriber subscriber(FleetAtBroker::Settings(broker.port(), "fleet-acks"));
    FleetFeed feed(subscriber, watched, store, WallClock());
    bool connected = false;
    QObject::connect(&subscriber, &MqttSubscriber::connectionChanged,
                     [&](bool up, const QString&) { connected = up; });
    QString error;
    ASSERT_TRUE(subscriber.start(&error)) << error.toStdString();
    ASSERT_TRUE(WaitFor([&]() { return connected; }));
    // The listener subscribes before the machine's first run and ready() confirms it. The first
    // acknowledgements are therefore seen live, not only as a retained message.
    AckListener machineSide(broker.port(), "spuele-1");
    ASSERT_TRUE(machineSide.started);
    Publisher machine(broker.port(), "spuele-1");
    ASSERT_TRUE(machine.ok());
    ASSERT_TRUE(machineSide.ready(machine, "spuele-1"));

    // In the two runs below, s2's run names s1 as its predecessor, so they form a chain under
    // RecordA. The first run's predecessor is empty.
    const QString s1 = test::Seal("1"), s2 = test::Seal("2");
    ASSERT_TRUE(machine.publish(Topic("spuele-1", "run"), test::ChainRunJson("spuele-1", test::RecordA, 1, s1, "")));
    ASSERT_TRUE(machine.publish(Topic("spuele-1", "run"), test::ChainRunJson("spuele-1", test::RecordA, 2, s2, s1)));
    // Both runs come back acknowledged with their seals under the one record. The acknowledgement
    // follows the commit, so db already holds both.
    ASSERT_TRUE(WaitFor([&]() { machineSide.look(); return machineSide.runs.size() == 2; }));
    EXPECT_EQ(machineSide.runs, (QMap<qint64, QString>{{1, s1}, {2, s2}}));
    EXPECT_EQ(machineSide.records, QSet<QString>{test::RecordA});
    EXPECT_EQ(db.runCount(), 2);
    // Sent again (the acknowledgement was lost, say): held, acknowledged again.
    const int before = machineSide.messages;
    ASSERT_TRUE(machine.publish(Topic("spuele-1", "run"), test::ChainRunJson("spuele-1", test::RecordA, 1, s1, "")));
    // Waits on the message count, not on runs: run 1 is already in the map, so a new
    // acknowledgement of it would not change the map's size.
    ASSERT_TRUE(WaitFor([&]() { machineSide.look(); return machineSide.messages > before; }));
    // The resent run is a duplicate, yet it is acknowledged again, so a machine that lost the
    // first acknowledgement gets another.
    EXPECT_EQ(watched.counts().runsDuplicate, 1);
    EXPECT_EQ(watched.counts().rejected, 0);
    // The probe and the acknowledgements on the ack topic leave no rejection and no log line.
    EXPECT_TRUE(log.isEmpty()) << log.join('\n').toStdString(); // its own acks: silently

    // The acknowledgement is retained: a machine that starts again finds it.
    AckListener later(broker.port(), "spuele-1");
    // A second listener on the same topic, subscribing only now, gets the retained
    // acknowledgement, and it names run 1.
    ASSERT_TRUE(WaitFor([&]() { later.look(); return later.messages > 0; }));
    EXPECT_TRUE(later.runs.contains(1));

    // A run whose batch does not commit is not acknowledged.
    store.failing = true;
    // Connected only now, because a failure signal is expected only from here on.
    QStringList failed;
    QObject::connect(&feed, &FleetFeed::storeFailed, [&](const QString& why) { failed << why; });
    ASSERT_TRUE(machine.publish(Topic("spuele-1", "run"), test::ChainRunJson("spuele-1", test::RecordA, 3, test::Seal("3"), s2)));
    ASSERT_TRUE(WaitFor([&]() { return !failed.isEmpty(); }));
    // For 300 ms after the failure, no acknowledgement names run 3.
    EXPECT_TRUE(test::NeverWithin(300, [&]() { machineSide.look(); return machineSide.runs.contains(3); }));
}

// A batch bigger than one transaction, waiting when the fleet ends: all of
// it is written.
TEST(FleetBrokerTest, AtTheEndEverythingTakenIsWritten) {
    Broker broker;
    ASSERT_TRUE(broker.started()) << broker.log().toStdString();
    QTemporaryDir dir;
    FleetDatabase db({dir.filePath("fleet.sqlite"), {}});
    // The fleet writes straight into db, with no wrapper.
    Fleet fleet(db, [](const QString&) {});
    // The subscriber starts without a feed, so whatever it takes from the broker stays in its
    // queue.
    MqttSubscriber subscriber(FleetAtBroker::Settings(broker.port(), "fleet-end"));
    bool connected = false;
    QObject::connect(&subscriber, &MqttSubscriber::connectionChanged,
                     [&](bool up, const QString&) { connected = up; });
    QString error;
    ASSERT_TRUE(subscriber.start(&error)) << error.toStdString();
    ASSERT_TRUE(WaitFor([&]() { return connected; }));
    Publisher machine(broker.port(), "spuele-1");
    ASSERT_TRUE(machine.ok());
    // Three full batches plus seven. Writing them at the end needs several transactions and a last
    // partial one.
    const int runs = 3 * static_cast<int>(FleetFeed::Batch) + 7;
    std::vector<QByteArray> payloads;
    for (int i = 1; i <= runs; ++i) {
        payloads.push_back(RunJson("spuele-1", i, "2026-01-05T06:00:00.000Z"));
    }
    // All the runs are published in one go on one topic.
    ASSERT_TRUE(machine.publishAll(Topic("spuele-1", "run"), payloads));
    // Taken from the broker, not written yet.
    ASSERT_TRUE(WaitFor([&]() { return subscriber.waiting() == std::size_t(runs); }));
    // The feed is made only after every run is in the subscriber's queue, so none is written
    // before finish().
    FleetFeed feed(subscriber, fleet, db, WallClock());
    // finish() reports 0, every run is in the record and the queue is empty, so nothing was left
    // behind.
    EXPECT_EQ(feed.finish(), 0u);
    EXPECT_EQ(db.runCount(), runs);
    EXPECT_EQ(subscriber.waiting(), 0u);
}

// The queue is bounded by bytes as well as by count: big messages hold the
// network thread back (the broker keeps the rest) and come once there is room.
TEST(FleetBrokerTest, TheQueueIsBoundedByBytes) {
    Broker broker;
    ASSERT_TRUE(broker.started()) << broker.log().toStdString();
    const std::size_t bytes = 200 * 1024;
    // The count bound of 10000 is far above the ten messages sent, so the byte bound of 200 KiB is
    // the one that binds.
    MqttSubscriber subscriber(FleetAtBroker::Settings(broker.port(), "fleet-bytes"), 10000, bytes);
    bool connected = false;
    QObject::connect(&subscriber, &MqttSubscriber::connectionChanged,
                     [&](bool up, const QString&) { connected = up; });
    QString error;
    ASSERT_TRUE(subscriber.start(&error)) << error.toStdString();
    ASSERT_TRUE(WaitFor([&]() { return connected; }));
    Publisher machine(broker.port(), "spuele-1");
    ASSERT_TRUE(machine.ok());
    // 60 KiB of padding plus 34 bytes of JSON around it makes 61474 bytes. Three such messages
    // make 184422 bytes, under the 204800 allowed; a fourth would make 245896, over it. The queue
    // should therefore hold exactly three.
    const QByteArray big = "{\"machine_id\":\"spuele-1\",\"pad\":\"" + QByteArray(60 * 1024, 'x') + "\"}";
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(machine.publish(Topic("spuele-1", "fault"), big));
    }
    // Nothing takes from the queue yet, so it fills to three and stops there.
    ASSERT_TRUE(WaitFor([&]() { return subscriber.waiting() == 3; }));
    // It stays at three for 300 ms: the network thread holds the fourth back rather than queueing
    // past the bound.
    EXPECT_TRUE(test::NeverWithin(300, [&]() { return subscriber.waiting() > 3; }));
    EXPECT_LE(subscriber.waitingBytes(), bytes);
    std::size_t taken = 0;
    // Taking one message at a time frees room for the next held one. After each take the bytes
    // stay within the bound, and the loop ends only when all ten have come through, so none was
    // lost.
    ASSERT_TRUE(WaitFor([&]() {
        taken += subscriber.take(1).size();
        EXPECT_LE(subscriber.waitingBytes(), bytes);
        return taken == 10;
    }));
}

// A record locked by another process for longer than the fleet waits: the
// fleet says so, stops taking, tries again, and once the lock is gone writes
// the batch it kept and what the broker kept meanwhile, and takes again.
TEST(FleetBrokerTest, ARecordLockedForAWhileIsTriedAgainAndNothingIsLost) {
    Broker broker;
    ASSERT_TRUE(broker.started()) << broker.log().toStdString();
    QTemporaryDir dir;
    const QString path = dir.filePath("fleet.sqlite");
    DatabaseTarget target{path, {}};
    // SQLite waits only 100 ms for a lock before failing, so the lock held below makes the fleet's
    // writes fail quickly.
    target.busyTimeoutMs = 100;
    FleetDatabase db(target);
    ASSERT_FALSE(db.failure());
    Fleet fleet(db, [](const QString&) {});
    MqttSubscriber subscriber(FleetAtBroker::Settings(broker.port(), "fleet-locked"));
    // The feed writes to the same database as the fleet, with no wrapper, so the failure here
    // comes from SQLite itself.
    FleetFeed feed(subscriber, fleet, db, WallClock(), nullptr, 100);
    QStringList said;
    int recovered = 0;
    QObject::connect(&feed, &FleetFeed::storeFailed, [&](const QString& why) { said << why; });
    // Counts recoveries; exactly one is expected, after the lock goes.
    QObject::connect(&feed, &FleetFeed::storeRecovered, [&]() { ++recovered; });
    bool connected = false;
    QObject::connect(&subscriber, &MqttSubscriber::connectionChanged,
                     [&](bool up, const QString&) { connected = up; });
    QString error;
    ASSERT_TRUE(subscriber.start(&error)) << error.toStdString();
    ASSERT_TRUE(WaitFor([&]() { return connected; }));
    Publisher machine(broker.port(), "spuele-1");
    ASSERT_TRUE(machine.ok());
    ASSERT_TRUE(machine.publish(Topic("spuele-1", "run"), RunJson("spuele-1", 1, "2026-01-05T06:00:00.000Z")));
    ASSERT_TRUE(WaitFor([&]() { return db.runCount() == 1; }));

    // Another process holds the file, as sqlite3 with BEGIN EXCLUSIVE does.
    QSqlDatabase other = QSqlDatabase::addDatabase("QSQLITE", "other");
    // A second Qt connection, under its own name so it does not clash with the fleet's, opens the
    // same file.
    other.setDatabaseName(path);
    ASSERT_TRUE(other.open());
    QSqlQuery lock(other);
    // BEGIN EXCLUSIVE takes SQLite's exclusive lock at once. Other connections then wait, the
    // fleet's for up to 100 ms, and fail.
    ASSERT_TRUE(lock.exec("BEGIN EXCLUSIVE"));
    // The insert gives the open transaction a change. fleet_meta exists because the fleet's
    // database created it.
    ASSERT_TRUE(lock.exec("INSERT INTO fleet_meta (key, value) VALUES ('lock', 'x')"));
    // Run 2 arrives while the file is locked: the fleet takes it, fails to write it, says so and
    // disconnects.
    ASSERT_TRUE(machine.publish(Topic("spuele-1", "run"), RunJson("spuele-1", 2, "2026-01-05T07:00:00.000Z")));
    ASSERT_TRUE(WaitFor([&]() { return !said.isEmpty(); }));
    ASSERT_TRUE(WaitFor([&]() { return !connected; }));
    // Meanwhile the broker keeps what comes for the fleet's session.
    ASSERT_TRUE(machine.publish(Topic("spuele-1", "run"), RunJson("spuele-1", 3, "2026-01-05T08:00:00.000Z")));
    ASSERT_TRUE(machine.publish(Topic("spuele-1", "fault"), FaultJson("spuele-1", "2026-01-05T08:30:00.000Z", true)));
    // No recovery is reported while the lock is held.
    EXPECT_EQ(recovered, 0);
    // The listener is ready before the lock goes, so the acknowledgement for run 2 is seen when it
    // comes.
    AckListener machineSide(broker.port(), "spuele-1");
    ASSERT_TRUE(machineSide.started);
    ASSERT_TRUE(machineSide.ready(machine, "spuele-1"));
    // ROLLBACK drops the inserted row and releases the lock. The query and connection are then
    // finished and closed, so they hold nothing on the file.
    ASSERT_TRUE(lock.exec("ROLLBACK"));
    lock.finish();
    other.close();
    // Once the lock is gone, the feed's retry succeeds and recovery is signalled once.
    ASSERT_TRUE(WaitFor([&]() { return recovered == 1; }));
    // Run 2, kept by the feed through the failure, plus run 3 and the fault held by the broker: 3
    // runs and 1 fault.
    ASSERT_TRUE(WaitFor([&]() { return db.runCount() == 3 && db.faultCount() == 1; }))
        << db.runCount() << " runs, " << db.faultCount() << " faults";
    // The run kept through the failure is acknowledged once the connection
    // is up again.
    ASSERT_TRUE(WaitFor([&]() { machineSide.look(); return machineSide.runs.contains(2); }));
    // The failure is signalled once, however many retries failed.
    EXPECT_EQ(said.size(), 1); // said once, not at every try
    // The connection is up again after recovery.
    EXPECT_TRUE(connected);
    // And it goes on taking.
    ASSERT_TRUE(machine.publish(Topic("spuele-1", "run"), RunJson("spuele-1", 4, "2026-01-05T09:00:00.000Z")));
    // Intake goes on: run 4 makes four runs.
    ASSERT_TRUE(WaitFor([&]() { return db.runCount() == 4; }));
}

TEST(FleetBrokerTest, TwoMachinesIntoPostgresql) {
    test::PgCluster pg;
    // Without a throwaway PostgreSQL the test is skipped, not failed.
    if (!pg.running()) {
        GTEST_SKIP() << "no throwaway PostgreSQL: " << pg.why();
    }
    Broker broker;
    ASSERT_TRUE(broker.started()) << broker.log().toStdString();
    {
        // An empty path with the PostgreSQL connection set sends the record to PostgreSQL.
        // describe() names the user and host of that connection.
        FleetDatabase db({{}, pg.connection()});
        EXPECT_TRUE(db.describe().startsWith("PostgreSQL postgres@127.0.0.1:"));
        TwoMachines(db, broker.port());
    }
    // Reopened, the record still holds the three runs and the two machines.
    FleetDatabase db({{}, pg.connection()});
    ASSERT_FALSE(db.failure());
    EXPECT_EQ(db.runCount(), 3);
    Fleet fleet(db, [](const QString&) {});
    EXPECT_EQ(fleet.machines().size(), 2u);
}

// A record of version 1 in PostgreSQL is brought to version 2 as in SQLite:
// its runs belong to the record "" with their seals.
TEST(FleetBrokerTest, APostgresqlRecordOfVersionOneIsMigrated) {
    test::PgCluster pg;
    if (!pg.running()) {
        GTEST_SKIP() << "no throwaway PostgreSQL: " << pg.why();
    }
    {
        // The connection string is parsed into its parts to open a raw Qt connection without going
        // through FleetDatabase.
        const PgConnection conn = ParsePgConnection(pg.connection());
        QSqlDatabase raw = QSqlDatabase::addDatabase("QPSQL", "pg-v1");
        raw.setHostName(conn.host);
        raw.setPort(conn.port);
        raw.setDatabaseName(conn.dbname);
        raw.setUserName(conn.user);
        ASSERT_TRUE(raw.open());
        QSqlQuery q(raw);
        // Builds a record of schema version 1 by hand: runs, faults and machines with no record id
        // or seal column, and one machine m. The run inserted below carries its seal only inside
        // its payload.
        for (const char* sql : {
                 "CREATE TABLE fleet_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)",
                 "INSERT INTO fleet_meta VALUES ('schema_version', '1')",
                 "CREATE TABLE runs (machine_id TEXT NOT NULL, run_id BIGINT NOT NULL, start_ms BIGINT NOT NULL, payload TEXT NOT NULL, PRIMARY KEY (machine_id, run_id))",
                 "CREATE INDEX runs_by_start ON runs (start_ms)",
                 "CREATE TABLE faults (machine_id TEXT NOT NULL, time_ms BIGINT NOT NULL, event TEXT NOT NULL, tips TEXT NOT NULL, PRIMARY KEY (machine_id, time_ms, event))",
                 "CREATE TABLE machines (machine_id TEXT PRIMARY KEY, availability TEXT NOT NULL, availability_since_ms BIGINT NOT NULL, last_seen_ms BIGINT NOT NULL, state TEXT NOT NULL, last_run TEXT NOT NULL, fault_since_ms BIGINT NOT NULL, fault_tips TEXT NOT NULL)",
                 "INSERT INTO machines VALUES ('m', 'online', 5, 6, '', '', 0, '[]')"}) {
            ASSERT_TRUE(q.exec(sql)) << sql;
        }
        // The payload is bound rather than spliced into the SQL, since it contains quotes.
        q.prepare("INSERT INTO runs VALUES ('m', 17, 1, ?)");
        q.addBindValue(QString::fromUtf8(RunJson("m", 17, "2026-01-05T06:00:00.000Z")));
        ASSERT_TRUE(q.exec());
        // The query is cleared and the connection closed. removeDatabase comes after the block,
        // once q and raw are destroyed, since Qt warns about removing a connection that objects
        // still use.
        q.clear();
        raw.close();
    }
    QSqlDatabase::removeDatabase("pg-v1");
    // Opening the record through FleetDatabase brings its schema up to date; any failure is
    // printed.
    FleetDatabase db({{}, pg.connection()});
    ASSERT_FALSE(db.failure()) << db.failure()->toStdString();
    Fleet fleet(db, [](const QString&) {});
    ASSERT_EQ(fleet.machines().size(), 1u);
    // Runs from version 1 are filed under the empty record id.
    const std::vector<HeldRun> held = db.heldRuns("m", "");
    ASSERT_EQ(held.size(), 1u);
    // "5f0c" is the seal inside RunJson's payload, as the replace below shows; the migrated run
    // takes it from there.
    EXPECT_EQ(held[0].seal, "5f0c");
    // The same payload again, at receive time 1 ms, counts as a duplicate of the migrated run.
    fleet.receive(Topic("m", "run"), RunJson("m", 17, "2026-01-05T06:00:00.000Z"), 1);
    EXPECT_EQ(fleet.counts().runsDuplicate, 1);
    // Another seal under a key held is kept apart in PostgreSQL, too.
    QByteArray other = RunJson("m", 17, "2026-01-05T06:00:00.000Z");
    // Same machine and run id, another seal.
    other.replace("\"seal\":\"5f0c\"", "\"seal\":\"77aa\"");
    fleet.receive(Topic("m", "run"), other, 2);
    // Kept apart as one variant; the run count stays at one.
    EXPECT_EQ(db.variantCount(), 1);
    EXPECT_EQ(db.runCount(), 1);
}

TEST(FleetBrokerTest, RunsPublishedAtTheSiteReachTheFleetAtTheCentre) {
    Broker centre;
    ASSERT_TRUE(centre.started()) << centre.log().toStdString();
    // The site broker bridges to the centre. It connects to the centre's port and sends everything
    // under brovik/ outward at QoS 1, with a clean session.
    Broker site(QStringLiteral("connection centre\naddress 127.0.0.1:%1\ntopic brovik/# out 1\n"
                               "cleansession true\n")
                    .arg(centre.port()));
    ASSERT_TRUE(site.started()) << site.log().toStdString();
    // The site says when the centre took its bridge.
    ASSERT_TRUE(WaitFor([&]() { return site.log().contains("Received CONNACK on connection"); }))
        << site.log().toStdString();

    QTemporaryDir dir;
    FleetDatabase db({dir.filePath("fleet.sqlite"), {}});
    // The fleet listens at the centre, while the machine publishes to the site.
    FleetAtBroker at(centre.port(), db);
    ASSERT_TRUE(WaitFor([&]() { return at.connected; }));
    Publisher machine(site.port(), "spuele-7");
    ASSERT_TRUE(machine.ok());
    // Until the bridge forwards, a run sent to the site may be lost on the
    // way: the machine sends runs again until the fleet has one, as the
    // server sends what is not acknowledged.
    int sent = 0;
    // Each poll publishes a run with a new number until one is stored, so runs lost before the
    // bridge forwards do not stall the test; sent gives each its own id.
    ASSERT_TRUE(WaitFor([&]() {
        if (at.fleet.counts().runsStored > 0) {
            return true;
        }
        machine.publish(Topic("spuele-7", "run"), RunJson("spuele-7", 1 + sent++, "2026-01-05T06:00:00.000Z"));
        return false;
    })) << site.log().toStdString();
    // With the bridge up, run 100 must arrive and become the machine's latest run.
    ASSERT_TRUE(machine.publish(Topic("spuele-7", "run"), RunJson("spuele-7", 100, "2026-01-05T09:00:00.000Z")));
    ASSERT_TRUE(WaitFor([&]() { return at.machine("spuele-7") && ViewOf(*at.machine("spuele-7")).runId == 100; }));
    // Nothing that came through the bridge was rejected.
    EXPECT_EQ(at.fleet.counts().rejected, 0);
}

// The program: subscribes, keeps, and exports.
TEST(FleetBrokerTest, TheProgramKeepsWhatItHearsAndExportsItAsCsv) {
    Broker broker;
    ASSERT_TRUE(broker.started()) << broker.log().toStdString();
    QTemporaryDir dir;
    const QString db = dir.filePath("fleet.sqlite");
    QProcessEnvironment env = test::ProgramEnvironment(dir.path());
    // The program then reads settings only from the temporary directory.
    env.insert("XDG_CONFIG_HOME", dir.filePath("config")); // no user's settings
    // UTC, so the export's days line up with the runs' UTC start times.
    env.insert("TZ", "UTC");
    QProcess fleet;
    fleet.setProcessEnvironment(env);
    // Merged channels: out holds standard output and standard error in the order written.
    fleet.setProcessChannelMode(QProcess::MergedChannels);
    QByteArray out;
    QObject::connect(&fleet, &QProcess::readyRead, [&]() { out += fleet.readAll(); });
    // BROVIK_FLEET is the program's path, given when the test is built.
    fleet.start(BROVIK_FLEET, {"--port", QString::number(broker.port()), "--db", db});
    // The program prints "verbunden" once connected; nothing is published before that.
    ASSERT_TRUE(WaitFor([&]() { return out.contains("verbunden"); })) << out.toStdString();
    {
        Publisher machine(broker.port(), "spuele-1");
        ASSERT_TRUE(machine.ok());
        // Run 5 starts one second before January 5th, and run 7 starts at the midnight after it.
        // Run 6, sent twice, is the only run on the 5th.
        ASSERT_TRUE(machine.publish(Topic("spuele-1", "run"), RunJson("spuele-1", 5, "2026-01-04T23:59:59.000Z")));
        ASSERT_TRUE(machine.publish(Topic("spuele-1", "run"), RunJson("spuele-1", 6, "2026-01-05T06:00:00.000Z")));
        ASSERT_TRUE(machine.publish(Topic("spuele-1", "run"), RunJson("spuele-1", 6, "2026-01-05T06:00:00.000Z")));
        ASSERT_TRUE(machine.publish(Topic("spuele-1", "run"), RunJson("spuele-1", 7, "2026-01-06T00:00:00.000Z")));
        // A numeric machine_id is rejected. As this publisher's last message, its log line shows
        // that the runs before it have been handled.
        ASSERT_TRUE(machine.publish(Topic("spuele-1", "state"), "{\"machine_id\": 7}"));
    }
    ASSERT_TRUE(WaitFor([&]() { return out.contains("Nachricht verworfen (brovik/spuele-1/state"); }))
        << out.toStdString();
    // terminate() sends SIGTERM; exit code 0 shows the program ends cleanly on it.
    fleet.terminate();
    ASSERT_TRUE(test::Ended(fleet));
    EXPECT_EQ(fleet.exitCode(), 0) << out.toStdString();

    QProcess exporter;
    exporter.setProcessEnvironment(env);
    // Both days are the 5th, so the export holds one run, and the program's line reports it.
    exporter.start(BROVIK_FLEET, {"--db", db, "--export", "2026-01-05", "2026-01-05", dir.filePath("runs.csv")});
    ASSERT_TRUE(test::Ended(exporter));
    EXPECT_EQ(exporter.exitCode(), 0) << exporter.readAllStandardError().toStdString();
    EXPECT_EQ(exporter.readAllStandardOutput().trimmed(),
              QStringLiteral("CSV geschrieben: %1 (Läufe: 1)").arg(dir.filePath("runs.csv")).toUtf8());
    QFile csv(dir.filePath("runs.csv"));
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    // Header, one run, and the empty piece after the final newline make three parts.
    const QList<QByteArray> lines = csv.readAll().split('\n');
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].startsWith("machine_id,run_id,seal,program,"));
    // The run's fields in the CSV's column order, filled from RunJson's payload.
    EXPECT_EQ(lines[1], "spuele-1,6,5f0c,Normal 65°C,6e32f87e501e,Brovik 2.0,2026-01-05T06:00:00.000Z,"
                        "2026-01-05T07:31:08.000Z,1,finished,,0.961,60,1323.6,3600,26,64.15,65.42,65,"
                        "120,held,21.127,4362,2423.3");

    // Days the wrong way round: a clear refusal.
    exporter.start(BROVIK_FLEET, {"--db", db, "--export", "2026-01-06", "2026-01-05", dir.filePath("x.csv")});
    // The finished QProcess is started again with the days reversed; the program refuses with exit
    // code 2.
    ASSERT_TRUE(test::Ended(exporter));
    EXPECT_EQ(exporter.exitCode(), 2);
    EXPECT_TRUE(exporter.readAllStandardError().contains("--export braucht zwei Tage"));
}

// A machine's record file as the server keeps it: meta, runs and, unless
// of an older schema, checkpoints.
void WriteRecordFile(const QString& path, const QString& recordId, const QMap<int, QString>& seals,
                     bool withCheckpoints, const QStringList& checkpoints = {}) {
    {
        // A named connection, so the default one is untouched. It is removed after the block, once
        // file and q are destroyed.
        QSqlDatabase file = QSqlDatabase::addDatabase("QSQLITE", "record-file");
        file.setDatabaseName(path);
        ASSERT_TRUE(file.open());
        QSqlQuery q(file);
        ASSERT_TRUE(q.exec("CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT)"));
        // An empty recordId leaves meta without record_id, for the case that needs it missing.
        if (!recordId.isEmpty()) {
            ASSERT_TRUE(q.exec(QStringLiteral("INSERT INTO meta VALUES ('record_id', '%1')").arg(recordId)));
        }
        ASSERT_TRUE(q.exec("CREATE TABLE runs (id INTEGER PRIMARY KEY, hash TEXT, prev_hash TEXT)"));
        // QMap iterates keys in ascending order, so each run's prev_hash is the seal of the run
        // before it in the map. The first run gets an empty prev_hash even when the map starts at
        // 3.
        QString prev;
        for (auto it = seals.cbegin(); it != seals.cend(); ++it) {
            ASSERT_TRUE(q.exec(QStringLiteral("INSERT INTO runs VALUES (%1, '%2', '%3')").arg(it.key()).arg(it.value(), prev)));
            prev = it.value();
        }
        // Without checkpoints the table is not created at all, as in an older schema.
        if (withCheckpoints) {
            ASSERT_TRUE(q.exec("CREATE TABLE checkpoints (seq INTEGER PRIMARY KEY, after_run INTEGER, removed INTEGER, "
                               "through_run INTEGER, through_seal TEXT, prev_hash TEXT, hash TEXT)"));
            for (const QString& values : checkpoints) {
                // Each entry is spliced in as the full list of a row's values.
                ASSERT_TRUE(q.exec("INSERT INTO checkpoints VALUES (" + values + ")"));
            }
        }
        file.close();
    }
    QSqlDatabase::removeDatabase("record-file");
}

// The program as the witness of a machine's record file, and its CSV in the
// German form.
TEST(FleetBrokerTest, TheProgramWitnessesARecordFileAndExportsTheGermanForm) {
    QTemporaryDir dir;
    const QString db = dir.filePath("fleet.sqlite");
    QMap<int, QString> seals;
    // Five seals, each made by test::Seal from its number.
    for (int n = 1; n <= 5; ++n) {
        seals.insert(n, test::Seal(QString::number(n)));
    }
    {
        // The fleet's record gets the five runs, chained under RecordA, straight through
        // Fleet::receive with no broker. seals.value(0) is an empty string, so run 1 has no
        // predecessor.
        FleetDatabase record({db, {}});
        Fleet fleet(record, [](const QString&) {});
        for (int n = 1; n <= 5; ++n) {
            fleet.receive(Topic("spuele-1", "run"),
                          test::ChainRunJson("spuele-1", test::RecordA, n, seals[n], seals.value(n - 1)),
                          QDateTime::currentMSecsSinceEpoch());
        }
        // The record is closed at the end of this scope, before the program opens the file.
        ASSERT_EQ(record.runCount(), 5);
    }
    // Written through WriteRecordFile, run 3 becomes the file's first run, with an empty prev_hash
    // instead of seals[2].
    QMap<int, QString> cut = seals; // the oldest two deleted by hand, the chain starting at 3
    cut.remove(1);
    cut.remove(2);
    // Run 4 gets another seal; in the file, run 5 then names that changed seal as its predecessor.
    QMap<int, QString> changed = seals;
    changed[4] = test::Seal("anders");
    // A checkpoint row: seq 1, after_run 2, removed 2, through_run 2, through_seal and prev_hash
    // both seals[2], and its own hash. forged differs only in through_seal.
    const QString point = QStringLiteral("1, 2, 2, 2, '%1', '%2', '%3'").arg(seals[2], seals[2], test::Seal("cp"));
    const QString forged = QStringLiteral("1, 2, 2, 2, '%1', '%2', '%3'").arg(test::Seal("x"), seals[2], test::Seal("cp"));
    // Each case gives the file's record id, seals and checkpoints, the machine named on the
    // command line, and the exit code and text expected. The exit is 0 where the file agrees with
    // the fleet, 1 where the chain breaks, and 2 where there is nothing to compare against.
    const struct {
        const char* name;
        QString recordId;
        QMap<int, QString> seals;
        bool checkpoints;
        QStringList points;
        const char* machine;
        int exit;
        const char* says;
    } cases[] = {
        {"whole", test::RecordA, seals, true, {}, "spuele-1", 0, "stimmt mit der Flotte überein (5 Läufe"},
        {"whole, an older schema", test::RecordA, seals, false, {}, "spuele-1", 0, "stimmt"},
        {"the oldest deleted, the start moved", test::RecordA, cut, true, {}, "spuele-1", 1, "gebrochen bei Lauf 1:"},
        {"removed by a checkpoint", test::RecordA, cut, true, {point}, "spuele-1", 0, "2 durch Aufräumen"},
        {"a forged checkpoint", test::RecordA, cut, true, {forged}, "spuele-1", 1, "gebrochen bei Lauf 1:"},
        {"a seal changed", test::RecordA, changed, true, {}, "spuele-1", 1, "gebrochen bei Lauf 4:"},
        {"a machine the fleet does not know", test::RecordA, seals, true, {}, "spuele-9", 2, "keine Läufe"},
        {"a record the fleet does not know", test::RecordB, seals, true, {}, "spuele-1", 2, "keine Läufe"},
        {"no record id", QString(), seals, true, {}, "spuele-1", 2, "record_id"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new numbered file per case, so no case sees another's rows.
        const QString file = dir.filePath(QStringLiteral("record-%1.sqlite").arg(n++));
        WriteRecordFile(file, c.recordId, c.seals, c.checkpoints, c.points);
        // The file's bytes are read before the run, so the check after can show the witness left
        // the file unchanged.
        QFile before(file);
        ASSERT_TRUE(before.open(QIODevice::ReadOnly));
        const QByteArray bytes = before.readAll();
        before.close();
        QProcess witness;
        witness.setProcessEnvironment(test::ProgramEnvironment(dir.path()));
        // Compares the record file with what the fleet holds for the named machine.
        witness.start(BROVIK_FLEET, {"--db", db, "--witness", c.machine, file});
        ASSERT_TRUE(test::Ended(witness));
        // Both channels are read, since the expected text may be on either.
        const QByteArray said = witness.readAllStandardOutput() + witness.readAllStandardError();
        EXPECT_EQ(witness.exitCode(), c.exit) << said.toStdString();
        EXPECT_TRUE(said.contains(c.says)) << said.toStdString();
        QFile after(file);
        ASSERT_TRUE(after.open(QIODevice::ReadOnly));
        EXPECT_EQ(after.readAll(), bytes); // read, never written
    }
    QProcess witness;
    witness.setProcessEnvironment(test::ProgramEnvironment(dir.path()));
    // A file that does not exist also gives exit code 2.
    witness.start(BROVIK_FLEET, {"--db", db, "--witness", "spuele-1", dir.filePath("none.sqlite")});
    ASSERT_TRUE(test::Ended(witness));
    EXPECT_EQ(witness.exitCode(), 2);

    QProcess exporter;
    QProcessEnvironment env = test::ProgramEnvironment(dir.path());
    env.insert("TZ", "UTC");
    exporter.setProcessEnvironment(env);
    // --csv-de comes before the two days and selects the German form.
    exporter.start(BROVIK_FLEET, {"--db", db, "--export", "--csv-de", "2026-01-05", "2026-01-05", dir.filePath("de.csv")});
    ASSERT_TRUE(test::Ended(exporter));
    EXPECT_EQ(exporter.exitCode(), 0) << exporter.readAllStandardError().toStdString();
    QFile csv(dir.filePath("de.csv"));
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = csv.readAll().split('\n');
    // Header, five runs, and the empty piece after the final newline make seven parts.
    ASSERT_EQ(lines.size(), 7);
    // The header opens with the UTF-8 byte order mark and separates fields with semicolons.
    EXPECT_TRUE(lines[0].startsWith("\xEF\xBB\xBFmachine_id;run_id;seal;")) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].startsWith("spuele-1;1;")) << lines[1].toStdString();
    // Decimal commas: 0,961 and 1323,6 where the plain export writes 0.961 and 1323.6.
    EXPECT_TRUE(lines[1].contains(";0,961;60;1323,6;")) << lines[1].toStdString();
}

// The program: acknowledges what it keeps through its own connection,
// ignores its acknowledgements, and names a fork of the chain and a run with
// another seal once each on the console.
TEST(FleetBrokerTest, TheProgramAcknowledgesAndNamesAForkOnce) {
    Broker broker;
    ASSERT_TRUE(broker.started()) << broker.log().toStdString();
    QTemporaryDir dir;
    QProcessEnvironment env = test::ProgramEnvironment(dir.path());
    env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
    QProcess fleet;
    fleet.setProcessEnvironment(env);
    fleet.setProcessChannelMode(QProcess::MergedChannels);
    QByteArray out;
    QObject::connect(&fleet, &QProcess::readyRead, [&]() { out += fleet.readAll(); });
    fleet.start(BROVIK_FLEET, {"--port", QString::number(broker.port()), "--db", dir.filePath("fleet.sqlite")});
    ASSERT_TRUE(WaitFor([&]() { return out.contains("verbunden"); })) << out.toStdString();
    AckListener machineSide(broker.port(), "spuele-1");
    ASSERT_TRUE(machineSide.started);
    Publisher machine(broker.port(), "spuele-1");
    ASSERT_TRUE(machine.ok());
    ASSERT_TRUE(machineSide.ready(machine, "spuele-1"));
    const QString s1 = test::Seal("1");
    // Each pass sends run 1 with s1, then run 2 whose predecessor is the seal of "fork" rather
    // than s1, then run 1 again with another seal. The second pass repeats all three, as a machine
    // resending would.
    for (int pass = 0; pass < 2; ++pass) { // the second time: sent again
        ASSERT_TRUE(machine.publish(Topic("spuele-1", "run"), test::ChainRunJson("spuele-1", test::RecordA, 1, s1, "")));
        ASSERT_TRUE(machine.publish(Topic("spuele-1", "run"), test::ChainRunJson("spuele-1", test::RecordA, 2, test::Seal("2"), test::Seal("fork"))));
        ASSERT_TRUE(machine.publish(Topic("spuele-1", "run"), test::ChainRunJson("spuele-1", test::RecordA, 1, test::Seal("1 anders"), "")));
    }
    // Acknowledgements name both run 1 and run 2, spread over at least two messages.
    ASSERT_TRUE(WaitFor([&]() { machineSide.look(); return machineSide.runs.size() == 2 && machineSide.messages >= 2; }))
        << out.toStdString();
    // Run 1 is acknowledged with s1, the seal held first, not with the other seal.
    EXPECT_EQ(machineSide.runs.value(1), s1); // the run held, not the other seal
    // A numeric machine_id is rejected; waiting for its log line shows that the runs before it are
    // handled.
    ASSERT_TRUE(machine.publish(Topic("spuele-1", "state"), "{\"machine_id\": 7}"));
    ASSERT_TRUE(WaitFor([&]() { return out.contains("Nachricht verworfen (brovik/spuele-1/state"); }))
        << out.toStdString();
    // Across both passes, the broken chain is named exactly once.
    EXPECT_EQ(out.count("brovik.fleet: log: Kette der Maschine spuele-1 gebrochen"), 1) << out.toStdString();
    EXPECT_EQ(out.count("brovik.fleet: log: Lauf 1 der Maschine spuele-1 kam mit einem anderen Siegel"), 1) << out.toStdString();
    // Only the state message was dropped: the probe and the acknowledgements on the ack topic were
    // not.
    EXPECT_EQ(out.count("Nachricht verworfen"), 1) << out.toStdString(); // not acknowledgements
    fleet.terminate();
    ASSERT_TRUE(test::Ended(fleet));
    EXPECT_EQ(fleet.exitCode(), 0) << out.toStdString();
}

// The program logs in through the connection setup the server shares: with
// a password file of its own it is let in; the same file opened to others
// is refused before anything connects, and the password is never said.
TEST(FleetBrokerTest, TheProgramLogsInOnlyWithAPasswordFileOfItsOwn) {
    QTemporaryDir dir;
    const QString passwords = dir.filePath("passwords");
    QProcess make;
    // Creates (-c) the broker's password file, taking the user flotte and its password from the
    // command line (-b).
    make.start("mosquitto_passwd", {"-c", "-b", passwords, "flotte", "geheim-7"});
    ASSERT_TRUE(make.waitForFinished(10000));
    ASSERT_EQ(make.exitCode(), 0) << make.readAll().toStdString();
    // The broker refuses anonymous clients, so the fleet gets in only with the password.
    Broker broker(QStringLiteral("allow_anonymous false\npassword_file %1\n").arg(passwords));
    ASSERT_TRUE(broker.started()) << broker.log().toStdString();
    QFile pass(dir.filePath("fleet.pass"));
    ASSERT_TRUE(pass.open(QIODevice::WriteOnly));
    // The fleet's own password file holds the same password.
    pass.write("geheim-7\n");
    pass.close();
    // The program's settings file is placed under XDG_CONFIG_HOME as brovik/brovik.ini; it names
    // the user and the password file.
    ASSERT_TRUE(QDir().mkpath(dir.filePath("config/brovik")));
    QFile ini(dir.filePath("config/brovik/brovik.ini"));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write(("[Fleet]\nuser=flotte\npassword_file=" + pass.fileName() + "\n").toUtf8());
    ini.close();
    QProcessEnvironment env = test::ProgramEnvironment(dir.path());
    env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
    const struct {
        const char* name;
        QFile::Permissions permissions;
        const char* said;
    } cases[] = {
        {"the user's alone", QFile::ReadOwner | QFile::WriteOwner, "verbunden"},
        {"others may read it", QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther,
         "ist für andere lesbar oder schreibbar"},
    };
    // The cases change only the password file's permissions; the broker and the settings stay the
    // same.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(pass.setPermissions(c.permissions));
        QProcess fleet;
        fleet.setProcessEnvironment(env);
        fleet.setProcessChannelMode(QProcess::MergedChannels);
        QByteArray out;
        QObject::connect(&fleet, &QProcess::readyRead, [&]() { out += fleet.readAll(); });
        fleet.start(BROVIK_FLEET, {"--port", QString::number(broker.port()), "--db",
                                   dir.filePath("fleet.sqlite")});
        // Waits for "verbunden" in the first case and for the refusal text in the second.
        ASSERT_TRUE(WaitFor([&]() { return out.contains(c.said); })) << out.toStdString();
        // The refusal happens before any client is made, so the error line is there and
        // "verbunden" never appears.
        if (c.permissions & QFile::ReadOther) {
            // Refused before a client was made: nothing connects later.
            EXPECT_TRUE(out.contains("brovik.fleet: error: MQTT: Passwortdatei")) << out.toStdString();
            EXPECT_FALSE(out.contains("verbunden")) << out.toStdString();
        }
        // In either case the password itself never appears in the output.
        EXPECT_FALSE(out.contains("geheim-7"));
        fleet.terminate();
        ASSERT_TRUE(test::Ended(fleet));
        // After terminate(), the program exits with 0 in both cases.
        EXPECT_EQ(fleet.exitCode(), 0) << out.toStdString();
    }
}

} // namespace
} // namespace brovik::fleet
