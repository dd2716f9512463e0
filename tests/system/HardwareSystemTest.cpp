// The hardware builds as a user without the hardware runs them: BrovikServerHW
// launches Tarvo and Quint, whose serial ports (from the settings file) are
// the emulator programs' pseudo-terminals.

#include "tests/support/Processes.h"
#include "tests/support/Wait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>
#include <memory>
#include <sys/types.h>

namespace {

using brovik::test::Patience;
using brovik::test::WaitFor;

using brovik::test::ProcessesOf;

// One emulator program: its terminal's path, its output so far.
class Emulator {
public:
    // Launches the emulator and waits until its standard output holds one whole line, which it
    // takes as the terminal path. It fails if WaitFor gives up or that line does not begin with
    // /dev/pts/. For example, output "/dev/pts/7\n..." gives the path "/dev/pts/7".
    bool Start(const QString& program, const QStringList& arguments = {}) {
        process.start(program, arguments);
        if (!WaitFor([&]() { return Output().contains('\n'); })) {
            return false;
        }
        // Uses text rather than a new read, because the Output() calls in the wait already
        // appended those bytes. section('\n', 0, 0) keeps everything before the first newline.
        path = text.section('\n', 0, 0);
        return path.startsWith("/dev/pts/");
    }
    // Appends whatever standard output arrived since the last call and returns the whole history,
    // so no bytes are lost between calls and every caller sees everything.
    QString Output() {
        text += QString::fromUtf8(process.readAllStandardOutput());
        return text;
    }
    // Counts whole lines by matching line together with its newline, so a line still being
    // written, without its newline yet, is not counted.
    int Count(const QString& line) { return Output().count(line + '\n'); }
    // Adds the newline that makes this one command line, then blocks up to Patience until the
    // bytes are written.
    void Send(const QByteArray& command) {
        process.write(command + '\n');
        process.waitForBytesWritten(Patience);
    }
    // Sends SIGTERM to the emulator and waits up to Patience for it to end.
    ~Emulator() {
        process.terminate();
        process.waitForFinished(Patience);
    }

    QProcess process;
    QString path;
    QString text;
};

class HardwareSystem : public ::testing::Test {
protected:
    // Each test gets its own runtime folder and config home. marker is the XDG_RUNTIME_DIR entry
    // naming that folder, and it is passed with each program to ProcessesOf to pick out this
    // test's processes.
    void SetUp() override {
        ASSERT_TRUE(runtime.isValid());
        // Owner-only access (0700) is what the XDG base directory spec requires of a runtime
        // directory.
        QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ExeOwner);
        marker = "XDG_RUNTIME_DIR=" + runtime.path().toUtf8();
        environment = brovik::test::ProgramEnvironment(runtime.path());
        environment.insert("XDG_CONFIG_HOME", config.path());
    }
    // Kills with SIGKILL any server, relay client or MCU client of this test still running, so a
    // failed assertion leaves none behind for the next test.
    void TearDown() override {
        for (const char* program : {BROVIK_SERVER_HW, BROVIK_QUINT, BROVIK_TARVO}) {
            for (const qint64 pid : ProcessesOf(program, marker)) {
                ::kill(static_cast<pid_t>(pid), SIGKILL);
            }
        }
    }
    // The settings file Quint and Tarvo read.
    void Settings(const QString& relayPort, const QString& mcuPort) {
        // Writes brovik/brovik.ini under the config home, putting the relay port under [Quint] and
        // the MCU port under [Tarvo]. With "/dev/pts/3" and "/dev/pts/4" the file is
        // "[Quint]\nport=/dev/pts/3\n\n[Tarvo]\nport=/dev/pts/4\n".
        ASSERT_TRUE(QDir(config.path()).mkpath("brovik"));
        QFile ini(config.filePath("brovik/brovik.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        // The QFile closes when ini leaves scope, so the file is complete before any program that
        // reads it is started.
        ini.write(QStringLiteral("[Quint]\nport=%1\n\n[Tarvo]\nport=%2\n")
                      .arg(relayPort, mcuPort)
                      .toUtf8());
    }
    // Adds up both clients' processes under this test's marker: 2 means both are up, 0 means both
    // have ended.
    int ClientsRunning() {
        return ProcessesOf(BROVIK_QUINT, marker).size() + ProcessesOf(BROVIK_TARVO, marker).size();
    }

    QTemporaryDir runtime;
    QTemporaryDir config;
    QByteArray marker;
    QProcessEnvironment environment;
};

// The server and its clients write to one console.
class Server {
public:
    // Merged channels put the server's stderr, and its clients' console lines, into one readable
    // stream. The start is not awaited, so Shows is the first check that it runs.
    explicit Server(const QProcessEnvironment& environment) {
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(BROVIK_SERVER_HW, {});
    }
    // Uses SIGKILL, because a test that wants an orderly end sends SIGTERM itself and waits; here
    // only clean-up is left.
    ~Server() {
        process.kill();
        process.waitForFinished(Patience);
    }
    QString Output() {
        text += QString::fromUtf8(process.readAll());
        return text;
    }
    // Each round waits up to 50 ms for new bytes so output keeps arriving without an event loop.
    // It succeeds once line appears anywhere in all the output so far, including text read before
    // this call.
    bool Shows(const QString& line) {
        return WaitFor([&]() {
            process.waitForReadyRead(50);
            return Output().contains(line);
        });
    }

    QProcess process;
    QString text;
};

TEST_F(HardwareSystem, LinksComeUpTheTemperatureShowsAndTheEndSwitchesEveryRelayOff) {
    Emulator cards;
    Emulator mcu;
    ASSERT_TRUE(cards.Start(BROVIK_RELAY_EMULATOR)) << cards.text.toStdString();
    // The MCU emulator starts with --temp 600, and the server log must then show GET_TEMP;600.
    ASSERT_TRUE(mcu.Start(BROVIK_MCU_EMULATOR, {"--temp", "600"})) << mcu.text.toStdString();
    Settings(cards.path, mcu.path);

    Server server(environment);
    // Both links' READY lines are waited for before the reading, so both clients have their
    // devices open.
    ASSERT_TRUE(server.Shows("log: MCU->: READY")) << server.Output().toStdString();
    ASSERT_TRUE(server.Shows("log: REL->: READY")) << server.Output().toStdString();
    ASSERT_TRUE(server.Shows("log: MCU->: GET_TEMP;600")) << server.Output().toStdString();
    EXPECT_TRUE(
        server.Shows("brovik.quint: port: Relaiskarten an " + cards.path + ": 2 Karten bereit"));
    // Checked with Output() instead of Shows, because Tarvo's port line is expected to be there
    // already. It names the MCU path and the settings file the path came from.
    EXPECT_TRUE(server.Output().contains("brovik.tarvo: port: " + mcu.path + " (" +
                                         config.filePath("brovik/brovik.ini") + ")"));
    // The readings are live.
    mcu.Send("temp 650");
    // After "temp 650" the log must show the new value, so the server keeps polling instead of
    // keeping the first reading.
    ASSERT_TRUE(server.Shows("log: MCU->: GET_TEMP;650")) << server.Output().toStdString();
    EXPECT_TRUE(server.Shows("brovik.server: status: Bereit"));

    // Quint switched both cards off when it started; its end does it again.
    const QString card1Off = "Karte 1: SET PORT 0 -> Relais 00000000";
    const QString card2Off = "Karte 2: SET PORT 0 -> Relais 00000000";
    // Before the end, each card has had exactly one all-off command, the one Quint sent at its
    // start.
    EXPECT_EQ(cards.Count(card1Off), 1) << cards.Output().toStdString();
    EXPECT_EQ(cards.Count(card2Off), 1);
    ::kill(static_cast<pid_t>(server.process.processId()), SIGTERM);
    // After SIGTERM the server must end within Patience. Then both clients must be gone and each
    // card must show a second all-off line.
    ASSERT_TRUE(server.process.waitForFinished(Patience));
    EXPECT_TRUE(WaitFor([&]() { return ClientsRunning() == 0; })) << server.Output().toStdString();
    EXPECT_TRUE(WaitFor([&]() { return cards.Count(card2Off) == 2; }))
        << cards.Output().toStdString();
    // Card 1 is checked without waiting, so this expects its second off command to arrive no later
    // than card 2's.
    EXPECT_EQ(cards.Count(card1Off), 2);
    // None of these fault texts may appear anywhere in the server's output for the whole run.
    for (const char* fault : {"tip: MCU Fehler", "tip: REL Fehler", ": error:", "CHECK;ERROR"}) {
        EXPECT_FALSE(server.Output().contains(fault)) << fault;
    }
}

// The machine stopped on a fault: an over-temperature (raw 20 reads above
// 73 °C) latches a fault in the server's supervision, and its reaction
// switches every relay of both cards off while everything goes on running.
TEST_F(HardwareSystem, AFaultStopSwitchesEveryRelayOff) {
    Emulator cards;
    Emulator mcu;
    ASSERT_TRUE(cards.Start(BROVIK_RELAY_EMULATOR));
    ASSERT_TRUE(mcu.Start(BROVIK_MCU_EMULATOR));
    Settings(cards.path, mcu.path);
    Server server(environment);
    ASSERT_TRUE(server.Shows("brovik.server: status: Bereit")) << server.Output().toStdString();
    const QString card1Off = "Karte 1: SET PORT 0 -> Relais 00000000";
    const QString card2Off = "Karte 2: SET PORT 0 -> Relais 00000000";
    // The counts are taken after "Bereit", so only off commands sent after the temperature change
    // make the wait below succeed.
    const int before1 = cards.Count(card1Off);
    const int before2 = cards.Count(card2Off);

    mcu.Send("temp 20");
    EXPECT_TRUE(WaitFor([&]() {
        return cards.Count(card1Off) > before1 && cards.Count(card2Off) > before2;
    })) << cards.Output().toStdString();
    EXPECT_TRUE(server.Shows("status: Fehler in der Steuerung!")) << server.Output().toStdString();
    // The latched fault ends nothing: the server is still running and both clients are still
    // there.
    EXPECT_EQ(server.process.state(), QProcess::Running);
    EXPECT_EQ(ClientsRunning(), 2);
}

// Quint hangs (SIGSTOP) with its link open: the relay link's fault at the
// next check, then the server ends it (asked, then killed: a stopped
// process takes no SIGTERM) and starts it again; the new one switches both
// cards off at its start.
TEST_F(HardwareSystem, AFrozenRelayClientIsEndedAndStartedAgain) {
    Emulator cards;
    Emulator mcu;
    ASSERT_TRUE(cards.Start(BROVIK_RELAY_EMULATOR));
    ASSERT_TRUE(mcu.Start(BROVIK_MCU_EMULATOR));
    Settings(cards.path, mcu.path);
    Server server(environment);
    ASSERT_TRUE(server.Shows("brovik.server: status: Bereit")) << server.Output().toStdString();
    // The first relay CHECK;OK must come before the freeze, so the fault that follows belongs to
    // the frozen client and not to start-up.
    ASSERT_TRUE(server.Shows("log: REL->: CHECK;OK")) << server.Output().toStdString();
    const QList<qint64> quint = ProcessesOf(BROVIK_QUINT, marker);
    ASSERT_EQ(quint.size(), 1);
    const QString card2Off = "Karte 2: SET PORT 0 -> Relais 00000000";
    const int before = cards.Count(card2Off);
    ::kill(static_cast<pid_t>(quint[0]), SIGSTOP);
    // The four tips are waited for one after another, but Shows searches the whole output, so
    // their order is not itself checked.
    ASSERT_TRUE(server.Shows("tip: REL Antwort-Fehler/anderer Fehler")) << server.Output().toStdString();
    ASSERT_TRUE(server.Shows("tip: Relais-Client antwortet nicht mehr und wird beendet"))
        << server.Output().toStdString();
    ASSERT_TRUE(server.Shows("tip: Relais-Client endet nicht von selbst und wird abgebrochen"))
        << server.Output().toStdString();
    ASSERT_TRUE(server.Shows("tip: Relais-Client neu gestartet")) << server.Output().toStdString();
    // Marks where the restart tip first appears. READY is searched for from that point, so the
    // READY the first client gave at start-up does not count.
    const qsizetype restarted = server.Output().indexOf("tip: Relais-Client neu gestartet");
    ASSERT_TRUE(WaitFor([&]() {
        server.process.waitForReadyRead(50);
        return server.Output().indexOf("log: REL->: READY", restarted) >= 0;
    })) << server.Output().toStdString();
    const QList<qint64> now = ProcessesOf(BROVIK_QUINT, marker);
    ASSERT_EQ(now.size(), 1);
    // A new process id shows the client was started again, not resumed.
    EXPECT_NE(now[0], quint[0]);
    EXPECT_TRUE(WaitFor([&]() { return cards.Count(card2Off) > before; }))
        << cards.Output().toStdString();
}

// Neither device there: both clients say ERROR at start, the server says at
// once which devices are missing and never shows "Bereit", nor does either
// client, and the first check tick latches the fault.
TEST_F(HardwareSystem, WithoutItsDevicesNothingClaimsToBeReady) {
    // Both ports name files in the config folder that are never created, so opening either device
    // fails.
    Settings(config.filePath("ttyNoRelay"), config.filePath("ttyNoMCU"));
    Server server(environment);
    ASSERT_TRUE(server.Shows("brovik.server: status: Nicht bereit")) << server.Output().toStdString();
    EXPECT_TRUE(server.Output().contains(
        "brovik.server: tip: MCU meldet Fehler beim Start, MCU angeschlossen?"));
    EXPECT_TRUE(server.Output().contains(
        "brovik.server: tip: REL meldet Fehler beim Start, Relaisboard angeschlossen?"));
    ASSERT_TRUE(server.Shows("brovik.server: status: Fehler in der Steuerung!"))
        << server.Output().toStdString();
    // The fault reaction's commands and the checks reach no device.
    ASSERT_TRUE(server.Shows("log: REL->: ZEROBYTE;ERROR")) << server.Output().toStdString();
    ASSERT_TRUE(server.Shows("log: MCU->: ENABLE_IN;ERROR")) << server.Output().toStdString();
    ASSERT_TRUE(server.Shows("log: MCU->: CHECK;ERROR")) << server.Output().toStdString();
    ASSERT_TRUE(server.Shows("log: REL->: CHECK;ERROR")) << server.Output().toStdString();
    EXPECT_TRUE(server.Output().contains("brovik.quint: status: Relaisboard nicht erkannt"));
    EXPECT_TRUE(server.Output().contains("brovik.tarvo: status: MCU antwortet nicht"));
    // The output is read once, and both checks below use this snapshot. The pattern matches any
    // "->: NAME;OK" reply line except LOCK;OK: "log: REL->: CHECK;OK\n" would fail the test, while
    // "log: REL->: LOCK;OK\n" would not.
    const QString output = server.Output();
    EXPECT_FALSE(output.contains("status: Bereit")) << output.toStdString();
    // No reply but the clients' own LOCK;OK claims success.
    EXPECT_FALSE(QRegularExpression("->: (?!LOCK;OK)[A-Z_]+;OK\\n").match(output).hasMatch())
        << output.toStdString();
}

// The test's end of one link, in place of the server.
class Link {
public:
    // The test takes the server's place on localhost at this port. listening stays false if the
    // port is already taken.
    explicit Link(quint16 port) { listening = server.listen(QHostAddress::LocalHost, port); }
    // Takes the first pending connection as peer, keeps adding what it sends to received, and
    // succeeds once text occurs anywhere in it. received is only emptied by the caller, so earlier
    // bytes still count.
    bool Expect(const QByteArray& text) {
        return WaitFor([&]() {
            if (!peer && server.hasPendingConnections()) {
                peer = server.nextPendingConnection();
            }
            if (peer) {
                peer->waitForReadyRead(20);
                received += peer->readAll();
            }
            return received.contains(text);
        });
    }
    // Frames one message, so Send("CHECK") writes ":CHECK;".
    void Send(const QByteArray& message) { SendBlock(":" + message + ";"); }
    // Writes raw bytes, so several framed commands can go out in one write. peer must already be
    // set, which means an Expect has first accepted the connection.
    void SendBlock(const QByteArray& block) {
        peer->write(block);
        peer->flush();
    }
    QTcpServer server;
    QTcpSocket* peer = nullptr;
    QByteArray received;
    bool listening = false;
};

struct PortCase {
    const char* name;
    const char* program;
    // The TCP port the client connects to, where Link listens in the server's place.
    quint16 link;
    bool fromCommandLine; // else from the settings file
    QString console;
    // Every command of the link, and what the client answers without its
    // device.
    QByteArray commands;
    // The exact bytes expected in answer to commands, in the same order.
    QByteArray replies;
    QString missingStatus;
    // Makes GoogleTest print a case by its name.
    friend void PrintTo(const PortCase& c, std::ostream* os) { *os << c.name; }
};

class UnopenablePort : public HardwareSystem, public ::testing::WithParamInterface<PortCase> {};

TEST_P(UnopenablePort, IsNamedOnTheConsoleAndTheClientStaysUpNotReady) {
    const PortCase& c = GetParam();
    const QString port = config.filePath("ttyMissing");
    // Both settings entries get the same missing path, so it is used whichever client reads the
    // file.
    Settings(port, port);
    Link link(c.link);
    ASSERT_TRUE(link.listening) << "port " << c.link << " is taken";
    QProcess client;
    client.setProcessEnvironment(environment);
    // Only the command-line case passes --port, and the console must later name "--port" as where
    // the port came from.
    client.start(c.program, c.fromCommandLine ? QStringList{"--port", port} : QStringList{});
    // The client still connects and greets, and its greeting carries ERROR because the device
    // could not be opened.
    ASSERT_TRUE(link.Expect(":WELCOME:ERROR")) << link.received.toStdString();
    link.Send("CHECK");
    ASSERT_TRUE(link.Expect(":CHECK;ERROR"));
    // No command its device never got is a success.
    link.received.clear();
    // received was just cleared, so only the replies to these commands and to EXIT arrive from
    // here on; the exact comparison below relies on that.
    link.SendBlock(c.commands);
    ASSERT_TRUE(link.Expect(c.replies)) << link.received.toStdString();
    link.Send("EXIT");
    ASSERT_TRUE(link.Expect(":EXIT;OK:EXIT")) << link.received.toStdString();
    ASSERT_TRUE(brovik::test::Ended(client));
    // Read only after the client has ended. The channels are not merged here, so its console lines
    // are taken from stderr.
    const QString console = QString::fromUtf8(client.readAllStandardError());
    EXPECT_EQ(link.received.toStdString(), (c.replies + ":EXIT;OK:EXIT").toStdString());
    // The status never claims readiness (the console writes each change).
    EXPECT_TRUE(console.contains("status: " + c.missingStatus)) << console.toStdString();
    EXPECT_FALSE(console.contains("status: Bereit")) << console.toStdString();
    // For Quint this expects "brovik.quint: port: Relaiskarten an <path>: Gerät nicht gefunden (No
    // such file or directory)".
    EXPECT_TRUE(console.contains(c.console.arg(port) +
                                 ": Gerät nicht gefunden (No such file or directory)"))
        << console.toStdString();
    EXPECT_TRUE(console.contains(
        QStringLiteral("port: %1 (%2)")
            .arg(port, c.fromCommandLine ? "--port" : config.filePath("brovik/brovik.ini"))))
        << console.toStdString();
}

// Two cases: Quint takes its port from the command line on link 10021, and Tarvo takes it from the
// settings file on link 10020. Each expects ERROR for every device command and OK only for LOCK.
// The lambda turns the case name into the test name.
INSTANTIATE_TEST_SUITE_P(Clients, UnopenablePort,
                         ::testing::Values(
                             PortCase{"quint_command_line", BROVIK_QUINT, 10021, true,
                                      "brovik.quint: port: Relaiskarten an %1",
                                      ":SET_RELAIS;1;1;1;:SET_RELAIS_DUMMY;2;1;1;:RESUME_DUMMY;2;"
                                      ":ZEROBYTE;1;:ZEROBYTE;2;:LOCK;1;:CHECK;",
                                      ":SET_RELAIS;ERROR:SET_RELAIS_DUMMY;ERROR:RESUME_DUMMY;ERROR"
                                      ":ZEROBYTE;ERROR:ZEROBYTE;ERROR:LOCK;OK:CHECK;ERROR",
                                      "Relaisboard nicht erkannt"},
                             PortCase{"tarvo_settings_file", BROVIK_TARVO, 10020, false,
                                      "brovik.tarvo: port: MCU an %1",
                                      ":RESET_IN;:ENABLE_IN;:DISABLE_IN;:RESET_WW_TIME;:LOCK;1;"
                                      ":CHECK;",
                                      ":RESET_IN;ERROR:ENABLE_IN;ERROR:DISABLE_IN;ERROR"
                                      ":RESET_WW_TIME;ERROR:LOCK;OK:CHECK;ERROR",
                                      "MCU antwortet nicht"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
