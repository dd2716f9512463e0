// The fleet's logic with its SQLite record: what it takes from a message and
// what it refuses, what it keeps of each machine, the CSV, the window's table.

#include "fleet/adapters/FleetDatabase.h"
#include "fleet/adapters/MqttSubscriber.h"
#include "fleet/core/Fleet.h"
#include "fleet/core/FleetCsv.h"
#include "fleet/core/FleetWitness.h"
#include "fleet/ui/FleetTableModel.h"
#include "tests/fleet/FleetMessages.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTimeZone>
#include <QLocale>
#include <QTemporaryDir>
#include <algorithm>
#include <gtest/gtest.h>

namespace brovik::fleet {
namespace {

using test::FaultJson;
using test::RunJson;
using test::StateJson;
using test::Topic;

// Exercises the fleet core through its public calls: ParseFleetMessage alone for what a topic and
// payload may be, and a Fleet fed by receive() over a FleetDatabase on a temporary SQLite file for
// what is stored, counted, logged, acknowledged and kept per machine, also after the file is
// opened again. The record tests share the FleetRecordTest fixture, whose logger appends each log
// line to a list that tests clear, count and match by substring. They build the database first,
// pass it to the Fleet, and close both in an inner scope before reopening the same path. Further
// tests drive the CSV export, Witness comparing a record file with held seals, the table model's
// German texts and tooltips, the subscriber's refusals, the Postgres connection parser and the
// duration and verdict words. Reasons and log lines are matched by a fragment, so their wording
// may grow without breaking the tests.
struct BadCase {
    const char* name;
    QByteArray topic;
    QByteArray payload;
    const char* why; // a part of the reason given
};

// Each malformed payload starts from a valid RunJson or StateJson text and has exactly one field
// broken by text replacement. The search strings must match the helpers' compact output byte for
// byte, because a replace that finds nothing leaves the valid message, which would then be
// accepted and fail the case.
TEST(FleetMessageTest, RefusesWhatIsNotTheContractsWithAReason) {
    const QByteArray run = RunJson("spuele-1", 17, "2026-01-05T06:00:00.000Z");
    QByteArray noRunId = run;
    // The trailing comma goes with the field so the rest stays valid JSON and the missing field is
    // the only fault; this relies on run_id not being the last key.
    noRunId.replace("\"run_id\":17,", "");
    QByteArray textRunId = run;
    textRunId.replace("\"run_id\":17", "\"run_id\":\"17\"");
    QByteArray fractionRunId = run;
    // A fraction and a text are separate cases: a JSON number that is not whole must be refused as
    // well as a string that only looks like a number.
    fractionRunId.replace("\"run_id\":17", "\"run_id\":17.5");
    QByteArray negativeRunId = run;
    negativeRunId.replace("\"run_id\":17", "\"run_id\":-3");
    QByteArray badStart = run;
    badStart.replace("2026-01-05T06:00:00.000Z", "gestern");
    QByteArray tipsNotTexts = run;
    tipsNotTexts.replace("\"fault_tips\":[]", "\"fault_tips\":[1,2]");
    QByteArray a0Text = run;
    a0Text.replace("\"a0\":0.961", "\"a0\":\"viel\"");
    // The pad alone is MaxPayload bytes, so with the braces and keys around it the payload is over
    // the limit however the size is compared, and the refusal must name the size rather than any
    // field.
    QByteArray huge = "{\"machine_id\":\"spuele-1\",\"pad\":\"" + QByteArray(MaxPayload, 'x') + "\"}";
    QByteArray stateTemp = StateJson("spuele-1", "2026-01-05T06:10:00.000Z", "heating", 15, 52.3);
    stateTemp.replace("\"temperature_c\":52.3", "\"temperature_c\":\"warm\"");
    QByteArray stateFault = StateJson("spuele-1", "2026-01-05T06:10:00.000Z", "heating", 15, 52.3);
    stateFault.replace("\"latched\":false", "\"latched\":\"ja\"");
    // The topic cases test the machine id segment apart from the payload: a space, a quote, a
    // non-ASCII letter, 65 characters or nothing are refused, as are an unknown kind, an extra
    // level and a foreign prefix. The case with topic spuele-2 carries a body for spuele-1, so
    // topic and body ids must agree; an empty payload counts as no JSON.
    const BadCase cases[] = {
        {"no JSON", Topic("spuele-1", "run"), "nope", "kein JSON"},
        {"JSON cut off", Topic("spuele-1", "run"), run.left(40), "kein JSON"},
        {"an array", Topic("spuele-1", "state"), "[1,2]", "kein JSON-Objekt"},
        {"empty", Topic("spuele-1", "fault"), "", "kein JSON"},
        {"no machine_id", Topic("spuele-1", "run"), R"({"run_id":1})", "machine_id"},
        {"another machine_id", Topic("spuele-2", "run"), run, "machine_id"},
        {"no run_id", Topic("spuele-1", "run"), noRunId, "\"run_id\" fehlt"},
        {"run_id a text", Topic("spuele-1", "run"), textRunId, "\"run_id\" ist kein"},
        {"run_id a fraction", Topic("spuele-1", "run"), fractionRunId, "\"run_id\" ist kein"},
        {"run_id negative", Topic("spuele-1", "run"), negativeRunId, "negativ"},
        {"start no time", Topic("spuele-1", "run"), badStart, "\"start\" ist kein"},
        {"tips no texts", Topic("spuele-1", "run"), tipsNotTexts, "\"fault_tips\""},
        {"a0 a text", Topic("spuele-1", "run"), a0Text, "\"a0\" ist kein"},
        {"state temperature a text", Topic("spuele-1", "state"), stateTemp, "temperature_c"},
        {"state fault.latched a text", Topic("spuele-1", "state"), stateFault, "\"fault\""},
        {"fault event unknown", Topic("spuele-1", "fault"),
         R"({"machine_id":"spuele-1","time":"2026-01-05T06:12:00.000Z","event":"maybe"})",
         "\"event\""},
        {"fault time without zone", Topic("spuele-1", "fault"),
         R"({"machine_id":"spuele-1","time":"2026-01-05T06:12:00","event":"reset"})",
         "\"time\""},
        {"huge", Topic("spuele-1", "state"), huge, "zu groß"},
        {"availability other", Topic("spuele-1", "availability"), "maybe", "weder"},
        {"id with a space", "brovik/spuele 1/run", run, "Maschinenkennung"},
        {"id with a quote", "brovik/sp\"1/run", run, "Maschinenkennung"},
        {"id with an umlaut", "brovik/spüle/run", run, "Maschinenkennung"},
        {"id too long", "brovik/" + QByteArray(65, 'a') + "/run", run, "Maschinenkennung"},
        {"id empty", "brovik//run", run, "Maschinenkennung"},
        {"kind unknown", Topic("spuele-1", "firmware"), "{}", "unbekanntes Thema"},
        {"topic too deep", "brovik/spuele-1/run/extra", run, "unbekanntes Thema"},
        {"topic not ours", "other/spuele-1/run", run, "gehört nicht"},
    };
    // SCOPED_TRACE attaches the case name to any failure inside the loop, so a failing row can be
    // found among the table's cases.
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.name);
        const FleetMessage message = ParseFleetMessage(c.topic, c.payload);
        EXPECT_EQ(message.kind, FleetMessage::Kind::Rejected);
        // The reason is matched as a fragment and printed in full when it lacks it.
        EXPECT_TRUE(message.why.contains(QString::fromUtf8(c.why))) << message.why.toStdString();
    }
}

// Accepted messages keep their kind and the fields later steps read: the run's number and start in
// epoch milliseconds, the fault's latched flag, and availability reduced to online or not.
TEST(FleetMessageTest, ReadsTheContractsMessages) {
    const FleetMessage run =
        ParseFleetMessage(Topic("spuele-1", "run"), RunJson("spuele-1", 17, "2026-01-05T06:00:00.000Z"));
    ASSERT_EQ(run.kind, FleetMessage::Kind::Run) << run.why.toStdString();
    EXPECT_EQ(run.runId, 17);
    // The start text at 06:00 with a Z suffix must give the same milliseconds as a UTC QDateTime
    // at that hour, so the zone suffix is honoured and no local offset is applied.
    EXPECT_EQ(run.timeMs, QDateTime(QDate(2026, 1, 5), QTime(6, 0), Qt::UTC).toMSecsSinceEpoch());
    // Machine ids with an underscore, capitals or a dash are accepted, unlike the space, quote and
    // umlaut refused above.
    const FleetMessage state = ParseFleetMessage(
        Topic("spuele_2", "state"), StateJson("spuele_2", "2026-01-05T06:10:00.000Z", "heating", 15, 52.3));
    EXPECT_EQ(state.kind, FleetMessage::Kind::State) << state.why.toStdString();
    // Null counts as unknown for program, step and temperature, while the fault object beside them
    // must still be well formed.
    const FleetMessage nulls = ParseFleetMessage(
        Topic("M-3", "state"),
        R"({"machine_id":"M-3","time":"2026-01-05T06:10:00.000Z","operation_mode":"starting",)"
        R"("program":null,"step":null,"temperature_c":null,"fault":{"latched":false,"tips":[]}})");
    EXPECT_EQ(nulls.kind, FleetMessage::Kind::State) << nulls.why.toStdString();
    const FleetMessage fault = ParseFleetMessage(
        Topic("spuele-1", "fault"), FaultJson("spuele-1", "2026-01-05T06:12:00.000Z", true));
    EXPECT_EQ(fault.kind, FleetMessage::Kind::Fault);
    EXPECT_TRUE(fault.latched);
    // Availability is a bare word, not JSON; offline leaves online false.
    const FleetMessage offline = ParseFleetMessage(Topic("spuele-1", "availability"), "offline");
    EXPECT_EQ(offline.kind, FleetMessage::Kind::Availability);
    EXPECT_FALSE(offline.online);
}

// Gives each test its own temporary directory, removed with the fixture, and a fixed file name in
// it, so reopening path() within one test finds the same record.
class FleetRecordTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path() const { return dir.filePath("fleet.sqlite"); }
    // Every line the Fleet logs through logger() lands here; tests clear it between steps to count
    // only what one step said.
    QStringList log;
    // The lambda captures the fixture's this pointer, so a Fleet built with it must not outlive
    // the test, which each scope here ensures.
    Fleet::Log logger() {
        return [this](const QString& line) { log << line; };
    }
};

// The fleet is fed accepted, repeated and broken messages and then dropped; the second half
// reopens the file with a new Fleet and checks that each machine's availability, state, last run
// and open fault came back from the record, not from memory.
TEST_F(FleetRecordTest, KeepsRunsOnceFaultsAndEachMachinesLastState) {
    {
        FleetDatabase db({path(), {}});
        ASSERT_FALSE(db.failure()) << db.failure()->toStdString();
        Fleet fleet(db, logger());
        std::vector<int> changed;
        fleet.setChanged([&](int index) { changed.push_back(index); });
        fleet.receive(Topic("spuele-1", "availability"), "online", 1000);
        fleet.receive(Topic("spuele-2", "availability"), "online", 1100);
        fleet.receive(Topic("spuele-1", "state"),
                      StateJson("spuele-1", "2026-01-05T06:10:00.000Z", "heating", 15, 52.31), 2000);
        for (int i = 0; i < 2; ++i) { // the second time: a run sent again
            fleet.receive(Topic("spuele-1", "run"), RunJson("spuele-1", 17, "2026-01-05T06:00:00.000Z"), 3000);
            // spuele-2's run has the same number 17 as spuele-1's and is stored separately, so a
            // run is not known by its number alone; its non-default verdict lets the reopened view
            // tell the two apart.
            fleet.receive(Topic("spuele-2", "run"), RunJson("spuele-2", 17, "2026-01-05T08:00:00.000Z", "not-held", 0.2), 3000);
        }
        fleet.receive(Topic("spuele-2", "fault"), FaultJson("spuele-2", "2026-01-05T09:00:00.000Z", true), 4000);
        // The same fault event a second time is accepted but stored once, which db.faultCount()
        // checks below.
        fleet.receive(Topic("spuele-2", "fault"), FaultJson("spuele-2", "2026-01-05T09:00:00.000Z", true), 4000);
        fleet.receive(Topic("spuele-1", "availability"), "online", 5000); // no change
        fleet.receive(Topic("spuele-2", "availability"), "offline", 6000);
        // A run cut off before its closing brace is the only refused message: it raises the
        // rejected count and writes the single log line.
        fleet.receive(Topic("spuele-1", "run"), "{\"machine_id\":\"spuele-1\"", 7000);

        // The loop gives both counts: each machine's run 17 is stored on the first pass and
        // recognised as a duplicate on the second.
        EXPECT_EQ(fleet.counts().runsStored, 2);
        EXPECT_EQ(fleet.counts().runsDuplicate, 2);
        EXPECT_EQ(fleet.counts().rejected, 1);
        ASSERT_EQ(log.size(), 1);
        EXPECT_TRUE(log[0].startsWith("Nachricht verworfen (brovik/spuele-1/run")) << log[0].toStdString();
        EXPECT_EQ(db.runCount(), 2);
        EXPECT_EQ(db.faultCount(), 1);
        ASSERT_FALSE(changed.empty());
        EXPECT_EQ(changed.front(), 0);
        // Eleven calls: two availabilities, the state, four run receipts including both
        // duplicates, both identical faults, the repeated online and the offline. Only the cut-off
        // run is absent, so the callback fires for each accepted message even when it changes
        // nothing shown.
        EXPECT_EQ(changed.size(), 11u); // every accepted message
    }
    // Opened again, the record gives back each machine as it was.
    FleetDatabase db({path(), {}});
    // The new Fleet reads its machines from the reopened record; nothing is received before the
    // checks.
    Fleet fleet(db, logger());
    ASSERT_EQ(fleet.machines().size(), 2u);
    const MachineView one = ViewOf(fleet.machines()[fleet.indexOf("spuele-1")]);
    EXPECT_EQ(one.online, 1);
    // Still the first online at 1000: the repeated online at 5000 did not move the time since the
    // machine came online.
    EXPECT_EQ(one.sinceMs, 1000);
    EXPECT_EQ(one.operationMode, "heating");
    EXPECT_EQ(one.step, 15);
    // The stored temperature keeps both decimals; rounding to one happens only in the table's
    // text.
    EXPECT_DOUBLE_EQ(*one.temperatureC, 52.31);
    EXPECT_EQ(one.runId, 17);
    EXPECT_EQ(one.verdict, "held");
    // Zero means no open fault; spuele-2's nonzero value below comes from its latched fault and
    // survived reopening.
    EXPECT_EQ(one.faultSinceMs, 0);
    const MachineView two = ViewOf(fleet.machines()[fleet.indexOf("spuele-2")]);
    EXPECT_EQ(two.online, 0);
    EXPECT_EQ(two.sinceMs, 6000);
    EXPECT_EQ(two.verdict, "not-held");
    EXPECT_NE(two.faultSinceMs, 0);
    EXPECT_EQ(two.faultTips, QStringList{"Füllmenge in Zeitrahmen zu klein, Wasserhahn offen?"});
}

TEST_F(FleetRecordTest, AnOpenFaultEndsWithItsResetOrAStateWithoutOne) {
    FleetDatabase db({path(), {}});
    Fleet fleet(db, logger());
    // Reads the only machine's fault start, zero meaning closed; the emptiness check keeps a call
    // before any machine exists from indexing an empty list.
    const auto open = [&]() {
        return !fleet.machines().empty() && fleet.machines()[0].faultSinceMs != 0;
    };
    fleet.receive(Topic("m", "fault"), FaultJson("m", "2026-01-05T09:00:00.000Z", true), 1);
    ASSERT_EQ(fleet.machines().size(), 1u);
    EXPECT_TRUE(open());
    // A reset older than the fault (sent late) leaves it open.
    fleet.receive(Topic("m", "fault"), FaultJson("m", "2026-01-05T08:00:00.000Z", false), 2);
    EXPECT_TRUE(open());
    // A reset later than the open fault's time closes it and faultSinceMs returns to zero.
    fleet.receive(Topic("m", "fault"), FaultJson("m", "2026-01-05T09:05:00.000Z", false), 3);
    EXPECT_FALSE(open());
    // A state with a fault latched opens one the fleet never heard of...
    fleet.receive(Topic("m", "state"), StateJson("m", "2026-01-05T10:00:00.000Z", "fault", 12, 40, true), 4);
    EXPECT_TRUE(open());
    // ...and the state received next is the machine's state, whatever its
    // time says (a machine's clock may be wrong, the order of its messages
    // is not): without a fault latched it ends the open one.
    fleet.receive(Topic("m", "state"), StateJson("m", "2026-01-05T09:59:00.000Z", "ready", 0, 40), 5);
    EXPECT_FALSE(open());
    EXPECT_EQ(ViewOf(fleet.machines()[0]).operationMode, "ready");
    // The fault-opening state and the clearing state below share receive time 6, so the clearing
    // is decided by which came second, not by the receive clock.
    fleet.receive(Topic("m", "state"), StateJson("m", "2026-01-05T10:00:00.000Z", "fault", 12, 40, true), 6);
    EXPECT_TRUE(open());
    fleet.receive(Topic("m", "state"), StateJson("m", "2026-01-05T10:01:00.000Z", "ready", 0, 40), 6);
    EXPECT_FALSE(open());
    // Only the three fault-topic messages are rows, the late reset among them; the faults opened
    // and closed by states add none.
    EXPECT_EQ(db.faultCount(), 3); // the three events as they came
}

// A record whose schema_version is above what FleetDatabase knows must report failure on opening,
// with a reason.
TEST_F(FleetRecordTest, ARecordOfANewerVersionIsRefused) {
    {
        // The first open creates the schema, including fleet_meta, so the raw update below has a
        // row to change.
        FleetDatabase db({path(), {}});
        ASSERT_FALSE(db.failure());
    }
    {
        // A separately named QSQLITE connection edits the file behind FleetDatabase; its name lets
        // removeDatabase drop it once the handle has left its scope, since Qt warns when a
        // connection is removed while a handle still uses it.
        QSqlDatabase raw = QSqlDatabase::addDatabase("QSQLITE", "raw");
        raw.setDatabaseName(path());
        ASSERT_TRUE(raw.open());
        QSqlQuery(raw).exec("UPDATE fleet_meta SET value = '99' WHERE key = 'schema_version'");
        raw.close();
    }
    QSqlDatabase::removeDatabase("raw");
    FleetDatabase db({path(), {}});
    ASSERT_TRUE(db.failure());
    // The failure is a message, and the test matches a fragment of it.
    EXPECT_TRUE(db.failure()->contains("neuer als dieses Programm")) << db.failure()->toStdString();
}

// The day the machines' messages are of, as the fleet's clock.
qint64 Day5(int hour = 10) {
    // Converts the hour in UTC to epoch milliseconds; the default 10 lies after every message time
    // the tests use except those meant to be ahead.
    return QDateTime(QDate(2026, 1, 5), QTime(hour, 0), Qt::UTC).toMSecsSinceEpoch();
}

using test::ChainRunJson;
using test::CheckpointJson;
using test::RecordA;
using test::RecordB;
using test::Seal;

// A run is identified by machine, record and number. The same key with another seal is stored
// apart as a variant and logged once, and a new record under the same machine opens a separate run
// space, announced once.
TEST_F(FleetRecordTest, ARunIsKnownByMachineRecordAndNumberAndAnotherSealIsKeptApart) {
    // forged seals a different text than s1, so the two seals differ while the run key stays the
    // same.
    const QString s1 = Seal("A1"), s2 = Seal("A2"), forged = Seal("A1 anders");
    {
        FleetDatabase db({path(), {}});
        ASSERT_FALSE(db.failure());
        Fleet fleet(db, logger());
        // Every run goes to machine m at the same receive time, so only record, number, seal and
        // previous seal vary.
        const auto run = [&](const QString& record, int id, const QString& seal, const QString& prev) {
            fleet.receive(Topic("m", "run"), ChainRunJson("m", record, id, seal, prev), Day5());
        };
        // The first run of a chain names no previous seal.
        run(RecordA, 1, s1, "");
        run(RecordA, 1, s1, ""); // sent again: a duplicate
        EXPECT_EQ(fleet.counts().runsStored, 1);
        EXPECT_EQ(fleet.counts().runsDuplicate, 1);
        // A plain duplicate is counted but not logged.
        EXPECT_TRUE(log.isEmpty()) << log.join('\n').toStdString();

        run(RecordA, 1, forged, ""); // the same key, another seal: kept apart and named
        ASSERT_EQ(log.size(), 1);
        EXPECT_TRUE(log[0].startsWith("Lauf 1 der Maschine m kam mit einem anderen Siegel: "))
            << log[0].toStdString();
        // The variant is counted on its own and is not a run: runCount later counts four.
        EXPECT_EQ(db.variantCount(), 1);
        // The log line also becomes the machine's warning.
        EXPECT_EQ(fleet.machines()[0].warning, log[0]);
        run(RecordA, 1, forged, ""); // the same other seal again: kept once, said once
        EXPECT_EQ(log.size(), 1);
        EXPECT_EQ(db.variantCount(), 1);
        // Both receipts with the other seal count, though the variant is stored and logged once.
        EXPECT_EQ(fleet.counts().runsOtherSeal, 2);

        // A new record under the same machine: its run 1 is another run,
        // kept, and the change is named once, also when the two alternate.
        run(RecordB, 1, Seal("B1"), "");
        // The switch to RecordB writes the second line and replaces the warning; the shown run is
        // now B's run 1.
        ASSERT_EQ(log.size(), 2);
        EXPECT_TRUE(log[1].startsWith("Maschine m meldet eine andere Aufzeichnung")) << log[1].toStdString();
        EXPECT_EQ(ViewOf(fleet.machines()[0]).warning, log[1]);
        EXPECT_EQ(ViewOf(fleet.machines()[0]).runId, 1);
        run(RecordA, 2, s2, s1);
        run(RecordB, 2, Seal("B2"), Seal("B1"));
        // Alternating to RecordA run 2 and back to RecordB run 2 says nothing more: each record is
        // announced only on its first appearance.
        EXPECT_EQ(log.size(), 2) << log.join('\n').toStdString();
        EXPECT_EQ(db.runCount(), 4);
        // recordId follows the record of the run received last.
        EXPECT_EQ(fleet.machines()[0].recordId, RecordB);

        // What is held (also the duplicate) is acknowledged, per record; the
        // run with the other seal is not.
        std::vector<Ack> acks = fleet.takeAcks();
        // Sorted by record id so the checks do not depend on the order takeAcks returns them in.
        std::sort(acks.begin(), acks.end(), [](const Ack& a, const Ack& b) { return a.recordId < b.recordId; });
        ASSERT_EQ(acks.size(), 2u);
        EXPECT_EQ(acks[0].recordId, RecordA);
        // RecordA's acknowledgement maps each held run number to its held seal: run 1 carries s1,
        // not the forged seal.
        EXPECT_EQ(acks[0].runs, (QMap<qint64, QString>{{1, s1}, {2, s2}}));
        EXPECT_EQ(acks[1].recordId, RecordB);
        EXPECT_EQ(acks[1].runs.size(), 2);
        // takeAcks drains what is pending: a second call straight after returns nothing.
        EXPECT_TRUE(fleet.takeAcks().empty());
    }
    // Opened again, the fleet knows both records: nothing said again.
    FleetDatabase db({path(), {}});
    Fleet fleet(db, logger());
    log.clear();
    // Run A3 names s2 as its previous seal and arrives after RecordB was last; no record or chain
    // line follows, so both records were read back from the file.
    fleet.receive(Topic("m", "run"), ChainRunJson("m", RecordA, 3, Seal("A3"), s2), Day5());
    EXPECT_TRUE(log.isEmpty()) << log.join('\n').toStdString();
    // The window keeps showing the last warning: it was kept with the machine.
    EXPECT_TRUE(fleet.machines()[0].warning.startsWith("Maschine m meldet eine andere Aufzeichnung"));
}

// Messages on the fleet's own ack topic are dropped quietly: neither a valid acknowledgement nor
// garbage there creates a machine, counts as rejected or writes a line.
TEST_F(FleetRecordTest, TheFleetsOwnAcknowledgementsAreIgnoredSilently) {
    FleetDatabase db({path(), {}});
    Fleet fleet(db, logger());
    // An acknowledgement for machine m and RecordA with 150 runs, more than one payload takes.
    Ack ack{"m", RecordA, {}};
    for (int i = 1; i <= 150; ++i) {
        ack.runs.insert(i, Seal(QString::number(i)));
    }
    // AckPayload writes the record, the time and the runs; the checks below read it back as JSON.
    const QByteArray payload = AckPayload(ack, Day5());
    fleet.receive(AckTopic("m"), payload, Day5());
    fleet.receive(AckTopic("m"), "kein JSON", Day5());
    EXPECT_TRUE(log.isEmpty()) << log.join('\n').toStdString();
    EXPECT_TRUE(fleet.machines().empty());
    EXPECT_EQ(fleet.counts().rejected, 0);
    // The acknowledgement: the record, the time, the newest 100 runs.
    const QJsonObject json = QJsonDocument::fromJson(payload).object();
    EXPECT_EQ(json["record_id"].toString(), RecordA);
    // Day5() at 10:00 UTC is written as ISO text with milliseconds and a Z suffix.
    EXPECT_EQ(json["time"].toString(), "2026-01-05T10:00:00.000Z");
    const QJsonArray runs = json["runs"].toArray();
    // With 150 runs and room for MaxAckRuns the newest are kept in ascending order: for 100 that
    // is runs 51 to 150, since 150 − 100 + 1 = 51.
    ASSERT_EQ(runs.size(), MaxAckRuns);
    EXPECT_EQ(runs.first().toObject()["run_id"].toInteger(), 51);
    EXPECT_EQ(runs.last().toObject()["run_id"].toInteger(), 150);
    EXPECT_EQ(runs.last().toObject()["seal"].toString(), Seal("150"));
    EXPECT_EQ(AckTopic("m"), "brovik/m/ack");
}

// The chain of a record: a run that does not go on from the run before it
// (or its checkpoint) is a break, named once; runs not received yet are no
// break.
TEST_F(FleetRecordTest, TheFleetWitnessesTheChainOfEachRecord) {
    // c is the seal of a checkpoint that a run may name as its previous seal in place of the run
    // before it.
    const QString s1 = Seal("1"), s2 = Seal("2"), s3 = Seal("3"), c = Seal("cp");
    // A run as a case sends it; an empty record stands for an older server that sends neither
    // record_id nor prev_seal.
    struct Run {
        int id;
        QString seal, prev;
        QJsonObject checkpoint = {};
        QString record = RecordA;
    };
    // A checkpoint sealed c that, as the cases show, counts as following run 1 with seal s1, so
    // run 2 naming c continues the chain.
    const QJsonObject goodPoint = CheckpointJson(c, s1, 1, 1, s1);
    // Each case lists runs in the order sent, the breaks expected after two passes, and a fragment
    // of the first break line.
    const struct {
        const char* name;
        std::vector<Run> runs;
        int breaks;
        const char* says; // a part of the line
    } cases[] = {
        {"in order", {{1, s1, ""}, {2, s2, s1}, {3, s3, s2}}, 0, ""},
        {"out of order", {{3, s3, s2}, {1, s1, ""}, {2, s2, s1}}, 0, ""},
        {"a gap", {{1, s1, ""}, {3, s3, s2}}, 0, ""},
        {"a fork", {{1, s1, ""}, {2, s2, Seal("x")}}, 1, "Lauf 2 folgt nicht auf Lauf 1"},
        {"a fork seen from the later run", {{2, s2, Seal("x")}, {1, s1, ""}}, 1, "Lauf 2 folgt nicht auf Lauf 1"},
        {"a checkpoint between", {{1, s1, ""}, {2, s2, c, goodPoint}}, 0, ""},
        {"a checkpoint not before the run", {{1, s1, ""}, {2, s2, Seal("y"), goodPoint}}, 1, "Prüfpunkt"},
        {"a checkpoint not after the run before", {{1, s1, ""}, {2, s2, c, CheckpointJson(c, Seal("z"), 1, 1, s1)}}, 1, "Lauf 2 folgt nicht auf Lauf 1"},
        {"an older server: no chain", {{1, s1, "", {}, ""}, {2, s2, Seal("x"), {}, ""}}, 0, ""},
        {"the same numbers in another record", {{1, s1, ""}, {2, Seal("b2"), Seal("b1"), {}, RecordB}}, 0, ""},
    };
    // Each case gets a database file of its own, numbered by n, so no case sees another's runs.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        FleetDatabase db({dir.filePath(QStringLiteral("chain-%1.sqlite").arg(n++)), {}});
        Fleet fleet(db, logger());
        for (int pass = 0; pass < 2; ++pass) { // the second time: all sent again
            for (const Run& run : c.runs) {
                QByteArray json = ChainRunJson("m", run.record, run.id, run.seal, run.prev, run.checkpoint);
                if (run.record.isEmpty()) { // as an older server sends it
                    QJsonObject old = QJsonDocument::fromJson(json).object();
                    old.remove("record_id");
                    old.remove("prev_seal");
                    json = QJsonDocument(old).toJson(QJsonDocument::Compact);
                }
                // All receipts use the same clock, so the order in each case's list is the only
                // order the fleet sees.
                fleet.receive(Topic("m", "run"), json, Day5());
            }
        }
        // Every run is sent twice, yet each break is counted and logged once, so a repeated break
        // is recognised as known.
        EXPECT_EQ(fleet.counts().chainBreaks, c.breaks);
        const QStringList breaks = log.filter("Kette der Maschine m gebrochen");
        EXPECT_EQ(breaks.size(), c.breaks) << log.join('\n').toStdString();
        if (c.breaks) {
            EXPECT_TRUE(breaks[0].contains(QString::fromUtf8(c.says))) << breaks[0].toStdString();
            // The first break line is also the machine's warning.
            EXPECT_EQ(ViewOf(fleet.machines()[0]).warning, breaks[0]);
        }
    }
}

// Fields that name the chain are checked like the others: a record id that is not lowercase hex,
// or a checkpoint with a malformed field, refuses the whole run with a logged reason and stores
// nothing.
TEST_F(FleetRecordTest, ARunWithAMalformedRecordIdOrCheckpointIsRefused) {
    FleetDatabase db({path(), {}});
    Fleet fleet(db, logger());
    QJsonObject badPoint = CheckpointJson(Seal("c"), Seal("1"), 1, 1, Seal("1"));
    // Sets removed to a text, which the checkpoint check refuses.
    badPoint["removed"] = "viele";
    const struct { const char* name; QByteArray payload; const char* why; } cases[] = {
        {"record id not hex", ChainRunJson("m", "XYZ", 1, Seal("1"), ""), "record_id"},
        {"record id upper case", ChainRunJson("m", RecordA.toUpper(), 1, Seal("1"), ""), "record_id"},
        {"checkpoint field", ChainRunJson("m", RecordA, 2, Seal("2"), Seal("c"), badPoint), "checkpoint"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        fleet.receive(Topic("m", "run"), c.payload, Day5());
        // log is cleared before each case, so exactly one line per refusal is expected.
        ASSERT_EQ(log.size(), 1);
        EXPECT_TRUE(log[0].contains("Nachricht verworfen") && log[0].contains(c.why)) << log[0].toStdString();
    }
    // None of the three refused runs reached the record.
    EXPECT_EQ(db.runCount(), 0);
}

// A machine whose clock runs far ahead: its state and run are kept, marked,
// and never freeze its row; the last run shown is the one received last.
TEST_F(FleetRecordTest, AStateOrRunAheadOfTheClockIsMarkedAndFreezesNothing) {
    // Sets the process-wide default locale to German so the table texts match; later tests in the
    // same run see it too.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const qint64 now = Day5(10);
    {
        FleetDatabase db({path(), {}});
        Fleet fleet(db, logger());
        // State and run times far beyond now are kept and flagged rather than dropped.
        fleet.receive(Topic("m", "state"), StateJson("m", "2027-06-01T00:00:00.000Z", "heating", 3, 50), now);
        fleet.receive(Topic("m", "run"), RunJson("m", 999999, "2027-06-01T00:00:00.000Z"), now);
        const MachineView ahead = ViewOf(fleet.machines()[0]);
        EXPECT_TRUE(ahead.stateAhead);
        EXPECT_TRUE(ahead.runAhead);
        // The model's clock is the fixed now, so what counts as ahead does not depend on the real
        // time.
        FleetTableModel model(fleet, [now]() { return now; });
        EXPECT_EQ(model.data(model.index(0, FleetTableModel::Betriebsart), Qt::DisplayRole).toString(), "Heizen (Zeit voraus)");
        EXPECT_TRUE(model.data(model.index(0, FleetTableModel::LetzterLauf), Qt::DisplayRole).toString().endsWith("(Zeit voraus)"));
        // Within the bound: not marked.
        fleet.receive(Topic("m", "state"), StateJson("m", "2026-01-05T10:09:00.000Z", "heating", 4, 50), now);
        // 10:09 is nine minutes after now and is not marked, so the bound is larger than nine
        // minutes.
        EXPECT_FALSE(fleet.machines()[0].stateAhead);
        // Ending on an ahead state means the reopened record starts from a flagged state, which
        // the second half needs.
        fleet.receive(Topic("m", "state"), StateJson("m", "2027-06-01T00:00:00.000Z", "heating", 5, 50), now);
    }
    // Also after a start again, the next state and run are shown.
    FleetDatabase db({path(), {}});
    Fleet fleet(db, logger());
    // The ahead flag was stored with the state and read back.
    ASSERT_TRUE(fleet.machines()[0].stateAhead);
    // This state is older than the stored one yet replaces it, and run 7 replaces run 999999
    // though its number and start are both lower, so neither a future time nor a large number
    // freezes the row.
    fleet.receive(Topic("m", "state"), StateJson("m", "2026-01-05T10:01:00.000Z", "washing", 20, 60), now);
    fleet.receive(Topic("m", "run"), RunJson("m", 7, "2026-01-05T08:00:00.000Z"), now);
    const MachineView view = ViewOf(fleet.machines()[0]);
    EXPECT_EQ(view.operationMode, "washing");
    EXPECT_EQ(view.step, 20);
    EXPECT_FALSE(view.stateAhead);
    EXPECT_EQ(view.runId, 7);
    EXPECT_FALSE(view.runAhead);
}

// A record of version 1 (runs by machine and number) is brought to version
// 2: its runs belong to the record "" with their seals, so that an older
// server's run sent again is a duplicate, not another seal.
TEST_F(FleetRecordTest, ARecordOfVersionOneIsMigratedWithItsSeals) {
    {
        // Builds a version-1 file by hand: runs keyed only by machine and number, no record or
        // seal column, and one machine row.
        QSqlDatabase raw = QSqlDatabase::addDatabase("QSQLITE", "v1");
        raw.setDatabaseName(path());
        ASSERT_TRUE(raw.open());
        QSqlQuery q(raw);
        for (const char* sql : {
                 "CREATE TABLE fleet_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)",
                 "INSERT INTO fleet_meta VALUES ('schema_version', '1')",
                 "CREATE TABLE runs (machine_id TEXT NOT NULL, run_id BIGINT NOT NULL, start_ms BIGINT NOT NULL, payload TEXT NOT NULL, PRIMARY KEY (machine_id, run_id))",
                 "CREATE INDEX runs_by_start ON runs (start_ms)",
                 "CREATE TABLE faults (machine_id TEXT NOT NULL, time_ms BIGINT NOT NULL, event TEXT NOT NULL, tips TEXT NOT NULL, PRIMARY KEY (machine_id, time_ms, event))",
                 "CREATE TABLE machines (machine_id TEXT PRIMARY KEY, availability TEXT NOT NULL, availability_since_ms BIGINT NOT NULL, last_seen_ms BIGINT NOT NULL, state TEXT NOT NULL, last_run TEXT NOT NULL, fault_since_ms BIGINT NOT NULL, fault_tips TEXT NOT NULL)",
                 "INSERT INTO machines VALUES ('m', 'online', 5, 6, '', '', 0, '[]')"}) {
            // Each statement must succeed, or the file would not match version 1 and the migration
            // check would prove nothing.
            ASSERT_TRUE(q.exec(sql)) << sql;
        }
        // Run 17's stored payload is RunJson's text, which carries the seal the migration must
        // recover.
        q.prepare("INSERT INTO runs VALUES ('m', 17, ?, ?)");
        q.addBindValue(Day5(6));
        q.addBindValue(QString::fromUtf8(RunJson("m", 17, "2026-01-05T06:00:00.000Z")));
        ASSERT_TRUE(q.exec());
        raw.close();
    }
    // The raw connection is closed and removed before FleetDatabase opens the same file and
    // migrates it.
    QSqlDatabase::removeDatabase("v1");
    FleetDatabase db({path(), {}});
    ASSERT_FALSE(db.failure()) << db.failure()->toStdString();
    EXPECT_EQ(FleetDatabase::SchemaVersion(), 2);
    Fleet fleet(db, logger());
    ASSERT_EQ(fleet.machines().size(), 1u);
    EXPECT_EQ(fleet.machines()[0].availability, "online");
    // Migrated runs belong to the empty record id, the one a run without record_id falls under.
    const std::vector<HeldRun> held = db.heldRuns("m", "");
    ASSERT_EQ(held.size(), 1u);
    // The seal is taken from the stored payload, so it equals the seal the run message itself
    // carries.
    EXPECT_EQ(held[0].seal, "5f0c");
    // The same run from an older server is now a duplicate: same machine, empty record, number and
    // seal, so no variant and no line.
    fleet.receive(Topic("m", "run"), RunJson("m", 17, "2026-01-05T06:00:00.000Z"), Day5());
    EXPECT_EQ(fleet.counts().runsDuplicate, 1);
    EXPECT_EQ(db.variantCount(), 0);
    EXPECT_TRUE(log.isEmpty()) << log.join('\n').toStdString();
}

// A cell a spreadsheet would read as a formula is made inert; numbers, also
// negative ones, stay numbers; the German form takes ";" and decimal commas.
TEST(FleetCsvTest, FormulasAreMadeInertAndNumbersStayNumbers) {
    // Each value goes in an extra field x, written after the empty contract columns as the last
    // cell. Texts starting with =, +, -, @, or those after leading blanks or a tab, get a leading
    // apostrophe; a text that reads as a number, even negative, stays; a cell with a quote or the
    // separator is quoted with quotes doubled; only JSON numbers take a decimal comma in German;
    // arrays join with " | ".
    const struct { const char* name; QJsonValue value; const char* plain; const char* german; } cases[] = {
        {"formula", "=HYPERLINK(\"x\")", "\"'=HYPERLINK(\"\"x\"\")\"", "\"'=HYPERLINK(\"\"x\"\")\""},
        {"plus", "+1+2", "'+1+2", "'+1+2"},
        {"minus", "-2+3", "'-2+3", "'-2+3"},
        {"at", "@SUM(A1)", "'@SUM(A1)", "'@SUM(A1)"},
        {"after blanks", "  =1", "'  =1", "'  =1"},
        {"after a tab", "\t=1", "'\t=1", "'\t=1"},
        {"a text number, negative", "-3.5", "-3.5", "-3.5"},
        {"a number, negative", -3.5, "-3.5", "-3,5"},
        {"a number", 1323.6, "1323.6", "1323,6"},
        {"an integer", 17, "17", "17"},
        {"a plain text", "Normal 65°C", "Normal 65°C", "Normal 65°C"},
        {"a text with the separator", "a;b", "a;b", "\"a;b\""},
        {"a list with a formula", QJsonArray{"=1", "b"}, "'=1 | b", "'=1 | b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QJsonObject run{{"machine_id", "m"}, {"run_id", 1}, {"x", c.value}};
        // Row 1 after the header is the only data row.
        const QByteArray plain = RunsCsv({run}).split('\n')[1];
        EXPECT_EQ(plain, QByteArray("m,1,,,,,,,,,,,,,,,,,,,,,,,") + c.plain);
        QByteArray german = RunsCsv({run}, CsvForm::German);
        // The German form begins with the three-byte UTF-8 byte order mark, which the plain form
        // lacks.
        ASSERT_TRUE(german.startsWith("\xEF\xBB\xBF"));
        EXPECT_EQ(german.split('\n')[1], QByteArray("m;1;;;;;;;;;;;;;;;;;;;;;;;") + c.german);
    }
    const QList<QByteArray> lines =
        RunsCsv({QJsonDocument::fromJson(RunJson("spuele-1", 17, "2026-01-05T06:00:00.000Z")).object()},
                CsvForm::German).mid(3).split('\n');
    EXPECT_TRUE(lines[0].startsWith("machine_id;run_id;seal;program;")) << lines[0].toStdString();
    // RunJson's values as a German row: JSON numbers take decimal commas, texts and times stay as
    // sent.
    EXPECT_EQ(lines[1], "spuele-1;17;5f0c;Normal 65°C;6e32f87e501e;Brovik 2.0;"
                        "2026-01-05T06:00:00.000Z;2026-01-05T07:31:08.000Z;1;finished;;0,961;60;"
                        "1323,6;3600;26;64,15;65,42;65;120;held;21,127;4362;2423,3");
}

// A verdict the fleet does not know, as the network sent it: plain text in
// the table and in its tooltip, never markup.
TEST_F(FleetRecordTest, TextsFromTheNetworkAreNeverRichText) {
    FleetDatabase db({path(), {}});
    Fleet fleet(db, logger());
    FleetTableModel model(fleet, []() { return Day5(); });
    // Wires the fleet's change callback to the model, so the run received next appears as a row.
    fleet.setChanged([&](int index) { model.machineChanged(index); });
    // A verdict the fleet has no word for, with tags in it.
    const QString markup = "<img src=http://x/y.png><b>gut</b>";
    fleet.receive(Topic("m", "run"), RunJson("m", 1, "2026-01-05T06:00:00.000Z", markup), Day5());
    ASSERT_EQ(model.rowCount(), 1);
    // The display role returns the text exactly as received.
    EXPECT_EQ(model.data(model.index(0, FleetTableModel::Urteil), Qt::DisplayRole).toString(), markup);
    const QString tip = model.data(model.index(0, FleetTableModel::Urteil), Qt::ToolTipRole).toString();
    EXPECT_FALSE(tip.contains("<img")) << tip.toStdString();
    // Qt renders tooltip text that looks like rich text as HTML, so the tooltip escapes the angle
    // brackets and the tags show as characters.
    EXPECT_TRUE(tip.contains("&lt;img src=http://x/y.png&gt;&lt;b&gt;gut&lt;/b&gt;")) << tip.toStdString();
    // Text without markup characters passes PlainTip unchanged.
    EXPECT_EQ(PlainTip("65 °C erreicht"), "65 °C erreicht");
}

// The witness: every run the fleet holds is in the machine's file with the
// same seal, but for those the file's newest checkpoint removed, when that
// checkpoint agrees with what the fleet received.
TEST(FleetWitnessTest, HoldsTheFileAgainstTheFleetsSeals) {
    // Seals come from the run number, so file and held runs agree unless a case changes one.
    const auto seal = [](int n) { return test::Seal(QString::number(n)); };
    const QString cp = test::Seal("cp");
    // The fleet holds runs 1 to 5 without checkpoints.
    std::vector<WitnessedRun> held;
    for (int n = 1; n <= 5; ++n) {
        held.push_back({n, seal(n), std::nullopt});
    }
    std::vector<WitnessedRun> heldWithPoint = held;
    heldWithPoint[3].checkpoint = RunCheckpoint{cp, seal(3), 2, 2, seal(2)}; // before run 4
    // A record file holding runs from the given number through 6, with an optional newest
    // checkpoint.
    const auto file = [&](int from, std::optional<RecordFileCheckpoint> point = std::nullopt) {
        RecordFile f;
        f.recordId = test::RecordA;
        for (int n = from; n <= 6; ++n) {
            f.seals.insert(n, n == 6 ? QString() : seal(n)); // 6: running
        }
        f.newestCheckpoint = point;
        return f;
    };
    // The file's newest checkpoint agreeing with the held runs; movedStart changes only its
    // throughSeal and otherPoint only its own seal.
    const RecordFileCheckpoint goodPoint{3, 2, 2, seal(2), seal(3), cp};
    RecordFileCheckpoint movedStart = goodPoint;
    movedStart.throughSeal = test::Seal("forged");
    RecordFileCheckpoint otherPoint = goodPoint;
    otherPoint.seal = test::Seal("other checkpoint");
    RecordFile tampered = file(1);
    // Run 3's seal in the file differs from the held one.
    tampered.seals[3] = test::Seal("changed");
    // first is the first run where file and fleet disagree, -1 when they agree. file(3, goodPoint)
    // lacks runs 1 and 2, which the checkpoint accounts for, so it holds; file(4, goodPoint) also
    // lacks run 3, which it does not cover, so it fails at 3. Run 6 is open in the file and not
    // held, and breaks no case.
    const struct {
        const char* name;
        RecordFile file;
        const std::vector<WitnessedRun>* runs;
        bool holds;
        qint64 first;
        const char* says;
    } cases[] = {
        {"whole", file(1), &held, true, -1, "5 Läufe"},
        {"a seal changed", tampered, &held, false, 3, "Siegel"},
        {"oldest runs deleted by hand, no checkpoint", file(3), &held, false, 1, "fehlt"},
        {"removed by the checkpoint", file(3, goodPoint), &held, true, -1, "2 durch Aufräumen"},
        {"removed, the checkpoint received", file(3, goodPoint), &heldWithPoint, true, -1, "2 durch Aufräumen"},
        {"a checkpoint naming another seal for its last run", file(3, movedStart), &held, false, 1, "Prüfpunkt"},
        {"a checkpoint other than the one received", file(3, otherPoint), &heldWithPoint, false, 1, "Prüfpunkt"},
        {"more deleted than the checkpoint removed", file(4, goodPoint), &held, false, 3, "fehlt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Witness takes the file and the held runs and returns whether they agree, the first
        // disagreeing run and a text.
        const WitnessVerdict verdict = Witness(c.file, *c.runs);
        EXPECT_EQ(verdict.holds, c.holds) << verdict.text.toStdString();
        EXPECT_EQ(verdict.firstRun, c.first);
        EXPECT_TRUE(verdict.text.contains(QString::fromUtf8(c.says))) << verdict.text.toStdString();
    }
}

// The subscriber's login: a password file others may read is not used, a
// password goes only over TLS or to this machine, TLS that cannot be set up
// is no connection; each refusal before anything connects.
TEST(FleetSubscriberTest, APasswordNeverGoesWhereItMustNotAndTlsNeverFallsBack) {
    QTemporaryDir dir;
    // Writes the password to a file and sets its permissions after closing it, returning the path.
    const auto passwordFile = [&](const char* name, QFile::Permissions permissions) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("geheim\n");
        file.close();
        file.setPermissions(permissions);
        return file.fileName();
    };
    // mine is readable only by its owner; open is also readable by group and others.
    const QString mine = passwordFile("mine", QFile::ReadOwner | QFile::WriteOwner);
    const QString open = passwordFile("open", QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    const struct { const char* name; QString host; QString passwordFile; QString caFile; const char* why; } cases[] = {
        {"a password file others may read", "127.0.0.1", open, {}, "für andere lesbar"},
        {"a password in clear to another host", "192.0.2.1", mine, {}, "Klartext"},
        {"a password in clear to a named host", "broker.example", mine, {}, "Klartext"},
        {"a CA file that is not there", "192.0.2.1", {}, dir.filePath("missing.crt"), "TLS"},
        {"a password to this machine", "127.0.0.1", mine, {}, nullptr},
        {"a password to localhost", "localhost", mine, {}, nullptr},
        {"no password to another host", "192.0.2.1", {}, {}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BrokerSettings settings;
        settings.host = c.host;
        settings.port = 1; // nothing listens: no connection is made in any case
        settings.user = "brovik";
        settings.passwordFile = c.passwordFile;
        settings.caFile = c.caFile;
        settings.clientId = "fleet-login-test";
        MqttSubscriber subscriber(settings);
        QString error;
        // start reports refusal through its return value and error text; the allowed cases return
        // true although nothing listens on port 1, so start does not wait for a connection.
        const bool started = subscriber.start(&error);
        EXPECT_EQ(started, c.why == nullptr) << error.toStdString();
        EXPECT_EQ(subscriber.running(), started);
        if (c.why) {
            EXPECT_TRUE(error.contains(QString::fromUtf8(c.why))) << error.toStdString();
            // No refusal text may contain the password read from the file.
            EXPECT_FALSE(error.contains("geheim"));
        }
        // stop is called in every case, also after a refusal.
        subscriber.stop();
    }
}

TEST(FleetPgConnectionTest, ReadsTheConnectionAndRefusesAPassword) {
    // Keyword=value pairs: host, port, dbname and user are taken out and the rest is kept in
    // options as written.
    const PgConnection pg = ParsePgConnection("host=db.site port=5433 dbname=fleet user=brovik sslmode=verify-full");
    EXPECT_EQ(pg.error, "");
    EXPECT_EQ(pg.host, "db.site");
    EXPECT_EQ(pg.port, 5433);
    EXPECT_EQ(pg.dbname, "fleet");
    EXPECT_EQ(pg.user, "brovik");
    EXPECT_EQ(pg.options, "sslmode=verify-full");
    // A password in the text is refused, a missing dbname is an error, and so is a port that is
    // not a number.
    EXPECT_TRUE(ParsePgConnection("dbname=x password=geheim").error.contains("Passwort"));
    EXPECT_TRUE(ParsePgConnection("host=x").error.contains("dbname"));
    EXPECT_TRUE(ParsePgConnection("dbname=x port=abc").error.contains("Port"));
}

TEST(FleetCsvTest, OneRowPerRunWithEveryFieldQuotedWhereNeeded) {
    QJsonObject run = QJsonDocument::fromJson(RunJson("spuele-1", 17, "2026-01-05T06:00:00.000Z")).object();
    // The comma in the first tip forces the cell to be quoted, and the second tip's quotes are
    // doubled inside it.
    run["fault_tips"] = QJsonArray{"Tip, mit Komma", "\"zitiert\""};
    run["firmware"] = "1.2"; // a field the contract does not name
    // a0 null leaves its cell empty in the second row.
    QJsonObject second = QJsonDocument::fromJson(RunJson("spuele-2", 3, "2026-01-05T08:00:00.000Z")).object();
    second["a0"] = QJsonValue::Null;
    const QList<QByteArray> lines = RunsCsv({run, second}).split('\n');
    ASSERT_EQ(lines.size(), 4); // header, two runs, the empty rest after the last newline
    // The header lists the contract columns in a fixed order and appends the unknown field after
    // them.
    EXPECT_EQ(lines[0], "machine_id,run_id,seal,program,program_version,software_version,start,"
                        "end,start_step,ending,fault_tips,a0,a0_target,hue,hue_target,hold_s,"
                        "hold_min_c,hold_max_c,setpoint_c,hold_target_s,verdict,water_l,heater_s,"
                        "energy_wh,firmware");
    EXPECT_EQ(lines[1], "spuele-1,17,5f0c,Normal 65°C,6e32f87e501e,Brovik 2.0,"
                        "2026-01-05T06:00:00.000Z,2026-01-05T07:31:08.000Z,1,finished,"
                        "\"Tip, mit Komma | \"\"zitiert\"\"\",0.961,60,1323.6,3600,26,64.15,65.42,"
                        "65,120,held,21.127,4362,2423.3,1.2");
    EXPECT_TRUE(lines[2].startsWith("spuele-2,3,")) << lines[2].toStdString();
    EXPECT_TRUE(lines[2].contains(",finished,,,60,")) << lines[2].toStdString(); // a0 unknown
    EXPECT_TRUE(lines[2].endsWith(",")) << lines[2].toStdString();              // no firmware
}

TEST_F(FleetRecordTest, TheTableShowsEachMachineInGermanAndFollowsChanges) {
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    FleetDatabase db({path(), {}});
    Fleet fleet(db, logger());
    // The fleet's clock on the machines' day: their times are not ahead of it.
    const qint64 now = QDateTime(QDate(2026, 1, 5), QTime(10, 0), Qt::UTC).toMSecsSinceEpoch();
    FleetTableModel model(fleet, [now]() { return now; });
    // Fleet changes reach the model through machineChanged, which the dataChanged check at the end
    // depends on.
    fleet.setChanged([&](int index) { model.machineChanged(index); });
    // Online 125 minutes before now, shown as 2 h 05 min.
    fleet.receive(Topic("spuele-1", "availability"), "online", now - 125 * 60 * 1000);
    fleet.receive(Topic("spuele-1", "state"), StateJson("spuele-1", "2026-01-05T06:10:00.000Z", "heating", 15, 52.31), now);
    fleet.receive(Topic("spuele-1", "run"), RunJson("spuele-1", 17, "2026-01-05T06:00:00.000Z"), now);
    // Offline three minutes before now.
    fleet.receive(Topic("spuele-2", "availability"), "offline", now - 3 * 60 * 1000);
    fleet.receive(Topic("spuele-2", "fault"), FaultJson("spuele-2", "2026-01-05T09:00:00.000Z", true), now);
    // Rows follow the order machines first appeared: spuele-1 is row 0, spuele-2 row 1.
    ASSERT_EQ(model.rowCount(), 2);
    const auto text = [&](int row, int column) {
        return model.data(model.index(row, column), Qt::DisplayRole).toString();
    };
    EXPECT_EQ(model.headerData(FleetTableModel::Stoerung, Qt::Horizontal, Qt::DisplayRole).toString(), "Offene Störung");
    EXPECT_EQ(text(0, FleetTableModel::Maschine), "spuele-1");
    EXPECT_EQ(text(0, FleetTableModel::Verbindung), "online");
    EXPECT_EQ(text(0, FleetTableModel::Seit), "2 h 05 min");
    EXPECT_EQ(text(0, FleetTableModel::Betriebsart), "Heizen");
    EXPECT_EQ(text(0, FleetTableModel::Schritt), "15 / 46");
    // 52.31 is shown with one decimal and a decimal comma.
    EXPECT_EQ(text(0, FleetTableModel::Temperatur), "52,3 °C");
    EXPECT_EQ(text(0, FleetTableModel::A0), "0,96");
    // 1323.6 rounds to a whole number written with the German thousands dot.
    EXPECT_EQ(text(0, FleetTableModel::Hue), "1.324");
    // The hold's 26 s, then 64.15 and 65.42 rounded to one decimal.
    EXPECT_EQ(text(0, FleetTableModel::Halten), "26 s, 64,2–65,4 °C");
    EXPECT_EQ(text(0, FleetTableModel::Urteil), "gehalten");
    // The tooltip spells the verdict out with the run's setpoint.
    EXPECT_EQ(model.data(model.index(0, FleetTableModel::Urteil), Qt::ToolTipRole).toString(),
              "65 °C erreicht und gehalten");
    EXPECT_EQ(text(0, FleetTableModel::Stoerung), "");
    EXPECT_EQ(text(1, FleetTableModel::Verbindung), "offline");
    EXPECT_EQ(text(1, FleetTableModel::Seit), "3 min");
    // The open fault's tips fill the column for spuele-2.
    EXPECT_EQ(text(1, FleetTableModel::Stoerung), "Füllmenge in Zeitrahmen zu klein, Wasserhahn offen?");
    // A change reaches the table as that row's change.
    int changedRow = -1;
    // Records the first row of the last dataChanged signal.
    QObject::connect(&model, &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex& from, const QModelIndex&) { changedRow = from.row(); });
    // A reset after the open fault closes it, and the model signals spuele-2's row.
    fleet.receive(Topic("spuele-2", "fault"), FaultJson("spuele-2", "2026-01-05T09:10:00.000Z", false), now);
    EXPECT_EQ(changedRow, 1);
    EXPECT_EQ(text(1, FleetTableModel::Stoerung), "");
}

TEST(FleetWordsTest, DurationsAndWords) {
    // Under a minute shows 0 min; minutes are two-digit after hours, so 61 minutes gives 1 h 01
    // min; from a day on the minutes are dropped and the day word takes its plural, so 50 hours
    // gives 2 days and 2 h; a negative span shows as 0 min.
    const struct { qint64 ms; const char* text; } durations[] = {
        {0, "0 min"}, {59 * 1000, "0 min"}, {61 * 60 * 1000, "1 h 01 min"},
        {25 * 3600 * 1000LL, "1 Tag 1 h"}, {50 * 3600 * 1000LL, "2 Tage 2 h"}, {-5, "0 min"}};
    for (const auto& d : durations) {
        EXPECT_EQ(ElapsedText(d.ms), QString::fromUtf8(d.text));
    }
    // VerdictText puts the setpoint into the sentence; without a setpoint the none verdict still
    // has a text.
    EXPECT_EQ(VerdictText("not-reached", 65.0), "65 °C nicht erreicht");
    EXPECT_EQ(VerdictText("none", std::nullopt), "ohne Reinigen");
    EXPECT_EQ(OperationModeText("washing"), "Umwälzen");
    EXPECT_EQ(OperationModeText("new-word"), "new-word"); // shown as it came
}

} // namespace
} // namespace brovik::fleet
