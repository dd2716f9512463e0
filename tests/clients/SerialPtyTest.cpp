// Quint's and Tarvo's serial drivers over real pseudo-terminals: Qt's serial
// port at one end, the emulated device on a thread of its own at the other.

#include "tests/clients/ClientTestSupport.h"

#include "emulators/adapters/PtyDevice.h"
#include "emulators/core/MCUModel.h"
#include "emulators/core/RelaisboardChain.h"
#include "relay_client/core/RelayClient.h"
#include "relay_client/core/SerialRelaisboard.h"
#include "sensor_client/core/SensorClient.h"
#include "sensor_client/core/SerialMCU.h"
#include "shared/adapters/QtSerialLine.h"
#include "tests/support/Wait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

using namespace brovik;
using namespace brovik::client;
using namespace brovik::client::test;
using namespace brovik::emulator;

namespace {

// A device path that stays the same when the device is plugged in again.
// The serial port's lock file is named after its last part, so it is unique
// to this test run.
QString LinkIn(const QTemporaryDir& dir, const char* device) {
    // Builds "<temporary dir>/<device>-<pid>", e.g. "relay" in process 4242 gives
    // "<dir>/relay-4242"; LinkIn(dir, "echo") called twice with the same dir therefore names the
    // same path.
    return dir.path() +
           QStringLiteral("/%1-%2").arg(device).arg(QCoreApplication::applicationPid());
}

// What both clients' rigs share: the server's end in virtual time, the
// device behind a pseudo-terminal.
struct PtyRig {
    // dir is declared before link, so it already exists when LinkIn reads its path; the handler
    // may reach members of the derived rig, so the device is opened only by Plug, which derived
    // constructors call from their bodies once every member is built.
    PtyRig(const char* name, PtyDevice::Handler handler)
        : link(LinkIn(dir, name)), device(std::move(handler)) {}
    // ASSERT_TRUE needs a void function; a failed open ends only this call, and the message
    // carries the device's error text.
    void Plug() {
        QString error;
        ASSERT_TRUE(device.open(&error, link)) << error.toStdString();
    }
    QStringList Exchange(const QStringList& messages) { return server.exchange(messages); }

    QTemporaryDir dir;
    QString link;
    VirtualClock clock;
    Journal journal;
    // Declaration order is construction order: journal before end, clock before server, server
    // before port, each of which takes the earlier one by reference.
    RecordingEnd end{journal};
    MemoryServer server{clock};
    MemoryClientPort port{clock, server.port};
    QStringList log;
    PtyDevice device;
};

struct RelayRig : PtyRig {
    explicit RelayRig(int cards = 2)
        : PtyRig("relay", [this](const QByteArray& bytes) { return ring.feed(bytes); }),
          ring(cards) {
        Plug();
    }
    void Start() {
        frame.FormCreate();
        clock.advance(3000);
    }
    bool CardsFollowHeldBytes() {
        // The emulated ring is touched on the device's thread, so reads of its relays go through
        // the device's lock; the comparison is true only when both cards hold exactly the driver's
        // held byte.
        return device.locked([&]() {
            return ring.relays(1) == driver.BoardState(1) && ring.relays(2) == driver.BoardState(2);
        });
    }

    RelayRecorder view{journal};
    RelaisboardChain ring;
    // The line opens the pseudo-terminal link under its stable path; the driver, client and frame
    // below are declared after what they reference, so they are built in that order.
    QtSerialLine line{link, relay::SerialRelaisboard::BaudRate};
    relay::SerialRelaisboard driver{clock, view, line,
                                    [this](const QString& text) { log.append(text); }};
    relay::RelayClient client{driver};
    ClientFrame frame{clock, port, view, client, end, RelayProfile()};
};

// Runs the relay protocol end to end and then checks the exact frames the emulated cards executed,
// in order.
TEST(RelayOverPty, EveryRelayCommandReachesTheCardsAsItsFrame) {
    RelayRig rig;
    rig.Start();
    ASSERT_EQ(rig.server.received, (QStringList{"WELCOME", "READY"}))
        << rig.log.join('\n').toStdString();
    const struct {
        const char* message;
        const char* reply;
        bool staged; // held, not yet switched
    } steps[] = {
        {"SET_RELAIS;1;3;1", "SET_RELAIS;OK", false},
        {"SET_RELAIS_DUMMY;2;1;1", "SET_RELAIS_DUMMY;OK", true},
        {"SET_RELAIS_DUMMY;2;2;1", "SET_RELAIS_DUMMY;OK", true},
        {"RESUME_DUMMY;2", "RESUME_DUMMY;OK", false},
        {"SET_RELAIS;1;8;1", "SET_RELAIS;OK", false},
        {"ZEROBYTE;1", "ZEROBYTE;OK", false},
        {"CHECK", "CHECK;OK", false},
        {"SET_RELAIS;2;8;1", "SET_RELAIS;OK", false},
    };
    for (const auto& step : steps) {
        EXPECT_EQ(rig.Exchange({step.message}), QStringList{step.reply}) << step.message;
        // A staged relay is part of the driver's held byte but not yet sent, so the cards differ
        // from it until RESUME_DUMMY sends the pair.
        EXPECT_EQ(rig.CardsFollowHeldBytes(), !step.staged) << step.message;
    }
    EXPECT_EQ(rig.Exchange({"EXIT"}), (QStringList{"EXIT;OK", "EXIT"}));
    EXPECT_FALSE(rig.line.isOpen());

    using Executed = RelaisboardChain::Executed;
    namespace Card = relay::CardCommand;
    // Traced from the steps: relay 3 of card 1 is 0x04, relays 1 and 2 of card 2 make 0x03, adding
    // relay 8 gives 0x84 and 0x83; ZEROBYTE clears card 1 and CHECK sends a Nop through both
    // cards.
    const std::vector<Executed> expected = {
        {1, {Card::Setup, 1, 0}},      {2, {Card::Setup, 2, 0}},
        {1, {Card::SetPort, 1, 0x00}}, {2, {Card::SetPort, 2, 0x00}}, // start: all off
        {1, {Card::SetPort, 1, 0x04}}, {2, {Card::SetPort, 2, 0x03}}, // the staged pair at once
        {1, {Card::SetPort, 1, 0x84}}, {1, {Card::SetPort, 1, 0x00}},
        {1, {Card::Nop, 1, 0}},        {2, {Card::Nop, 2, 0}},
        {2, {Card::SetPort, 2, 0x83}}, {1, {Card::SetPort, 1, 0x00}}, // the end: all off
        {2, {Card::SetPort, 2, 0x00}},
    };
    EXPECT_EQ(rig.device.locked([&]() { return rig.ring.executed; }), expected);
}

TEST(RelayOverPty, AMissingSecondCardFailsDetection) {
    // With one card, the ring answers SETUP for only one address, so startup reports ERROR instead
    // of READY.
    RelayRig rig(1);
    rig.Start();
    EXPECT_EQ(rig.server.received, (QStringList{"WELCOME", "ERROR"}));
    EXPECT_TRUE(
        rig.log.contains("Relaiskarten an " + rig.link + ": 1 von 2 Karten antworten auf SETUP"))
        << rig.log.join('\n').toStdString();
}

TEST(RelayOverPty, WrongChecksumsAndSilenceFailWithinTheTimeOut) {
    RelayRig rig;
    rig.Start();
    // corrupt and silent are flipped under the device lock because the device thread reads them
    // while answering.
    rig.device.locked([&]() { rig.ring.corrupt = true; });
    EXPECT_EQ(rig.Exchange({"CHECK"}), QStringList{"CHECK;ERROR"});
    EXPECT_EQ(rig.Exchange({"SET_RELAIS;1;1;1"}), QStringList{"SET_RELAIS;ERROR"});
    rig.device.locked([&]() {
        rig.ring.corrupt = false;
        rig.ring.silent = true;
    });
    EXPECT_EQ(rig.Exchange({"SET_RELAIS;1;1;0", "CHECK"}),
              (QStringList{"SET_RELAIS;ERROR", "CHECK;ERROR"}));
    rig.device.locked([&]() { rig.ring.silent = false; });
    // After silence ends, the next CHECK succeeds and the cards again match the driver's held
    // bytes, so no state was lost by the failed commands.
    EXPECT_EQ(rig.Exchange({"CHECK"}), QStringList{"CHECK;OK"});
    EXPECT_TRUE(rig.CardsFollowHeldBytes());
}

TEST(RelayOverPty, UnpluggedIsReportedAndPluggedInAgainOnTheSamePathWorksFromTheNextCheck) {
    RelayRig rig;
    rig.Start();
    ASSERT_EQ(rig.Exchange({"SET_RELAIS;1;2;1", "SET_RELAIS;2;7;1"}),
              (QStringList{"SET_RELAIS;OK", "SET_RELAIS;OK"}));
    rig.log.clear();

    // Closing the device's end is how an unplugged cable looks to the line; the driver logs the
    // loss and closes its side.
    rig.device.close();
    EXPECT_EQ(rig.Exchange({"CHECK"}), QStringList{"CHECK;ERROR"});
    EXPECT_EQ(rig.Exchange({"SET_RELAIS;1;3;1"}), QStringList{"SET_RELAIS;ERROR"});
    EXPECT_TRUE(rig.log.contains("Relaiskarten an " + rig.link + ": Verbindung verloren"))
        << rig.log.join('\n').toStdString();
    EXPECT_FALSE(rig.line.isOpen());

    // setCards resets the ring as after power-up, so any relay state seen afterwards must have
    // been sent again by the driver.
    rig.device.locked([&]() { rig.ring.setCards(2); }); // fresh from power-up
    rig.Plug();
    EXPECT_EQ(rig.Exchange({"CHECK"}), QStringList{"CHECK;OK"}) << rig.log.join('\n').toStdString();
    EXPECT_TRUE(rig.CardsFollowHeldBytes());
    // 0x06 is relay 2 (0x02, set before unplugging) plus relay 3 (0x04, asked for while unplugged
    // and answered with ERROR): the driver kept both in its held byte and sent it after reopening.
    EXPECT_EQ(rig.device.locked([&]() { return rig.ring.relays(1); }), 0x06);
}

struct SensorRig : PtyRig {
    SensorRig() : PtyRig("mcu", [this](const QByteArray& bytes) { return mcu.feed(bytes); }) {
        Plug();
    }
    void Start() {
        frame.FormCreate();
        // Two seconds of virtual time let startup reach READY over the real line.
        clock.advance(2000);
    }

    SensorRecorder view{journal};
    MCUModel mcu;
    QtSerialLine line{link, sensor::SerialMCU::BaudRate};
    sensor::SerialMCU driver{clock, line, [this](const QString& text) { log.append(text); }};
    sensor::SensorClient client{clock, driver, view};
    ClientFrame frame{clock, port, view, client, end, SensorProfile()};
};

TEST(MCUOverPty, EveryReadingAndCommandIsAnsweredAndSilenceFailsTheCheck) {
    SensorRig rig;
    rig.device.locked([&]() {
        rig.mcu.temp = 600;
        rig.mcu.addPulses(12);
        rig.mcu.wwPressed = true;
        rig.mcu.wwTime = 69;
    });
    rig.Start();
    ASSERT_EQ(rig.server.received, (QStringList{"WELCOME", "READY"}))
        << rig.log.join('\n').toStdString();
    // Readings are answered from the client's last poll, so time is advanced by 125 ms first for a
    // poll round to fill them.
    rig.clock.advance(125);
    EXPECT_EQ(rig.Exchange({"GET_TEMP", "GET_IN", "GET_WW_TIME", "GET_WW_STATE"}),
              (QStringList{"GET_TEMP;600", "GET_IN;12", "GET_WW_TIME;69", "GET_WW_STATE;1"}));
    EXPECT_EQ(rig.Exchange({"RESET_IN", "DISABLE_IN", "RESET_WW_TIME", "CHECK"}),
              (QStringList{"RESET_IN;OK", "DISABLE_IN;OK", "RESET_WW_TIME;OK", "CHECK;OK"}));
    rig.device.locked([&]() {
        EXPECT_EQ(rig.mcu.counter, 0);
        EXPECT_TRUE(rig.mcu.counting); // the gate is the client's
        EXPECT_EQ(rig.mcu.wwTime, 0);
        // The MCU's first answers are the startup PING and then one poll of the four readings, in
        // this order.
        EXPECT_EQ(rig.mcu.answered.mid(0, 5),
                  (QStringList{"PING", "TEMP", "IN", "WWSTATE", "WWTIME"}));
    });

    rig.device.locked([&]() {
        rig.mcu.silent = true;
        rig.mcu.temp = 650;
    });
    rig.clock.advance(250);
    // While the MCU is silent the client still reports its last temperature (600, not the new
    // 650), and only CHECK shows the failure.
    EXPECT_EQ(rig.Exchange({"GET_TEMP", "CHECK"}), (QStringList{"GET_TEMP;600", "CHECK;ERROR"}));
    rig.device.locked([&]() { rig.mcu.silent = false; });
    rig.clock.advance(125);
    EXPECT_EQ(rig.Exchange({"GET_TEMP", "CHECK"}), (QStringList{"GET_TEMP;650", "CHECK;OK"}));
}

TEST(MCUOverPty, UnpluggedIsReportedAndPluggedInAgainWorksFromTheNextCheck) {
    SensorRig rig;
    rig.Start();
    rig.clock.advance(125);
    rig.device.close();
    rig.clock.advance(250);
    // The reading taken before unplugging is still reported; CHECK fails and the loss is logged
    // under the link's path.
    EXPECT_EQ(rig.Exchange({"GET_TEMP", "CHECK"}), (QStringList{"GET_TEMP;561", "CHECK;ERROR"}));
    EXPECT_TRUE(rig.log.contains("MCU an " + rig.link + ": Verbindung verloren"))
        << rig.log.join('\n').toStdString();

    rig.device.locked([&]() { rig.mcu.temp = 580; });
    rig.Plug();
    // Reopens; the readings are not back yet.
    EXPECT_EQ(rig.Exchange({"CHECK"}), QStringList{"CHECK;ERROR"});
    rig.clock.advance(125);
    // After one poll round on the reopened line the new temperature comes through and CHECK
    // succeeds.
    EXPECT_EQ(rig.Exchange({"GET_TEMP", "CHECK"}), (QStringList{"GET_TEMP;580", "CHECK;OK"}));
}

// A busy computer may keep the client from running past its time-out while
// the device answers in time: the answer waiting in the line still counts.
TEST(SerialPort, AnAnswerThatCameInTimeWhileTheClientWasKeptFromRunningCounts) {
    QTemporaryDir dir;
    std::atomic<bool> answered = false;
    // The echo device flags its first received bytes, letting the test see that the answer was
    // written in time.
    PtyDevice device([&answered](const QByteArray& received) {
        answered = true;
        return received; // an echo
    });
    QString error;
    ASSERT_TRUE(device.open(&error, LinkIn(dir, "echo"))) << error.toStdString();
    QtSerialLine line(LinkIn(dir, "echo"), sensor::SerialMCU::BaudRate);
    ASSERT_TRUE(line.open(&error)) << error.toStdString();
    // A 30 ms time-out for the whole exchange, measured by the line.
    constexpr int TimeOut = 30;
    bool held = false;
    QElapsedTimer watch;
    watch.start();
    // The predicate runs whenever bytes arrive; on its first call it blocks the client until the
    // device has answered and the time-out has passed, so the line only looks at the waiting
    // answer after the deadline.
    const QByteArray answer = line.exchange("PING\n", TimeOut, [&](const QByteArray& received) {
        if (!held) { // the client kept from running until the time-out has passed
            held = true;
            // Bounded: a device that never answers fails the test, not hangs it.
            while ((!answered || watch.elapsed() <= TimeOut) &&
                   watch.elapsed() < brovik::test::Patience) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        // A complete answer ends in LF; returning false keeps the exchange reading.
        return received.endsWith('\n');
    });
    // The full echo is expected even though the client resumed past its time-out, because the
    // bytes had already arrived.
    EXPECT_EQ(answer, QByteArray("PING\n"));
}

TEST(SerialPort, AnUnopenablePortGivesAReasonForTheUser) {
    // A missing device path must fail to open and give the German "device not found" reason
    // together with the system's message.
    QtSerialLine missing(QStringLiteral("/nonexistent/ttyUSB7"), 19200);
    QString reason;
    EXPECT_FALSE(missing.open(&reason));
    EXPECT_EQ(reason, "Gerät nicht gefunden (No such file or directory)");

    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("not-a-tty")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // A regular file exists but is not a terminal, so opening it fails with the generic reason
    // followed by the system's text in parentheses.
    QtSerialLine plain(file.fileName(), 19200);
    EXPECT_FALSE(plain.open(&reason));
    EXPECT_TRUE(reason.startsWith("lässt sich nicht öffnen (")) << reason.toStdString();

    // Permission errors are checked through the static reason function, since a denied port cannot
    // be set up reliably; the text must also point to the dialout group.
    const QString denied =
        QtSerialLine::OpenFailureReason(QSerialPort::PermissionError, "Permission denied");
    EXPECT_TRUE(denied.startsWith("kein Zugriff (Permission denied)")) << denied.toStdString();
    EXPECT_TRUE(denied.contains("Gruppe dialout"));
}

} // namespace
