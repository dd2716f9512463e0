// The sensor client: the 125 ms poll with its jump filter, the query and
// command table, the simulated MCU and the value display.

#include "tests/clients/ClientTestSupport.h"

#include "sensor_client/core/RS232_MCU.h"
#include "sensor_client/core/SensorClient.h"
#include "sensor_client/ui/SensorWindow.h"

#include <QGroupBox>
#include <QLabel>
#include <QLocale>
#include <QRegularExpression>
#include <deque>
#include <gtest/gtest.h>
#include <limits>
#include <map>

using namespace brovik;
using namespace brovik::client;
using namespace brovik::client::sensor;
using namespace brovik::client::test;

namespace {

constexpr qint32 Max32 = std::numeric_limits<qint32>::max();
constexpr qint32 Min32 = std::numeric_limits<qint32>::min();

// An MCU whose readings the test sets; every call goes into the journal.
class FakeMCU : public TMCUDriver {
public:
    explicit FakeMCU(Journal& journal) : journal_(journal) {}
    void MCUInit() override { journal_.append("MCUInit"); }
    bool MCUDetect() override {
        journal_.append("MCUDetect");
        return detect;
    }
    qint32 MCUGetTemp() override {
        journal_.append("MCUGetTemp");
        return temp;
    }
    qint32 MCUGetIn() override {
        journal_.append("MCUGetIn");
        if (!in.empty()) {
            counter = in.front();
            in.pop_front();
        }
        return answers ? counter : kept;
    }
    bool MCUInFresh() const override { return answers; }
    bool MCUResetIn() override { return Command("MCUResetIn"); }
    bool MCUEnableIn() override { return Command("MCUEnableIn"); }
    bool MCUDisableIn() override { return Command("MCUDisableIn"); }
    bool MCUGetWWState() override {
        journal_.append("MCUGetWWState");
        return wwPressed;
    }
    qint32 MCUGetWWTime() override {
        journal_.append("MCUGetWWTime");
        return wwTime;
    }
    bool MCUResetWWTime() override { return Command("MCUResetWWTime"); }
    void MCUClose() override { journal_.append("MCUClose"); }

    bool detect = true;
    bool takesCommands = true; // false: every command fails
    qint32 temp = 561;
    std::deque<qint32> in; // next counter readings; the last one repeats
    qint32 counter = 0;
    bool answers = true; // false: readings give kept, the MCU counts on
    qint32 kept = 0;
    bool wwPressed = false;
    qint32 wwTime = 0;

private:
    bool Command(const char* name) {
        journal_.append(name);
        return takesCommands;
    }
    Journal& journal_;
};

class GermanLocale : public ::testing::Test {
protected:
    GermanLocale() { QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany)); }
    ~GermanLocale() override { QLocale::setDefault(saved_); }

private:
    QLocale saved_;
};

struct FilterCase {
    const char* name;
    std::vector<qint32> readings; // one per tick
    qint32 inValue, inPrevious, inSum;
    int resets;
    QString lastDiff;
    friend void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.name; }
};

class JumpFilter : public GermanLocale, public ::testing::WithParamInterface<FilterCase> {
protected:
    VirtualClock clock;
    Journal journal;
    SensorRecorder display{journal};
    FakeMCU mcu{journal};
    SensorClient client{clock, mcu, display};
};

TEST_P(JumpFilter, AcceptsStepsUpTo20AndTheSumNeverDecreases) {
    const FilterCase& c = GetParam();
    qint32 sum = 0;
    for (const qint32 reading : c.readings) {
        mcu.in = {reading};
        client.UpdateTimerTimer();
        EXPECT_GE(client.InSum(), sum) << "after reading " << reading;
        sum = client.InSum();
        EXPECT_EQ(display.shown[SensorLabel::In], QString::number(client.InValue()));
        EXPECT_EQ(display.shown[SensorLabel::InSum], QString::number(client.InSum()));
    }
    EXPECT_EQ(client.InValue(), c.inValue);
    EXPECT_EQ(client.InPrevious(), c.inPrevious);
    EXPECT_EQ(client.InSum(), c.inSum);
    EXPECT_EQ(journal.count("MCUResetIn"), c.resets);
    EXPECT_EQ(display.shown[SensorLabel::InDiff], c.lastDiff);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JumpFilter,
    ::testing::Values(
        FilterCase{"step_of_20_accepted", {20}, 20, 20, 20, 0, "20,00"},
        FilterCase{"step_of_21_rejected_counter_reset", {21}, 0, 0, 0, 1, "21,00"},
        FilterCase{"steps_add_up", {5, 15, 35}, 35, 35, 35, 0, "20,00"},
        // After a rejection the MCU counts afresh: its new pulses count.
        FilterCase{"after_a_rejection_the_fresh_count_adds_on", {10, 40, 3, 8}, 18, 8, 18, 1,
                   "5,00"},
        // A counter that fell (an MCU started anew) takes nothing back.
        FilterCase{"decrease_adds_nothing", {12, 4}, 12, 4, 12, 0, "-8,00"},
        FilterCase{"no_change_adds_nothing", {7, 7}, 7, 7, 7, 0, "0,00"},
        FilterCase{"large_steps_shown_with_grouping", {1234}, 0, 0, 0, 1, "1.234,00"},
        // The true difference of any two 32-bit readings: the largest rise is
        // a jump, not a wrapped decrease.
        FilterCase{"extremes_are_true_differences", {-20, Min32, Max32}, 0, 0, 0, 1,
                   "4.294.967.295,00"},
        FilterCase{"largest_fall", {20, 40, Min32}, 40, Min32, 40, 0, "-2.147.483.688,00"}),
    [](const auto& info) { return std::string(info.param.name); });

// The MCU answers nothing for a while (its cable pulled) and counts on: the
// step after as large as the polls it spans allow; beyond that a glitch.
TEST_F(JumpFilter, AfterPollsWithoutAnAnswerTheStepMaySpanThem) {
    mcu.in = {100};
    client.UpdateTimerTimer();
    ASSERT_EQ(client.InValue(), 0); // 100 at once: a glitch, counted afresh
    mcu.in = {10};
    client.UpdateTimerTimer();
    ASSERT_EQ(client.InValue(), 10);
    mcu.answers = false;
    mcu.kept = 10;
    for (const qint32 counted : {25, 40, 55, 70}) { // four polls unanswered
        mcu.in = {counted};
        client.UpdateTimerTimer();
        EXPECT_EQ(client.InValue(), 10);
    }
    mcu.answers = true;
    mcu.in = {110}; // 100 in five polls' time
    client.UpdateTimerTimer();
    EXPECT_EQ(client.InValue(), 110);
    EXPECT_EQ(client.InSum(), 110);
    // Answered again: one poll's step at most.
    mcu.in = {131};
    client.UpdateTimerTimer();
    EXPECT_EQ(client.InValue(), 110);
    EXPECT_EQ(journal.count("MCUResetIn"), 2);
}

// The client in its frame, playing the server over the in-memory link.
class Sensor : public GermanLocale {
protected:
    void Start() {
        frame.FormCreate();
        clock.runDue();
        ASSERT_EQ(server.received, QStringList{"WELCOME"});
    }
    QStringList Exchange(const QStringList& messages) { return server.exchange(messages); }
    QStringList Queries() {
        return Exchange({"GET_TEMP", "GET_IN", "GET_IN_SUM", "GET_WW_TIME", "GET_WW_STATE"});
    }

    VirtualClock clock;
    Journal journal;
    SensorRecorder view{journal};
    RecordingEnd end{journal};
    MemoryServer server{clock};
    MemoryClientPort memoryPort{clock, server.port};
    JournalingPort port{memoryPort, journal};
    FakeMCU mcu{journal};
    SensorClient client{clock, mcu, view};
    ClientFrame frame{clock, port, view, client, end, SensorProfile()};
};

// No value before the first reading: 0 would read as a temperature of
// 73 °C. The first reading is taken before READY.
TEST_F(Sensor, QueriesAnswerKeptValuesAndErrorsBeforeTheFirstReading) {
    Start();
    mcu.in = {17};
    mcu.wwPressed = true;
    mcu.wwTime = 42;
    EXPECT_EQ(Queries(), (QStringList{"GET_TEMP;ERROR", "GET_IN;ERROR", "GET_IN_SUM;ERROR",
                                      "GET_WW_TIME;ERROR", "GET_WW_STATE;ERROR"}));

    clock.advance(2000); // start-up step 1: polling starts, a reading, READY
    EXPECT_TRUE(client.UpdateTimer().enabled());
    EXPECT_EQ(client.UpdateTimer().interval(), 125);
    ASSERT_EQ(journal.count("MCUGetTemp"), 1);
    ASSERT_TRUE(journal.contains("sent:READY"));
    EXPECT_LT(journal.indexOf("MCUGetTemp"), journal.indexOf("sent:READY"));
    ASSERT_FALSE(Queries().isEmpty());
    EXPECT_EQ(Queries().first(), "GET_TEMP;561");

    clock.advance(125);
    EXPECT_EQ(journal.count("MCUGetTemp"), 2);
    journal.clear();
    EXPECT_EQ(Queries(), (QStringList{"GET_TEMP;561", "GET_IN;17", "GET_IN_SUM;17",
                                      "GET_WW_TIME;42", "GET_WW_STATE;1"}));
    // Answered from the kept values alone: no driver call.
    EXPECT_TRUE(journal.filter("MCU").isEmpty());
    ASSERT_FALSE(view.statuses.isEmpty());
    EXPECT_EQ(view.statuses.last(), "Bereit");
}

// Until its start-up has detected the MCU, the client is not ready, whatever
// it is asked.
TEST_F(Sensor, BeforeTheMCUIsDetectedTheStatusStaysAtItsStart) {
    Start();
    EXPECT_EQ(Exchange({"LOCK;1", "GET_TEMP", "NOPE"}),
              (QStringList{"LOCK;OK", "GET_TEMP;ERROR"}));
    EXPECT_EQ(view.statuses.mid(2), QStringList(3, "Starte MCU"));
    clock.advance(2000);
    ASSERT_FALSE(view.statuses.isEmpty());
    EXPECT_EQ(view.statuses.last(), "Bereit");
}

TEST_F(Sensor, ValuesAreDecimalWithSignAndTheButtonADigit) {
    Start();
    clock.advance(2000);
    mcu.temp = -5;
    mcu.wwPressed = false;
    clock.advance(125);
    EXPECT_EQ(Exchange({"GET_TEMP", "GET_WW_STATE"}),
              (QStringList{"GET_TEMP;-5", "GET_WW_STATE;0"}));
}

TEST_F(Sensor, OneTickCallsTheDriverInItsOrder) {
    Start();
    clock.advance(2000);
    mcu.in = {30}; // rejected: the counter is reset within the tick
    journal.clear();
    clock.advance(125);
    EXPECT_EQ(journal, (QStringList{"status:Update läuft", "MCUGetTemp", "MCUGetIn", "MCUResetIn",
                                    "MCUGetWWState", "MCUGetWWTime", "status:Bereit"}));
    clock.advance(1000);
    EXPECT_EQ(journal.count("MCUGetTemp"), 9);
}

TEST_F(Sensor, CommandsGoToTheDriverAndLeaveTheKeptValues) {
    Start();
    clock.advance(2125);
    mcu.temp = 999;
    journal.clear();
    EXPECT_EQ(Exchange({"RESET_IN", "ENABLE_IN", "DISABLE_IN", "RESET_WW_TIME", "CHECK"}),
              (QStringList{"RESET_IN;OK", "ENABLE_IN;OK", "DISABLE_IN;OK", "RESET_WW_TIME;OK",
                           "CHECK;OK"}));
    // The counting gate is the client's: the MCU is only told to count on.
    EXPECT_EQ(journal.filter("MCU"), (QStringList{"MCUResetIn", "MCUEnableIn", "MCUEnableIn",
                                                  "MCUResetWWTime", "MCUDetect"}));
    EXPECT_EQ(Exchange({"GET_TEMP"}), QStringList{"GET_TEMP;561"});
    mcu.detect = false;
    EXPECT_EQ(Exchange({"CHECK"}), QStringList{"CHECK;ERROR"});
}

// The total takes every pulse of the meter; the counter only those that
// came while counting was on, from its last reset.
TEST_F(Sensor, TheTotalCountsEveryPulseTheCounterOnlyWhileCounting) {
    Start();
    clock.advance(2125);
    // The fake MCU's counter as a reset leaves it, and pulses on it.
    const auto reset = [this]() {
        mcu.counter = 0;
        Exchange({"RESET_IN"});
    };
    const auto pulses = [this](qint32 n) {
        mcu.counter += n;
        clock.advance(125);
    };
    reset();
    pulses(5);
    EXPECT_EQ(Exchange({"GET_IN", "GET_IN_SUM"}), (QStringList{"GET_IN;5", "GET_IN_SUM;5"}));
    Exchange({"DISABLE_IN"});
    pulses(7); // water that nobody commanded
    pulses(7);
    EXPECT_EQ(Exchange({"GET_IN", "GET_IN_SUM"}), (QStringList{"GET_IN;5", "GET_IN_SUM;19"}));
    Exchange({"ENABLE_IN"});
    pulses(2);
    EXPECT_EQ(Exchange({"GET_IN", "GET_IN_SUM"}), (QStringList{"GET_IN;7", "GET_IN_SUM;21"}));
    reset();
    pulses(3);
    EXPECT_EQ(Exchange({"GET_IN", "GET_IN_SUM"}), (QStringList{"GET_IN;3", "GET_IN_SUM;24"}));
    EXPECT_EQ(journal.count("MCUDisableIn"), 0);
}

TEST_F(Sensor, ShutdownStopsPollingThenResetsTheCounterThenClosesAfterThePause) {
    Start();
    clock.advance(2125);
    journal.clear();
    server.send("EXIT");
    Settle(clock);
    EXPECT_EQ(journal, (QStringList{"sent:EXIT;OK", "status:Beende Programm", "MCUResetIn",
                                    "MCUClose", "sent:EXIT", "end"}));
    EXPECT_FALSE(client.UpdateTimer().enabled());
    clock.advance(1000);
    EXPECT_EQ(journal.count("MCUGetTemp"), 0);
}

TEST_F(Sensor, AnMCUThatDoesNotAnswerIsReportedAndNeverPolled) {
    mcu.detect = false;
    Start();
    clock.advance(5000);
    EXPECT_EQ(server.received, (QStringList{"WELCOME", "ERROR"}));
    ASSERT_FALSE(view.balloons.empty());
    EXPECT_EQ(view.balloons.back(), (Balloon{"MCU antwortet nicht", true}));
    EXPECT_FALSE(client.UpdateTimer().enabled());
    EXPECT_EQ(journal.count("MCUGetTemp"), 0);
}

// The commands that change the MCU are confirmed only by the MCU: one it
// did not take is answered with its error reply, and the status says that
// the MCU does not answer, through every later command and poll, until a
// check finds it again.
TEST_F(Sensor, ACommandTheMCUDidNotTakeIsAnErrorAndTheStatusSaysSoUntilACheckFindsIt) {
    const struct {
        const char* command;
        const char* driverCall;
    } commands[] = {{"RESET_IN", "MCUResetIn"},
                    {"ENABLE_IN", "MCUEnableIn"},
                    {"DISABLE_IN", "MCUEnableIn"},
                    {"RESET_WW_TIME", "MCUResetWWTime"}};
    Start();
    clock.advance(2125);
    for (const auto& c : commands) {
        SCOPED_TRACE(c.command);
        mcu.takesCommands = false;
        journal.clear();
        EXPECT_EQ(Exchange({c.command}), QStringList{QString(c.command) + ";ERROR"});
        EXPECT_EQ(journal.filter(QRegularExpression("^MCU")), QStringList{c.driverCall});
        ASSERT_FALSE(view.statuses.isEmpty());
        EXPECT_EQ(view.statuses.last(), "MCU antwortet nicht");
        mcu.takesCommands = true;
        EXPECT_EQ(Exchange({"CHECK"}), QStringList{"CHECK;OK"});
        EXPECT_EQ(view.statuses.last(), "Bereit");
    }

    mcu.takesCommands = false;
    const QStringList all = {"RESET_IN", "ENABLE_IN", "DISABLE_IN", "RESET_WW_TIME"};
    EXPECT_EQ(Exchange(all), (QStringList{"RESET_IN;ERROR", "ENABLE_IN;ERROR", "DISABLE_IN;ERROR",
                                          "RESET_WW_TIME;ERROR"}));
    const qsizetype failedAt = view.statuses.size();
    mcu.takesCommands = true;
    EXPECT_EQ(Exchange({"ENABLE_IN", "LOCK;1", "GET_TEMP", "NOPE"}),
              (QStringList{"ENABLE_IN;OK", "LOCK;OK", "GET_TEMP;561"}));
    clock.advance(500); // four polls
    mcu.detect = false;
    EXPECT_EQ(Exchange({"CHECK"}), QStringList{"CHECK;ERROR"});
    clock.advance(500);
    EXPECT_FALSE(view.statuses.mid(failedAt).contains("Bereit"))
        << view.statuses.mid(failedAt).join(" | ").toStdString();
    ASSERT_FALSE(view.statuses.isEmpty());
    EXPECT_EQ(view.statuses.last(), "MCU antwortet nicht");

    mcu.detect = true;
    EXPECT_EQ(Exchange({"CHECK"}), QStringList{"CHECK;OK"});
    EXPECT_EQ(view.statuses.last(), "Bereit");
    clock.advance(125);
    EXPECT_EQ(view.statuses.last(), "Bereit");
}

// A failed jump-filter reset in the poll says the same.
TEST_F(Sensor, AResetThePollCouldNotMakeShowsTheMCUNotAnswering) {
    Start();
    clock.advance(2125);
    mcu.takesCommands = false;
    mcu.in = {30};
    clock.advance(125);
    ASSERT_FALSE(view.statuses.isEmpty());
    EXPECT_EQ(view.statuses.last(), "MCU antwortet nicht");
}

// Not found at start-up, the MCU is polled once a check finds it, so that
// the queries answer what it measures, not the zeros of a poll that never
// ran.
TEST_F(Sensor, AnMCUFoundOnlyByALaterCheckIsPolledFromThen) {
    mcu.detect = false;
    mcu.takesCommands = false;
    mcu.temp = 600;
    Start();
    clock.advance(2000);
    ASSERT_EQ(server.received, (QStringList{"WELCOME", "ERROR"}));
    EXPECT_EQ(Exchange({"ENABLE_IN", "CHECK", "LOCK;1"}),
              (QStringList{"ENABLE_IN;ERROR", "CHECK;ERROR", "LOCK;OK"}));
    ASSERT_FALSE(view.statuses.isEmpty());
    EXPECT_EQ(view.statuses.last(), "MCU antwortet nicht");
    EXPECT_FALSE(client.UpdateTimer().enabled());

    mcu.detect = true;
    mcu.takesCommands = true;
    EXPECT_EQ(Exchange({"CHECK"}), QStringList{"CHECK;OK"});
    ASSERT_FALSE(view.statuses.isEmpty());
    EXPECT_EQ(view.statuses.last(), "Bereit");
    EXPECT_TRUE(client.UpdateTimer().enabled());
    EXPECT_EQ(client.UpdateTimer().interval(), 125);
    // Polled already, before the server learns that the MCU answers.
    EXPECT_EQ(journal.count("MCUGetTemp"), 1);
    EXPECT_EQ(Exchange({"GET_TEMP", "ENABLE_IN"}), (QStringList{"GET_TEMP;600", "ENABLE_IN;OK"}));
    clock.advance(125);
    EXPECT_EQ(journal.count("MCUGetTemp"), 2);
    // Nothing of the start-up is sent again.
    EXPECT_FALSE(server.received.contains("READY"));
    clock.advance(3000);
    EXPECT_EQ(view.hides, 0);
}

TEST(RS232_MCU, SimulatesAQuietMachine) {
    RS232_MCU mcu;
    mcu.MCUInit();
    EXPECT_TRUE(mcu.MCUDetect());
    EXPECT_EQ(mcu.MCUGetTemp(), 561);
    mcu.MCUEnableIn();
    EXPECT_EQ(mcu.MCUGetIn(), 0);
    EXPECT_FALSE(mcu.MCUGetWWState());
    EXPECT_EQ(mcu.MCUGetWWTime(), 0);
    mcu.MCUResetIn();
    mcu.MCUResetWWTime();
    mcu.MCUDisableIn();
    mcu.MCUClose();
}

// The real window with the simulated MCU.
class SensorLabels : public GermanLocale {
protected:
    // The MCU detected, as the start-up does before the first poll.
    SensorLabels() { client.StartDriver(); }
    QString Text(const char* name) const {
        const auto* label = window.findChild<QLabel*>(name);
        return label ? label->text() : QStringLiteral("(missing)");
    }
    QColor Taster() const {
        return window.findChild<QLabel*>("PNL_WW_Taster")->palette().color(QPalette::Window);
    }
    VirtualClock clock;
    SensorWindow window{false};
    Journal journal;
    FakeMCU mcu{journal};
    SensorClient client{clock, mcu, window};
};

TEST_F(SensorLabels, ShowDashesAndRedUntilTheFirstTickThenTheValues) {
    window.show();
    EXPECT_EQ(window.windowTitle(), "Tarvo v2");
    EXPECT_EQ(window.size(), QSize(536, 159));
    const auto* box = window.findChild<QGroupBox*>("GroupBox1");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->title(), " MCU Daten");
    EXPECT_EQ(box->geometry(), QRect(8, 8, 520, 121));
    for (const char* name : {"LBL_Temp", "LBL_In", "LBL_In_Sum", "LBL_WW_Zeit", "LBL_In_Diff"}) {
        EXPECT_EQ(Text(name), "-") << name;
    }
    EXPECT_EQ(Text("PNL_WW_Taster"), "WW Taster");
    EXPECT_EQ(Taster(), QColor(255, 0, 0));

    mcu.in = {12};
    mcu.wwTime = 3;
    client.UpdateTimerTimer();
    EXPECT_EQ(Text("LBL_Temp"), "561");
    EXPECT_EQ(Text("LBL_In"), "12");
    EXPECT_EQ(Text("LBL_In_Sum"), "12");
    EXPECT_EQ(Text("LBL_WW_Zeit"), "3");
    EXPECT_EQ(Text("LBL_In_Diff"), "12,00");

    mcu.in = {2012};
    mcu.wwPressed = true;
    client.UpdateTimerTimer();
    EXPECT_EQ(Text("LBL_In"), "12");
    EXPECT_EQ(Text("LBL_In_Diff"), "2.000,00");
    EXPECT_EQ(Taster(), QColor(0, 255, 0));
    mcu.wwPressed = false;
    client.UpdateTimerTimer();
    EXPECT_EQ(Taster(), QColor(255, 0, 0));
}

} // namespace

namespace {

// In the tray nobody sees the values: they wait, and show when the window
// does.
TEST_F(SensorLabels, AHiddenWindowCatchesUpWhenShown) {
    mcu.in = {7};
    client.UpdateTimerTimer();
    EXPECT_EQ(Text("LBL_In"), "-");
    EXPECT_EQ(window.statusText(), "Bereit");
    window.show();
    EXPECT_EQ(Text("LBL_In"), "7");
    EXPECT_EQ(Text("LBL_Temp"), "561");
    EXPECT_EQ(window.findChild<QLabel*>("StatusPanel")->text(), "Bereit");
    mcu.in = {9};
    client.UpdateTimerTimer();
    EXPECT_EQ(Text("LBL_In"), "9");
}

QStringList consoleLines;
void CaptureConsole(QtMsgType, const QMessageLogContext& context, const QString& message) {
    if (QByteArray(context.category) == "brovik") {
        consoleLines.append(message);
    }
}

// The 125 ms update shows in the status bar but does not fill a terminal.
TEST_F(SensorLabels, TheUpdateHeartbeatIsShownButNotWrittenToTheConsole) {
    window.StatusMessage("Bereit");
    consoleLines.clear();
    const QtMessageHandler previous = qInstallMessageHandler(CaptureConsole);
    for (int i = 0; i < 80; ++i) { // ten seconds of ticks
        client.UpdateTimerTimer();
    }
    window.StatusMessage("Beende Programm");
    qInstallMessageHandler(previous);
    EXPECT_EQ(consoleLines, QStringList{"status: Beende Programm"});
}

} // namespace
