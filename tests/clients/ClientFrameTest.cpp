// The client frame under the virtual clock, with a test playing the server.

#include "tests/clients/ClientTestSupport.h"

#include "client_frame/core/ClientFrame.h"
#include "client_frame/core/DeviceStatus.h"
#include "shared/core/Convert.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <memory>

using namespace brovik;
using namespace brovik::client;
using namespace brovik::client::test;

namespace {

// A client whose only own command is "ECHO;n" (answered "ECHO;n").
class FakeHooks : public ClientHooks {
public:
    // Puts each hook call into the shared journal, so tests can check the order of calls by
    // comparing journal positions.
    FakeHooks(Journal& journal, VirtualClock& clock) : journal_(journal), clock_(clock) {}
    // detect decides whether startup goes on to READY or reports ERROR.
    bool StartDriver() override {
        journal_.append("start-driver");
        return detect;
    }
    void OnStartupStep1() override { journal_.append("step1"); }
    bool DriverCheck() override {
        journal_.append("driver-check");
        return check;
    }
    // Any word other than exactly "ECHO" returns false, including "echo" and an empty message, so
    // the frame treats it as unknown. The reply carries the converted number, not the field's
    // text.
    bool ProcessCommand(const MessageFields& fields, ClientLink& link) override {
        if (fields.size() == 0 || fields[0] != u"ECHO") {
            return false;
        }
        const qint32 n = StrToInt(fields.value(1));
        link.ClientSocketWrite(QStringLiteral("ECHO;%1").arg(n));
        return true;
    }
    void ShutdownAction() override { journal_.append("shutdown-action"); }
    // Journals the clock's paused total, so tests can see that the 1000 ms shutdown pause had
    // passed before the driver closed.
    void CloseDriver() override {
        journal_.append(QStringLiteral("close-driver paused=%1").arg(clock_.pausedTotal()));
    }
    // The frame shows this status after each command, so a test can change it mid-run.
    QString ReadyStatus() const override { return readyStatus; }
    bool detect = true;
    bool check = true;
    QString readyStatus = "Bereit";

private:
    Journal& journal_;
    VirtualClock& clock_;
};

class Frame : public ::testing::Test {
protected:
    // Starts the frame; with a pending port the connect never completes.
    void Start(bool serverOpen = true, bool pending = false) {
        server = std::make_unique<MemoryServer>(clock, serverOpen);
        memoryPort = std::make_unique<MemoryClientPort>(clock, server->port);
        port = std::make_unique<JournalingPort>(
            pending ? static_cast<ClientPort&>(pendingPort) : *memoryPort, journal);
        frame = std::make_unique<ClientFrame>(clock, *port, view, hooks, end, RelayProfile());
        frame->FormCreate();
    }
    // runDue completes the connect, and WELCOME must be the first and only message by then.
    void StartConnected() {
        Start();
        clock.runDue();
        ASSERT_EQ(server->received, QStringList{"WELCOME"});
    }
    // What the client sent since the test last looked.
    QStringList Sent() {
        QStringList sent;
        for (const QString& entry : journal) {
            if (entry.startsWith("sent:")) {
                sent.append(entry.mid(5));
            }
        }
        return sent;
    }
    // First position of an exact entry, or -1 when absent; the tests compare two positions to
    // check order.
    qsizetype IndexOf(const QString& entry) const { return journal.indexOf(entry); }

    // Member order matters: clock and journal come before the view, end and hooks that hold
    // references to them. The unique_ptrs are destroyed in reverse, frame first and server last.
    VirtualClock clock;
    Journal journal;
    RecordingView view{journal};
    RecordingEnd end{journal};
    FakeHooks hooks{journal, clock};
    PendingPort pendingPort;
    std::unique_ptr<MemoryServer> server;
    std::unique_ptr<MemoryClientPort> memoryPort;
    std::unique_ptr<JournalingPort> port;
    std::unique_ptr<ClientFrame> frame;
};

// Connect on the first runDue, then startup ticks every 1000 ms: driver at 1000, READY at 2000,
// tray at 3000.
TEST_F(Frame, StartupTicksAndWhatEachSends) {
    Start();
    EXPECT_EQ(view.statuses, (QStringList{"Verbinde mit Server", "Starte Relaisboard"}));
    EXPECT_TRUE(frame->closeAllowed());

    clock.runDue(); // the connect completes
    EXPECT_EQ(Sent(), QStringList{"WELCOME"});
    ASSERT_EQ(view.balloons.size(), 1u);
    EXPECT_EQ(view.balloons[0], (Balloon{"Verbunden mit localhost:10021", false}));

    clock.advance(999);
    EXPECT_EQ(IndexOf("start-driver"), -1);
    clock.advance(1); // tick 1: driver started, nothing sent or shown
    EXPECT_NE(IndexOf("start-driver"), -1);
    EXPECT_EQ(Sent(), QStringList{"WELCOME"});
    EXPECT_EQ(frame->startupStep(), 1);

    // Startup step 1 runs before READY is sent.
    clock.advance(1000); // tick 2: READY
    EXPECT_EQ(Sent(), (QStringList{"WELCOME", "READY"}));
    EXPECT_LT(IndexOf("step1"), IndexOf("sent:READY"));
    ASSERT_FALSE(view.statuses.isEmpty());
    EXPECT_EQ(view.statuses.last(), "Bereit");
    ASSERT_FALSE(view.balloons.empty());
    EXPECT_EQ(view.balloons.back(), (Balloon{"Client bereit", false}));
    EXPECT_EQ(view.hides, 0);

    // After the third tick the startup timer stops, so 10 s more bring no further hide and no
    // message.
    clock.advance(1000); // tick 3: to the tray
    EXPECT_EQ(view.hides, 1);
    EXPECT_FALSE(frame->startupTimerEnabled());
    clock.advance(10000);
    EXPECT_EQ(view.hides, 1);
    EXPECT_EQ(Sent(), (QStringList{"WELCOME", "READY"}));
    EXPECT_EQ(end.calls, 0);
    EXPECT_EQ(server->received, (QStringList{"WELCOME", "READY"}));
}

// Failed detection is reported at the first tick, 1000 ms after connect, and the startup timer
// stops with no READY and no tray.
TEST_F(Frame, FailedDetectSendsErrorAndStaysUpWithoutReady) {
    hooks.detect = false;
    StartConnected();
    clock.advance(1000);
    EXPECT_EQ(Sent(), (QStringList{"WELCOME", "ERROR"}));
    ASSERT_FALSE(view.statuses.isEmpty());
    EXPECT_EQ(view.statuses.last(), "Relaisboard nicht erkannt");
    ASSERT_FALSE(view.balloons.empty());
    EXPECT_EQ(view.balloons.back(), (Balloon{"Relaisboard nicht erkannt", true}));
    EXPECT_FALSE(frame->startupTimerEnabled());

    clock.advance(10000);
    EXPECT_EQ(Sent(), (QStringList{"WELCOME", "ERROR"}));
    EXPECT_EQ(view.hides, 0);
    // Commands still run.
    hooks.check = false;
    server->send("CHECK");
    clock.runDue();
    ASSERT_FALSE(Sent().isEmpty());
    EXPECT_EQ(Sent().last(), "CHECK;ERROR");
    EXPECT_EQ(end.calls, 0);
}

// A connect still pending when the first message is due is a lost link.
class PendingConnect : public Frame, public ::testing::WithParamInterface<bool> {};

// The first message is due at 2000 ms with detection (READY) and at 1000 ms without (ERROR). Only
// at that moment does the still-pending connect count as a lost link, and nothing is written to
// the port.
TEST_P(PendingConnect, EndsTheProgramAsALinkLoss) {
    hooks.detect = GetParam();
    Start(true, true);
    clock.advance(hooks.detect ? 1999 : 999);
    EXPECT_EQ(end.calls, 0);
    clock.advance(1);
    EXPECT_EQ(end.calls, 1);
    EXPECT_EQ(end.code, 0);
    EXPECT_EQ(pendingPort.writes, 0);
    ASSERT_FALSE(view.balloons.empty());
    EXPECT_EQ(view.balloons.back(), (Balloon{"Verbindung verloren! Beende Programm", true}));
    EXPECT_FALSE(view.statuses.contains("Bereit"));
    EXPECT_FALSE(view.statuses.contains("Relaisboard nicht erkannt"));
    ASSERT_FALSE(view.statuses.isEmpty());
    EXPECT_EQ(view.statuses.last(), "Beende Programm");
    // "paused=1000" shows the one-second pause ran between the shutdown action and closing the
    // driver.
    EXPECT_LT(IndexOf("shutdown-action"), IndexOf("close-driver paused=1000"));
    EXPECT_LT(IndexOf("close-driver paused=1000"), IndexOf("end"));
    EXPECT_TRUE(frame->closeAllowed());
    EXPECT_TRUE(frame->ended());
    clock.advance(10000);
    EXPECT_EQ(end.calls, 1);
}

INSTANTIATE_TEST_SUITE_P(ReadyOrError, PendingConnect, ::testing::Bool());

struct LockCase {
    const char* name;
    QStringList commands;
    QStringList replies;
    bool closeAllowed;
    friend void PrintTo(const LockCase& c, std::ostream* os) { *os << c.name; }
};

class Lock : public Frame, public ::testing::WithParamInterface<LockCase> {};

// Replies are compared without the leading WELCOME. When close is allowed, Beenden ends the
// program with a goodbye EXIT; when locked it shows a balloon, refuses FormCloseQuery and runs no
// shutdown.
TEST_P(Lock, DecidesWhetherBeendenEndsTheProgram) {
    const LockCase& c = GetParam();
    StartConnected();
    for (const QString& command : c.commands) {
        server->send(command);
    }
    clock.runDue();
    EXPECT_EQ(Sent().mid(1), c.replies);
    EXPECT_EQ(frame->closeAllowed(), c.closeAllowed);

    frame->Beenden1Click();
    if (c.closeAllowed) {
        EXPECT_EQ(end.calls, 1);
        ASSERT_FALSE(Sent().isEmpty());
        EXPECT_EQ(Sent().last(), "EXIT"); // the link stands: the client says goodbye
    } else {
        EXPECT_EQ(end.calls, 0);
        ASSERT_FALSE(view.balloons.empty());
        EXPECT_EQ(view.balloons.back(), (Balloon{"Programm kann nicht beendet werden", true}));
        EXPECT_FALSE(frame->FormCloseQuery());
        EXPECT_EQ(view.balloons.back(), (Balloon{"Programm kann nicht beendet werden", true}));
        EXPECT_EQ(IndexOf("shutdown-action"), -1);
        EXPECT_EQ(Sent().mid(1), c.replies);
    }
}

// Only a LOCK whose value field is 1 locks: "LOCK;01" and "LOCK;2" unlock, a third field is
// ignored, and a LOCK without a value answers ERROR and keeps the lock as it was.
INSTANTIATE_TEST_SUITE_P(
    Values, Lock,
    ::testing::Values(
        LockCase{"one_locks", {"LOCK;1"}, {"LOCK;OK"}, false},
        LockCase{"zero_unlocks", {"LOCK;1", "LOCK;0"}, {"LOCK;OK", "LOCK;OK"}, true},
        LockCase{"two_unlocks", {"LOCK;1", "LOCK;2"}, {"LOCK;OK", "LOCK;OK"}, true},
        LockCase{"only_exactly_one", {"LOCK;1", "LOCK;01"}, {"LOCK;OK", "LOCK;OK"}, true},
        LockCase{"extra_fields_ignored", {"LOCK;1;0"}, {"LOCK;OK"}, false},
        LockCase{
            "missing_value_changes_nothing", {"LOCK;1", "LOCK"}, {"LOCK;OK", "LOCK;ERROR"}, false},
        LockCase{"starts_unlocked", {}, {}, true}),
    [](const auto& info) { return std::string(info.param.name); });

struct EndCase {
    const char* name;
    bool locked;
    QString trigger; // "EXIT", "close", "link-lost"
    bool saysGoodbye;
    QString balloon; // error balloon shown first, if any
    friend void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }
};

class Ending : public Frame, public ::testing::WithParamInterface<EndCase> {};

// Three triggers: EXIT from the server, the user's close through FormCloseQuery, and the server
// closing its port. Each must pause the clock exactly 1000 ms and end once.
TEST_P(Ending, RunsShutdownInItsOrder) {
    const EndCase& c = GetParam();
    StartConnected();
    if (c.locked) {
        server->send("LOCK;1");
        clock.runDue();
    }
    const qint64 pausedBefore = clock.pausedTotal();
    if (c.trigger == "EXIT") {
        server->send("EXIT");
        clock.runDue();
    } else if (c.trigger == "close") {
        EXPECT_TRUE(frame->FormCloseQuery());
    } else {
        server->port.close();
        clock.runDue();
    }
    ASSERT_EQ(end.calls, 1);
    EXPECT_EQ(clock.pausedTotal() - pausedBefore, 1000);

    // The close-driver entry is looked up with pausedBefore + 1000, so finding it proves the whole
    // pause came before the driver closed.
    const qsizetype action = IndexOf("shutdown-action");
    const qsizetype closed =
        IndexOf(QStringLiteral("close-driver paused=%1").arg(pausedBefore + 1000));
    ASSERT_NE(action, -1);
    EXPECT_LT(IndexOf("status:Beende Programm"), action);
    EXPECT_LT(action, closed);
    // EXIT;OK is sent before the status changes to "Beende Programm".
    if (c.trigger == "EXIT") {
        // Answered before anything else happens.
        ASSERT_NE(IndexOf("sent:EXIT;OK"), -1);
        EXPECT_LT(IndexOf("sent:EXIT;OK"), IndexOf("status:Beende Programm"));
    }
    if (!c.balloon.isEmpty()) {
        ASSERT_FALSE(view.balloons.empty());
        EXPECT_EQ(view.balloons.back(), (Balloon{c.balloon, true}));
        EXPECT_LT(IndexOf("balloon:" + c.balloon), IndexOf("status:Beende Programm"));
    }
    // The goodbye EXIT follows the driver's close; after a lost link nothing is sent.
    if (c.saysGoodbye) {
        EXPECT_LT(closed, IndexOf("sent:EXIT"));
        ASSERT_FALSE(Sent().isEmpty());
        EXPECT_EQ(Sent().last(), "EXIT");
    } else {
        EXPECT_EQ(IndexOf("sent:EXIT"), -1);
    }
    ASSERT_FALSE(journal.isEmpty());
    EXPECT_EQ(journal.last(), "end");
    EXPECT_FALSE(port->isActive());
    // After an EXIT received while locked, closeAllowed may stay false; every other end allows
    // closing.
    EXPECT_TRUE(frame->closeAllowed() || c.trigger == "EXIT");

    // Nothing runs after the end.
    const Journal before = journal;
    server->send("ECHO;1");
    clock.advance(10000);
    EXPECT_EQ(journal, before);
}

INSTANTIATE_TEST_SUITE_P(Triggers, Ending,
                         ::testing::Values(EndCase{"server_exit", false, "EXIT", true, {}},
                                           EndCase{
                                               "server_exit_while_locked", true, "EXIT", true, {}},
                                           EndCase{"user_close", false, "close", true, {}},
                                           EndCase{"link_lost", false, "link-lost", false,
                                                   "Verbindung verloren! Beende Programm"},
                                           EndCase{"link_lost_while_locked", true, "link-lost",
                                                   false, "Verbindung verloren! Beende Programm"}),
                         [](const auto& info) { return std::string(info.param.name); });

// With no server listening the connect is refused. The balloon carries ECONNREFUSED's number and
// comes directly before the status, the 1000 ms pause still runs, and nothing is written.
TEST_F(Frame, SocketErrorEndsWithItsNumberAndSendsNothing) {
    Start(false); // no server listening
    clock.runDue();
    EXPECT_EQ(end.calls, 1);
    ASSERT_FALSE(view.balloons.empty());
    EXPECT_EQ(view.balloons.back(),
              (Balloon{QStringLiteral("Fehler %1. Beende Programm").arg(ECONNREFUSED), true}));
    EXPECT_EQ(IndexOf("status:Beende Programm") - 1,
              IndexOf("balloon:" + view.balloons.back().text));
    EXPECT_EQ(clock.pausedTotal(), 1000);
    EXPECT_TRUE(Sent().isEmpty());
    EXPECT_TRUE(memoryPort->written().empty());
}

// Of the five pieces, the empty one between "::" yields neither reply nor status. "echo" and
// "NOPE" are unknown but still end at "Bereit": 2 + 2 = 4.
TEST_F(Frame, EveryMessageOfABlockRunsInOrderAndEachEndsAtBereit) {
    StartConnected();
    server->sendBlock(":ECHO;1;::ECHO;2;:echo;3;:NOPE;");
    clock.runDue();
    EXPECT_EQ(Sent().mid(1), (QStringList{"ECHO;1", "ECHO;2"}));
    // Two commands and two unknown words, each followed by "Bereit".
    EXPECT_EQ(view.statuses.count("Bereit"), 4);
    ASSERT_FALSE(view.statuses.isEmpty());
    EXPECT_EQ(view.statuses.last(), "Bereit");
}

// "x" fails to convert, so the error is shown and ECHO;3 in the same block never runs; the next
// block is handled normally.
TEST_F(Frame, AFieldThatDoesNotConvertDropsTheRestOfItsBlockOnly) {
    StartConnected();
    server->sendBlock(":ECHO;1;:ECHO;x;:ECHO;3;");
    clock.runDue();
    EXPECT_EQ(Sent().mid(1), QStringList{"ECHO;1"});
    EXPECT_EQ(view.errors, QStringList{"'x' is not a valid integer value"});

    server->send("ECHO;4"); // the next block is handled afresh
    clock.runDue();
    EXPECT_EQ(Sent().mid(1), (QStringList{"ECHO;1", "ECHO;4"}));
    EXPECT_EQ(end.calls, 0);
}

// EXIT is answered EXIT;OK and followed by the goodbye EXIT, and the ECHO after it in the same
// block never runs.
TEST_F(Frame, NothingOfABlockRunsAfterItsExit) {
    StartConnected();
    server->sendBlock(":EXIT;:ECHO;1;");
    clock.runDue();
    EXPECT_EQ(end.calls, 1);
    EXPECT_EQ(Sent().mid(1), (QStringList{"EXIT;OK", "EXIT"}));
}

// Each CHECK calls DriverCheck again, and the reply follows that call's result.
TEST_F(Frame, CheckRunsTheDriverTest) {
    StartConnected();
    server->send("CHECK");
    clock.runDue();
    hooks.check = false;
    server->send("CHECK");
    clock.runDue();
    EXPECT_EQ(Sent().mid(1), (QStringList{"CHECK;OK", "CHECK;ERROR"}));
    EXPECT_EQ(journal.count("driver-check"), 2);
}

// A client whose device does not answer says so after every command, the
// frame's own included, instead of "Bereit".
TEST_F(Frame, EveryCommandEndsAtTheClientsReadyStatus) {
    StartConnected();
    hooks.readyStatus = "Relaisboard nicht erkannt";
    view.statuses.clear();
    server->sendBlock(":LOCK;1;:CHECK;:ECHO;1;:NOPE;:LOCK;");
    clock.runDue();
    EXPECT_EQ(Sent().mid(1), (QStringList{"LOCK;OK", "CHECK;OK", "ECHO;1", "LOCK;ERROR"}));
    EXPECT_EQ(view.statuses, QStringList(5, "Relaisboard nicht erkannt"));
}

// What a client's device status says after a sequence of what it learnt:
// d/D a detection or check that failed/succeeded, c/C a command its device
// did not take/took.
struct DeviceCase {
    const char* events;
    QString status;
};

// checked and commanded each return the outcome they were given. "DcC" ends missing because one
// successful command does not undo a failure; only a successful check ("DcD") brings back
// "Bereit". answers() is true exactly when the status is "Bereit".
TEST(DeviceStatus, SaysBereitOnlyFromADetectionUntilTheDeviceFailsAndAgainOnceACheckFindsIt) {
    const QString missing = "MCU antwortet nicht";
    const DeviceCase cases[] = {
        {"", "Starte MCU"}, {"C", "Starte MCU"}, // not yet detected
        {"D", "Bereit"},    {"d", missing},      {"c", missing},
        {"dC", missing}, // one command proves nothing about the rest
        {"dD", "Bereit"},   {"DC", "Bereit"},    {"DcC", missing},
        {"DcD", "Bereit"},  {"dDd", missing},
    };
    for (const DeviceCase& c : cases) {
        DeviceStatus device(ClientProfile{"localhost", 10020, "Starte MCU", missing});
        // An uppercase letter is a success; d and D go to checked, c and C to commanded.
        for (const char* e = c.events; *e != 0; ++e) {
            const bool ok = *e == 'D' || *e == 'C';
            const bool returned =
                (*e == 'd' || *e == 'D') ? device.checked(ok) : device.commanded(ok);
            EXPECT_EQ(returned, ok) << c.events;
        }
        EXPECT_EQ(device.readyStatus(), c.status) << c.events;
        EXPECT_EQ(device.answers(), c.status == "Bereit") << c.events;
    }
}

} // namespace
