// The fleet's logic with its SQLite record: what it takes from a message and
// what it refuses, what it keeps of each machine, the CSV, the window's table.

#include "fleet/adapters/FleetDatabase.h"
#include "fleet/core/Fleet.h"
#include "fleet/core/FleetCsv.h"
#include "fleet/ui/FleetTableModel.h"
#include "tests/fleet/FleetMessages.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTimeZone>
#include <QLocale>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace brovik::fleet {
namespace {

using test::FaultJson;
using test::RunJson;
using test::StateJson;
using test::Topic;

struct BadCase {
    const char* name;
    QByteArray topic;
    QByteArray payload;
    const char* why; // a part of the reason given
};

TEST(FleetMessageTest, RefusesWhatIsNotTheContractsWithAReason) {
    const QByteArray run = RunJson("spuele-1", 17, "2026-01-05T06:00:00.000Z");
    QByteArray noRunId = run;
    noRunId.replace("\"run_id\":17,", "");
    QByteArray textRunId = run;
    textRunId.replace("\"run_id\":17", "\"run_id\":\"17\"");
    QByteArray fractionRunId = run;
    fractionRunId.replace("\"run_id\":17", "\"run_id\":17.5");
    QByteArray negativeRunId = run;
    negativeRunId.replace("\"run_id\":17", "\"run_id\":-3");
    QByteArray badStart = run;
    badStart.replace("2026-01-05T06:00:00.000Z", "gestern");
    QByteArray tipsNotTexts = run;
    tipsNotTexts.replace("\"fault_tips\":[]", "\"fault_tips\":[1,2]");
    QByteArray a0Text = run;
    a0Text.replace("\"a0\":0.961", "\"a0\":\"viel\"");
    QByteArray huge = "{\"machine_id\":\"spuele-1\",\"pad\":\"" + QByteArray(MaxPayload, 'x') + "\"}";
    QByteArray stateTemp = StateJson("spuele-1", "2026-01-05T06:10:00.000Z", "heating", 15, 52.3);
    stateTemp.replace("\"temperature_c\":52.3", "\"temperature_c\":\"warm\"");
    QByteArray stateFault = StateJson("spuele-1", "2026-01-05T06:10:00.000Z", "heating", 15, 52.3);
    stateFault.replace("\"latched\":false", "\"latched\":\"ja\"");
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
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.name);
        const FleetMessage message = ParseFleetMessage(c.topic, c.payload);
        EXPECT_EQ(message.kind, FleetMessage::Kind::Rejected);
        EXPECT_TRUE(message.why.contains(QString::fromUtf8(c.why))) << message.why.toStdString();
    }
}

TEST(FleetMessageTest, ReadsTheContractsMessages) {
    const FleetMessage run =
        ParseFleetMessage(Topic("spuele-1", "run"), RunJson("spuele-1", 17, "2026-01-05T06:00:00.000Z"));
    ASSERT_EQ(run.kind, FleetMessage::Kind::Run) << run.why.toStdString();
    EXPECT_EQ(run.runId, 17);
    EXPECT_EQ(run.timeMs, QDateTime(QDate(2026, 1, 5), QTime(6, 0), Qt::UTC).toMSecsSinceEpoch());
    const FleetMessage state = ParseFleetMessage(
        Topic("spuele_2", "state"), StateJson("spuele_2", "2026-01-05T06:10:00.000Z", "heating", 15, 52.3));
    EXPECT_EQ(state.kind, FleetMessage::Kind::State) << state.why.toStdString();
    const FleetMessage nulls = ParseFleetMessage(
        Topic("M-3", "state"),
        R"({"machine_id":"M-3","time":"2026-01-05T06:10:00.000Z","operation_mode":"starting",)"
        R"("program":null,"step":null,"temperature_c":null,"fault":{"latched":false,"tips":[]}})");
    EXPECT_EQ(nulls.kind, FleetMessage::Kind::State) << nulls.why.toStdString();
    const FleetMessage fault = ParseFleetMessage(
        Topic("spuele-1", "fault"), FaultJson("spuele-1", "2026-01-05T06:12:00.000Z", true));
    EXPECT_EQ(fault.kind, FleetMessage::Kind::Fault);
    EXPECT_TRUE(fault.latched);
    const FleetMessage offline = ParseFleetMessage(Topic("spuele-1", "availability"), "offline");
    EXPECT_EQ(offline.kind, FleetMessage::Kind::Availability);
    EXPECT_FALSE(offline.online);
}

class FleetRecordTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path() const { return dir.filePath("fleet.sqlite"); }
    QStringList log;
    Fleet::Log logger() {
        return [this](const QString& line) { log << line; };
    }
};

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
            fleet.receive(Topic("spuele-2", "run"), RunJson("spuele-2", 17, "2026-01-05T08:00:00.000Z", "not-held", 0.2), 3000);
        }
        fleet.receive(Topic("spuele-2", "fault"), FaultJson("spuele-2", "2026-01-05T09:00:00.000Z", true), 4000);
        fleet.receive(Topic("spuele-2", "fault"), FaultJson("spuele-2", "2026-01-05T09:00:00.000Z", true), 4000);
        fleet.receive(Topic("spuele-1", "availability"), "online", 5000); // no change
        fleet.receive(Topic("spuele-2", "availability"), "offline", 6000);
        fleet.receive(Topic("spuele-1", "run"), "{\"machine_id\":\"spuele-1\"", 7000);

        EXPECT_EQ(fleet.counts().runsStored, 2);
        EXPECT_EQ(fleet.counts().runsDuplicate, 2);
        EXPECT_EQ(fleet.counts().rejected, 1);
        ASSERT_EQ(log.size(), 1);
        EXPECT_TRUE(log[0].startsWith("Nachricht verworfen (brovik/spuele-1/run")) << log[0].toStdString();
        EXPECT_EQ(db.runCount(), 2);
        EXPECT_EQ(db.faultCount(), 1);
        ASSERT_FALSE(changed.empty());
        EXPECT_EQ(changed.front(), 0);
        EXPECT_EQ(changed.size(), 11u); // every accepted message
    }
    // Opened again, the record gives back each machine as it was.
    FleetDatabase db({path(), {}});
    Fleet fleet(db, logger());
    ASSERT_EQ(fleet.machines().size(), 2u);
    const MachineView one = ViewOf(fleet.machines()[fleet.indexOf("spuele-1")]);
    EXPECT_EQ(one.online, 1);
    EXPECT_EQ(one.sinceMs, 1000);
    EXPECT_EQ(one.operationMode, "heating");
    EXPECT_EQ(one.step, 15);
    EXPECT_DOUBLE_EQ(*one.temperatureC, 52.31);
    EXPECT_EQ(one.runId, 17);
    EXPECT_EQ(one.verdict, "held");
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
    const auto open = [&]() {
        return !fleet.machines().empty() && fleet.machines()[0].faultSinceMs != 0;
    };
    fleet.receive(Topic("m", "fault"), FaultJson("m", "2026-01-05T09:00:00.000Z", true), 1);
    ASSERT_EQ(fleet.machines().size(), 1u);
    EXPECT_TRUE(open());
    // A reset older than the fault (sent late) leaves it open.
    fleet.receive(Topic("m", "fault"), FaultJson("m", "2026-01-05T08:00:00.000Z", false), 2);
    EXPECT_TRUE(open());
    fleet.receive(Topic("m", "fault"), FaultJson("m", "2026-01-05T09:05:00.000Z", false), 3);
    EXPECT_FALSE(open());
    // A state with a fault latched opens one the fleet never heard of...
    fleet.receive(Topic("m", "state"), StateJson("m", "2026-01-05T10:00:00.000Z", "fault", 12, 40, true), 4);
    EXPECT_TRUE(open());
    // ...an older state changes nothing, a newer one without a fault ends it.
    fleet.receive(Topic("m", "state"), StateJson("m", "2026-01-05T09:59:00.000Z", "ready", 0, 40), 5);
    EXPECT_TRUE(open());
    EXPECT_EQ(ViewOf(fleet.machines()[0]).operationMode, "fault");
    fleet.receive(Topic("m", "state"), StateJson("m", "2026-01-05T10:01:00.000Z", "ready", 0, 40), 6);
    EXPECT_FALSE(open());
    EXPECT_EQ(db.faultCount(), 3); // the three events as they came
}

TEST_F(FleetRecordTest, ARecordOfANewerVersionIsRefused) {
    {
        FleetDatabase db({path(), {}});
        ASSERT_FALSE(db.failure());
    }
    {
        QSqlDatabase raw = QSqlDatabase::addDatabase("QSQLITE", "raw");
        raw.setDatabaseName(path());
        ASSERT_TRUE(raw.open());
        QSqlQuery(raw).exec("UPDATE fleet_meta SET value = '99' WHERE key = 'schema_version'");
        raw.close();
    }
    QSqlDatabase::removeDatabase("raw");
    FleetDatabase db({path(), {}});
    ASSERT_TRUE(db.failure());
    EXPECT_TRUE(db.failure()->contains("neuer als dieses Programm")) << db.failure()->toStdString();
}

TEST(FleetPgConnectionTest, ReadsTheConnectionAndRefusesAPassword) {
    const PgConnection pg = ParsePgConnection("host=db.site port=5433 dbname=fleet user=brovik sslmode=verify-full");
    EXPECT_EQ(pg.error, "");
    EXPECT_EQ(pg.host, "db.site");
    EXPECT_EQ(pg.port, 5433);
    EXPECT_EQ(pg.dbname, "fleet");
    EXPECT_EQ(pg.user, "brovik");
    EXPECT_EQ(pg.options, "sslmode=verify-full");
    EXPECT_TRUE(ParsePgConnection("dbname=x password=geheim").error.contains("Passwort"));
    EXPECT_TRUE(ParsePgConnection("host=x").error.contains("dbname"));
    EXPECT_TRUE(ParsePgConnection("dbname=x port=abc").error.contains("Port"));
}

TEST(FleetCsvTest, OneRowPerRunWithEveryFieldQuotedWhereNeeded) {
    QJsonObject run = QJsonDocument::fromJson(RunJson("spuele-1", 17, "2026-01-05T06:00:00.000Z")).object();
    run["fault_tips"] = QJsonArray{"Tip, mit Komma", "\"zitiert\""};
    run["firmware"] = "1.2"; // a field the contract does not name
    QJsonObject second = QJsonDocument::fromJson(RunJson("spuele-2", 3, "2026-01-05T08:00:00.000Z")).object();
    second["a0"] = QJsonValue::Null;
    const QList<QByteArray> lines = RunsCsv({run, second}).split('\n');
    ASSERT_EQ(lines.size(), 4); // header, two runs, the empty rest after the last newline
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
    const qint64 now = 10 * 3600 * 1000;
    FleetTableModel model(fleet, [now]() { return now; });
    fleet.setChanged([&](int index) { model.machineChanged(index); });
    fleet.receive(Topic("spuele-1", "availability"), "online", now - 125 * 60 * 1000);
    fleet.receive(Topic("spuele-1", "state"), StateJson("spuele-1", "2026-01-05T06:10:00.000Z", "heating", 15, 52.31), now);
    fleet.receive(Topic("spuele-1", "run"), RunJson("spuele-1", 17, "2026-01-05T06:00:00.000Z"), now);
    fleet.receive(Topic("spuele-2", "availability"), "offline", now - 3 * 60 * 1000);
    fleet.receive(Topic("spuele-2", "fault"), FaultJson("spuele-2", "2026-01-05T09:00:00.000Z", true), now);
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
    EXPECT_EQ(text(0, FleetTableModel::Temperatur), "52,3 °C");
    EXPECT_EQ(text(0, FleetTableModel::A0), "0,96");
    EXPECT_EQ(text(0, FleetTableModel::Hue), "1.324");
    EXPECT_EQ(text(0, FleetTableModel::Halten), "26 s, 64,2–65,4 °C");
    EXPECT_EQ(text(0, FleetTableModel::Urteil), "gehalten");
    EXPECT_EQ(model.data(model.index(0, FleetTableModel::Urteil), Qt::ToolTipRole).toString(),
              "65 °C erreicht und gehalten");
    EXPECT_EQ(text(0, FleetTableModel::Stoerung), "");
    EXPECT_EQ(text(1, FleetTableModel::Verbindung), "offline");
    EXPECT_EQ(text(1, FleetTableModel::Seit), "3 min");
    EXPECT_EQ(text(1, FleetTableModel::Stoerung), "Füllmenge in Zeitrahmen zu klein, Wasserhahn offen?");
    // A change reaches the table as that row's change.
    int changedRow = -1;
    QObject::connect(&model, &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex& from, const QModelIndex&) { changedRow = from.row(); });
    fleet.receive(Topic("spuele-2", "fault"), FaultJson("spuele-2", "2026-01-05T09:10:00.000Z", false), now);
    EXPECT_EQ(changedRow, 1);
    EXPECT_EQ(text(1, FleetTableModel::Stoerung), "");
}

TEST(FleetWordsTest, DurationsAndWords) {
    const struct { qint64 ms; const char* text; } durations[] = {
        {0, "0 min"}, {59 * 1000, "0 min"}, {61 * 60 * 1000, "1 h 01 min"},
        {25 * 3600 * 1000LL, "1 Tag 1 h"}, {50 * 3600 * 1000LL, "2 Tage 2 h"}, {-5, "0 min"}};
    for (const auto& d : durations) {
        EXPECT_EQ(DurationText(d.ms), QString::fromUtf8(d.text));
    }
    EXPECT_EQ(VerdictText("not-reached", 65.0), "65 °C nicht erreicht");
    EXPECT_EQ(VerdictText("none", std::nullopt), "ohne Reinigen");
    EXPECT_EQ(OperationModeText("washing"), "Umwälzen");
    EXPECT_EQ(OperationModeText("new-word"), "new-word"); // shown as it came
}

} // namespace
} // namespace brovik::fleet
