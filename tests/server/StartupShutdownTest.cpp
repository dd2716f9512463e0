// Start-up sequence, client launch and orderly shutdown under the virtual
// clock.

#include "tests/server/ServerFixture.h"

#include <QRegularExpression>
#include <gtest/gtest.h>
#include <tuple>
#include <vector>

using namespace brovik;
using namespace brovik::server;
using namespace brovik::server::test;

namespace {

// The console controls that the first test checks just before 4 s: apart from Start and Stop, each
// must still be disabled at 3999 ms.
const Control ReadyButtons[] = {Control::ResetButton, Control::EStopButton,
                                Control::ProgrammStart, Control::ProgrammStop,
                                Control::ManFreigabe};

// Each start-up step is pinned to its exact millisecond by advancing the virtual clock to one
// millisecond before the mark, checking that nothing happened, and then advancing to the mark
// itself.
TEST(Startup, StepsRunAtOneTwoThreeAndFourSeconds) {
    ServerFixture f;
    // FormCreate opens both ports and logs its first two lines at once; everything after that
    // waits for the clock.
    f.server.FormCreate();
    EXPECT_EQ(f.view.log, QStringList({"Starte Server", "Starte Clients"}));
    EXPECT_EQ(f.view.status, QStringList({"Starte..."}));
    EXPECT_TRUE(f.mcuPort.isOpen());
    EXPECT_TRUE(f.relPort.isOpen());

    f.clock.advanceTo(999);
    EXPECT_TRUE(f.launcher.launched.isEmpty());
    // At 1 s, in test mode, the launcher receives both simulator names, the sensor client first.
    f.clock.advanceTo(1000);
    EXPECT_EQ(f.launcher.launched, QStringList({"TarvoSim", "QuintSim"}));

    f.clock.advanceTo(1999);
    EXPECT_TRUE(f.mcuPort.sent().isEmpty());
    f.clock.advanceTo(2000);
    // At 2 s the lock goes to the sensor link and then to the relay link, and each send is logged
    // with its link and arrow ahead of the message.
    EXPECT_EQ(f.view.log, QStringList({"Starte Server", "Starte Clients", "Clients gestartet",
                                       "MCU<-: LOCK;1", "REL<-: LOCK;1"}));
    EXPECT_EQ(f.mcuPort.sent(), QStringList({"LOCK;1"}));
    EXPECT_EQ(f.relPort.sent(), QStringList({"LOCK;1"}));

    f.clock.advanceTo(2999);
    // The display timer is still off at 2999 ms; step three at 3000 ms turns it on at 250 ms,
    // together with the sensor poll timer.
    EXPECT_FALSE(f.server.GUIUpdateTimer.enabled());
    f.clock.advanceTo(3000);
    ASSERT_FALSE(f.view.status.isEmpty());
    EXPECT_EQ(f.view.status.last(), "Initialisiere Programm");
    EXPECT_TRUE(f.server.GUIUpdateTimer.enabled());
    EXPECT_EQ(f.server.GUIUpdateTimer.interval(), 250);
    EXPECT_TRUE(f.server.links().MCUUpdateTimer.enabled());

    f.clock.advanceTo(3999);
    EXPECT_FALSE(f.server.latch().SystemOK());
    // From 3 s the display sets "Start" and "Stop"; the rest waits for 4 s.
    EXPECT_TRUE(f.view.state.enabled(Control::ProgrammStart));
    // ProgrammStop is skipped here: its state at 3999 ms is not part of what this test checks.
    for (const Control c : ReadyButtons) {
        if (c != Control::ProgrammStart && c != Control::ProgrammStop) {
            EXPECT_FALSE(f.view.state.enabled(c)) << int(c);
        }
    }
    f.clock.advanceTo(4000);
    EXPECT_TRUE(f.server.latch().SystemOK());
    EXPECT_FALSE(f.server.latch().FaultHandled());
    EXPECT_TRUE(f.server.consoleState().bedienbar);
    // ProgrammStop is left out of this list, so the test does not check it at 4 s.
    for (const Control c : {Control::ResetButton, Control::EStopButton, Control::ProgrammStart,
                            Control::ManFreigabe}) {
        EXPECT_TRUE(f.server.consoleState().enabled(c)) << int(c);
    }
    EXPECT_EQ(f.view.status, QStringList({"Starte...", "Initialisiere Programm", "Bereit"}));
    // The start-up timer stops after the last step, which is why no step repeats by 20 s.
    EXPECT_FALSE(f.server.StartupTimer.enabled());

    // Without clients no poll goes out and no step repeats; the check cycle
    // finds the missing links from the first check tick on, and the missing
    // clients are started again, each at most three times.
    f.clock.advanceTo(20000);
    // Two launches at 1 s, plus up to MaxStarts restarts for each of the two missing clients; with
    // three starts each, as the comment above says, that makes 2 + 2 * 3 = 8.
    EXPECT_EQ(f.launcher.launched.size(), 2 + 2 * ClientWatch::MaxStarts);
    EXPECT_TRUE(f.mcuPort.sent().filter("GET_").isEmpty());
    // The port records what was sent even with no client attached, so CHECK from the first check
    // tick follows the lock.
    EXPECT_EQ(f.mcuPort.sent().mid(0, 2), QStringList({"LOCK;1", "CHECK"}));
    ASSERT_GT(f.view.status.size(), 3);
    EXPECT_EQ(f.view.status[3], "Fehler in der Steuerung! Bitte beheben und neu starten");
    // A missing client is treated as a fault, not a port error, so the errors list stays empty.
    EXPECT_TRUE(f.view.errors.isEmpty());
}

TEST(Startup, LaunchesTheHardwareClientsOutsideTestMode) {
    // Turning test mode off makes the launcher receive the hardware client names instead of the
    // simulator names.
    ServerFixture f(ServerConfig{false});
    f.server.FormCreate();
    f.clock.advanceTo(1000);
    EXPECT_EQ(f.launcher.launched, QStringList({"Tarvo", "Quint"}));
}

// When the sensor client says READY (and maybe EXIT) decides the poll
// interval (step 2) and whether DISABLE_IN goes out (step 3).
struct ReadinessCase {
    const char* name;
    // The virtual time in ms at which READY is delivered.
    qint64 readyAt;           // -1: never
    qint64 exitAt;            // -1: never
    // The interval of the sensor poll timer in ms, read at 4 s.
    int expectedPollInterval; // after step 3
    bool expectDisableIn;
};

class StartupReadiness : public ::testing::TestWithParam<ReadinessCase> {};

// Trace of the cases: READY at 2500 ms means the link is ready when the 3 s step sets the
// interval, so it becomes 2000 ms; READY at 3500 ms misses that step, so the interval stays 1000
// ms, but the link is ready at 4 s, so DISABLE_IN is sent. EXIT at 3500 ms keeps 2000 ms and stops
// DISABLE_IN.
TEST_P(StartupReadiness, PollIntervalAndDisableInFollowTheLinkAtThatStep) {
    const ReadinessCase& c = GetParam();
    ServerFixture f;
    f.server.FormCreate();
    auto tarvo = f.connectClient(f.mcuPort);
    f.deliver(*tarvo, "WELCOME");
    if (c.readyAt >= 0) {
        f.clock.advanceTo(c.readyAt);
        f.deliver(*tarvo, "READY");
    }
    if (c.exitAt >= 0) {
        f.clock.advanceTo(c.exitAt);
        f.deliver(*tarvo, "EXIT");
    }
    f.clock.advanceTo(4000);
    EXPECT_EQ(f.server.links().MCUUpdateTimer.interval(), c.expectedPollInterval);
    EXPECT_EQ(f.mcuPort.sent().contains("DISABLE_IN"), c.expectDisableIn);
    // The machine's counter flag is the opposite of whether DISABLE_IN went out.
    EXPECT_EQ(f.server.machine().GetCounterEnabled(), !c.expectDisableIn);
    ASSERT_FALSE(f.view.status.isEmpty());
    // Every case ends start-up with "Bereit", even NeverReady: the readiness of the sensor link
    // does not change the status at this step.
    EXPECT_EQ(f.view.status.last(), "Bereit");
}

// The lambda gives each test instance the name from its name field.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartupReadiness,
    ::testing::Values(ReadinessCase{"NeverReady", -1, -1, 1000, false},
                      ReadinessCase{"ReadyBeforeStep2", 2500, -1, 2000, true},
                      ReadinessCase{"ReadyBetweenStep2And3", 3500, -1, 1000, true},
                      ReadinessCase{"EndedBeforeStep3", 2500, 3500, 2000, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A client that says ERROR during start-up has found no device: the end of
// start-up says so at once, and the first check tick (6 s) latches the fault
// and reacts, as for any link that is not ready.
struct StartErrorCase {
    const char* name;
    // What the clients send, in time order: ms, 'M' sensor or 'R' relay link,
    // message.
    std::vector<std::tuple<qint64, char, const char*>> script;
    // The tips expected by 4 s, in the order they are shown.
    QStringList tipsAt4s;
    QString statusAt4s;
    QString statusAt6s;
};

class StartupWithClientErrors : public ::testing::TestWithParam<StartErrorCase> {};

TEST_P(StartupWithClientErrors, SayAtOnceThatADeviceIsMissingAndLatchAtTheFirstCheck) {
    const StartErrorCase& c = GetParam();
    ServerFixture f;
    f.server.FormCreate();
    auto tarvo = f.connectClient(f.mcuPort);
    auto quint = f.connectClient(f.relPort);
    // Entries that share a time are delivered at that same instant, in script order.
    for (const auto& [at, link, message] : c.script) {
        f.clock.advanceTo(at);
        f.deliver(link == 'M' ? *tarvo : *quint, QString::fromLatin1(message));
    }
    f.clock.advanceTo(4000);
    EXPECT_EQ(f.view.tips, c.tipsAt4s);
    ASSERT_FALSE(f.view.status.isEmpty());
    EXPECT_EQ(f.view.status.last(), c.statusAt4s);
    // The fault reaction stays with the check tick.
    EXPECT_TRUE(f.server.latch().SystemOK());
    EXPECT_FALSE(f.server.latch().FaultHandled());
    EXPECT_TRUE(f.server.supervision().CheckTimer.enabled());

    f.clock.advanceTo(5999);
    EXPECT_EQ(f.view.status.last(), c.statusAt4s);
    f.clock.advanceTo(6000); // the first check tick
    EXPECT_EQ(f.view.status.last(), c.statusAt6s);
    // Whether a device is missing is read from the expected status at 4 s. For
    // sensor_device_missing that status is "Nicht bereit", so the tick at 6 s must handle the
    // fault and "Bereit" must never appear.
    const bool missing = c.statusAt4s != "Bereit";
    EXPECT_EQ(f.server.latch().FaultHandled(), missing);
    if (missing) {
        EXPECT_FALSE(f.view.status.contains("Bereit")) << f.view.status.join(" | ").toStdString();
    }
    // The tips from 4 s remain a prefix of the list; the check tick may add more after them.
    EXPECT_EQ(f.view.tips.mid(0, c.tipsAt4s.size()), c.tipsAt4s);
    EXPECT_TRUE(f.view.errors.isEmpty());
}

// The status and tips the server shows for a fault or a device that reported ERROR.
const QString FaultStatus = "Fehler in der Steuerung! Bitte beheben und neu starten";
const QString McuMissingTip = "MCU meldet Fehler beim Start, MCU angeschlossen?";
const QString RelMissingTip = "REL meldet Fehler beim Start, Relaisboard angeschlossen?";

// In restarted_client_ready_again the ERROR still adds "MCU Fehler". The client then greets again
// and is ready by 3.5 s, so the missing-device tip is not shown at 4 s and the status stays
// "Bereit".
INSTANTIATE_TEST_SUITE_P(
    Cases, StartupWithClientErrors,
    ::testing::Values(
        StartErrorCase{"both_ready",
                       {{1500, 'M', "WELCOME"},
                        {1500, 'R', "WELCOME"},
                        {3500, 'M', "READY"},
                        {3500, 'R', "READY"}},
                       {},
                       "Bereit",
                       "Bereit"},
        StartErrorCase{"sensor_device_missing",
                       {{1500, 'M', "WELCOME"},
                        {1500, 'R', "WELCOME"},
                        {2500, 'M', "ERROR"},
                        {3500, 'R', "READY"}},
                       {"MCU Fehler", McuMissingTip},
                       "Nicht bereit",
                       FaultStatus},
        StartErrorCase{"relay_device_missing",
                       {{1500, 'M', "WELCOME"},
                        {1500, 'R', "WELCOME"},
                        {2500, 'R', "ERROR"},
                        {3500, 'M', "READY"}},
                       {"REL Fehler", RelMissingTip},
                       "Nicht bereit",
                       FaultStatus},
        StartErrorCase{"both_devices_missing",
                       {{1500, 'M', "WELCOME"},
                        {1500, 'R', "WELCOME"},
                        {2500, 'M', "ERROR"},
                        {2500, 'R', "ERROR"}},
                       {"MCU Fehler", "REL Fehler", McuMissingTip, RelMissingTip},
                       "Nicht bereit",
                       FaultStatus},
        // The locked client answers LOCK;ERROR: any reply with ERROR counts.
        StartErrorCase{"error_reply_to_the_lock",
                       {{1500, 'M', "WELCOME"},
                        {1500, 'R', "WELCOME"},
                        {1500, 'R', "READY"},
                        {2000, 'M', "READY"},
                        {2500, 'M', "LOCK;ERROR"}},
                       {"MCU Fehler", McuMissingTip},
                       "Nicht bereit",
                       FaultStatus},
        // A client started again in time is greeted as the first one was.
        StartErrorCase{"restarted_client_ready_again",
                       {{1500, 'M', "WELCOME"},
                        {1500, 'R', "WELCOME"},
                        {1500, 'R', "READY"},
                        {2500, 'M', "ERROR"},
                        {3000, 'M', "WELCOME"},
                        {3500, 'M', "READY"}},
                       {"MCU Fehler"},
                       "Bereit",
                       "Bereit"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Startup, PollsTheFiveValuesOncePerIntervalWhileTheSensorLinkIsReady) {
    ServerFixture f;
    f.server.FormCreate();
    auto tarvo = f.connectClient(f.mcuPort);
    f.clock.advanceTo(1500);
    f.deliver(*tarvo, "WELCOME");
    f.deliver(*tarvo, "READY");
    f.clock.advanceTo(4000);
    const QStringList polls = {"GET_TEMP", "GET_IN", "GET_IN_SUM", "GET_WW_TIME", "GET_WW_STATE"};
    // By 4 s the sensor link has received only the lock and, because it was ready at the last
    // step, DISABLE_IN.
    EXPECT_EQ(f.mcuPort.sent(), QStringList({"LOCK;1", "DISABLE_IN"}));
    f.clock.advanceTo(4999);
    EXPECT_EQ(f.mcuPort.sent().size(), 2);
    // READY arrived before the 3 s step, so the interval is 2000 ms, and the first round of polls
    // goes out at 3000 + 2000 = 5000 ms.
    f.clock.advanceTo(5000); // step 2 at 3 s, then 2000 ms
    EXPECT_EQ(f.mcuPort.sent().mid(2), polls);
    f.clock.advanceTo(7000);
    // The second round comes 2000 ms later, at 7000 ms.
    EXPECT_EQ(f.mcuPort.sent().filter("GET_").mid(5), polls);

    // Each poll is its own broadcast with its own log line.
    EXPECT_EQ(f.view.log.filter("MCU<-: GET_").size(), 10);
    // Two rounds of five polls make ten.
    EXPECT_EQ(f.mcuPort.sent().filter("GET_").size(), 10);
}

TEST(Startup, PortThatCannotOpenStopsTheStartUp) {
    ServerFixture f;
    // The next open of the sensor port fails with this text; the text appears after the link name
    // in the error list.
    f.mcuPort.failNextOpen("Address in use");
    f.server.FormCreate();
    EXPECT_EQ(f.view.errors, QStringList({"MCU: Address in use"}));
    // The sensor port is opened first, and its failure stops start-up before the relay port is
    // tried.
    EXPECT_FALSE(f.relPort.isOpen());
    f.clock.advanceTo(10000);
    // Even by 10 s no step has run, so nothing is launched and nothing is logged after the first
    // line.
    EXPECT_TRUE(f.launcher.launched.isEmpty());
    EXPECT_EQ(f.view.log, QStringList({"Starte Server"}));
    EXPECT_EQ(f.view.states, 0); // the controls stay as the form has them
    EXPECT_EQ(f.view.status, QStringList({"Starte..."}));
}

// Shutdown, in every state it can meet.
struct ShutdownCase {
    const char* name;
    qint64 at;            // when the window is closed
    bool clients;         // a client connected on each port
    int failingPort;      // 0 none, 1 the sensor port, 2 the relay port
    // Timeline entries have the form "<ms> <link> <event>", for example "500 MCU :LOCK;0;".
    QStringList timeline; // expected from the first shutdown message on
};

class ShutdownSequence : public ::testing::TestWithParam<ShutdownCase> {};

TEST_P(ShutdownSequence, UnlocksEndsWaitsClosesAndEndsTheProcess) {
    const ShutdownCase& c = GetParam();
    ServerFixture f;
    if (c.failingPort == 1) {
        f.mcuPort.failNextOpen("in use");
    } else if (c.failingPort == 2) {
        f.relPort.failNextOpen("in use");
    }
    f.server.FormCreate();
    std::unique_ptr<ScriptedMemoryClient> tarvo, quint;
    if (c.clients) {
        tarvo = f.connectClient(f.mcuPort);
        quint = f.connectClient(f.relPort);
    }
    f.clock.advanceTo(c.at);
    // Entries before FormClose are set aside so that only the shutdown part is compared.
    const qsizetype before = f.timeline.size();
    const QStringList logBefore = f.view.log;

    f.server.FormClose();

    EXPECT_EQ(f.timeline.mid(before), c.timeline);
    ASSERT_FALSE(f.view.status.isEmpty());
    EXPECT_EQ(f.view.status.last(), "Beende Programm");
    const QStringList logAfter = f.view.log.mid(logBefore.size());
    ASSERT_FALSE(logAfter.isEmpty());
    EXPECT_EQ(logAfter.first(), "Beende Programm");
    EXPECT_EQ(f.processEnd.calls, 1);
    // Shutdown holds the virtual clock for 1000 ms between EXIT and closing the ports, which is
    // why the closes are stamped t + 1000.
    EXPECT_EQ(f.clock.pausedTotal(), 1000);

    // Only once, whoever asks again.
    f.server.Shutdown();
    EXPECT_EQ(f.processEnd.calls, 1);

    if (c.clients) {
        // Runs what is due so that the memory clients receive the frames queued at shutdown.
        f.clock.runDue();
        // The 14 characters are exactly the unlock frame followed by the exit frame, so these must
        // be the last two things each client received.
        EXPECT_EQ(tarvo->received.join(QString()).right(14), ":LOCK;0;:EXIT;");
        EXPECT_EQ(quint->received.join(QString()).right(14), ":LOCK;0;:EXIT;");
        EXPECT_TRUE(tarvo->disconnected);
        EXPECT_TRUE(quint->disconnected);
    }
}

// For t = 500: at 500, LOCK;0 and then EXIT go to MCU and REL in turn; at 1500 both ports close
// and the process ends with code 0.
const QStringList FullShutdownAt(qint64 t) {
    const QString s = QString::number(t);
    const QString e = QString::number(t + 1000);
    return {s + " MCU :LOCK;0;", s + " REL :LOCK;0;", s + " MCU :EXIT;", s + " REL :EXIT;",
            e + " MCU close",    e + " REL close",    e + " end 0"};
}

// When only the relay port fails to open, the expected timeline is still the full one, relay
// entries included.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShutdownSequence,
    ::testing::Values(ShutdownCase{"BeforeTheFirstStepWithoutClients", 500, false, 0,
                                   FullShutdownAt(500)},
                      ShutdownCase{"DuringStartUpWithClients", 2500, true, 0, FullShutdownAt(2500)},
                      ShutdownCase{"WhenReadyWithClients", 5000, true, 0, FullShutdownAt(5000)},
                      ShutdownCase{"WhenReadyWithoutClients", 5000, false, 0, FullShutdownAt(5000)},
                      // The relay port was never opened: only the sensor link sends.
                      ShutdownCase{"SensorPortFailedToOpen",
                                   100,
                                   false,
                                   1,
                                   {"100 MCU :LOCK;0;", "100 MCU :EXIT;", "1100 MCU close",
                                    "1100 REL close", "1100 end 0"}},
                      ShutdownCase{"RelayPortFailedToOpen", 100, false, 2, FullShutdownAt(100)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Shutdown, LogsEveryMessageAlsoWithoutClients) {
    ServerFixture f;
    f.server.FormCreate();
    f.clock.advanceTo(1500);
    f.server.FormClose();
    // mid(2) skips the two FormCreate lines. At 1.5 s no step has logged yet, so the shutdown
    // lines come next, each send logged even though no client is connected.
    EXPECT_EQ(f.view.log.mid(2), QStringList({"Beende Programm", "MCU<-: LOCK;0", "REL<-: LOCK;0",
                                              "MCU<-: EXIT", "REL<-: EXIT"}));
}

} // namespace
