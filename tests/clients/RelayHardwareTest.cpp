// The relay cards' frames, the emulated ring of cards, and the serial
// driver of the relay board against that ring in virtual time.

#include "tests/clients/ClientTestSupport.h"
#include "tests/support/ModelLine.h"

#include "emulators/core/RelaisboardChain.h"
#include "relay_client/core/CardFrame.h"
#include "relay_client/core/RS232_Relaisboard.h"
#include "relay_client/core/RelayClient.h"
#include "relay_client/core/SerialRelaisboard.h"

#include <array>
#include <gtest/gtest.h>
#include <memory>

using namespace brovik;
using namespace brovik::client;
using namespace brovik::client::relay;
using namespace brovik::client::test;
using brovik::emulator::RelaisboardChain;
using brovik::test::ModelLine;

namespace {

// Builds a byte string from int literals, one char per value, so frames and malformed input such
// as 0xFC can be written out by hand.
QByteArray Bytes(std::initializer_list<int> bytes) {
    QByteArray out;
    for (const int b : bytes) {
        out.append(static_cast<char>(b));
    }
    return out;
}

// Turns each recorded request frame into its hex text, e.g. "03 01 00 02", so whole request
// sequences compare as string lists.
QStringList Hex(const QByteArrayList& frames) {
    QStringList out;
    for (const QByteArray& frame : frames) {
        out.append(HexBytes(frame));
    }
    return out;
}

// ---- frames ----

TEST(CardFrames, CarryCommandAddressDataAndTheirXor) {
    // A frame is command, address, data and then the XOR of those three: 03 ^ 02 ^ A5 gives A4,
    // and FC ^ 02 ^ FF gives 01.
    EXPECT_EQ(HexBytes(EncodeCardFrame({CardCommand::Nop, 1, 0})), "00 01 00 01");
    EXPECT_EQ(HexBytes(EncodeCardFrame({CardCommand::Setup, 1, 0})), "01 01 00 00");
    EXPECT_EQ(HexBytes(EncodeCardFrame({CardCommand::SetPort, 2, 0xA5})), "03 02 A5 A4");
    EXPECT_EQ(HexBytes(EncodeCardFrame({AnswerCode(CardCommand::SetPort), 2, 0xFF})),
              "FC 02 FF 01");
    // For the commands whose codes appear above, the answer code is the bitwise complement of the
    // command: Nop 00 gives 255, Setup 01 gives 254, SetPort 03 gives 252 (FC).
    EXPECT_EQ(AnswerCode(CardCommand::Nop), 255);
    EXPECT_EQ(AnswerCode(CardCommand::Setup), 254);
    EXPECT_EQ(AnswerCode(CardCommand::SetPort), 252);
    EXPECT_EQ(AnswerCode(CardCommand::Toggle), 247);
}

TEST(CardFrames, DecodeTakesOnlyFourBytesWithTheirChecksum) {
    // FC ^ 02 ^ 05 is FB, so this frame decodes. The rejected inputs are empty, three bytes, five
    // bytes, and two four-byte frames whose last byte is not the XOR of the first three.
    EXPECT_EQ(DecodeCardFrame(Bytes({0xFC, 0x02, 0x05, 0xFB})), (CardFrame{0xFC, 2, 5}));
    for (const QByteArray& bad :
         {QByteArray(), Bytes({0xFC, 0x02, 0x05}), Bytes({0xFC, 0x02, 0x05, 0xFB, 0x00}),
          Bytes({0xFC, 0x02, 0x05, 0xFA}), Bytes({0x00, 0x00, 0x00, 0x01})}) {
        // The streamed hex shows which rejected input failed.
        EXPECT_FALSE(DecodeCardFrame(bad).has_value()) << HexBytes(bad).toStdString();
    }
}

// ---- the emulated ring ----

QStringList Frames(const QByteArray& bytes) {
    QStringList out;
    // Cuts a byte stream into CardFrameSize pieces; a trailing partial frame comes out as a
    // shorter piece.
    for (qsizetype i = 0; i < bytes.size(); i += CardFrameSize) {
        out.append(HexBytes(bytes.mid(i, CardFrameSize)));
    }
    return out;
}

// Each card answers Setup with FE, its own address and data 0B, then passes Setup on with the
// address raised by one. With two cards: FE 01 0B F4, FE 02 0B F7, then 01 03 00 02. With no
// cards, the frame comes back as sent.
TEST(CardRing, SetupNumbersEveryCardAndForwardsTheNextAddress) {
    const QByteArray setup = EncodeCardFrame({CardCommand::Setup, 1, 0});
    EXPECT_EQ(Frames(RelaisboardChain(2).feed(setup)),
              (QStringList{"FE 01 0B F4", "FE 02 0B F7", "01 03 00 02"}));
    EXPECT_EQ(Frames(RelaisboardChain(1).feed(setup)), (QStringList{"FE 01 0B F4", "01 02 00 03"}));
    EXPECT_EQ(Frames(RelaisboardChain(0).feed(setup)), (QStringList{"01 01 00 00"}));
}

TEST(CardRing, EachCommandReachesOnlyItsCard) {
    // Cards only act on addressed frames once Setup has numbered them, so the ring is numbered
    // first.
    RelaisboardChain ring(2);
    ring.feed(EncodeCardFrame({CardCommand::Setup, 1, 0}));
    struct Case {
        CardFrame sent;
        const char* answer;
        quint8 card1, card2;
    };
    // The cases run in order and build on each other. Card 2 is set to 05, and Toggle with 0F
    // makes it 05 ^ 0F = 0A. Card 1 gets 81 from SetSingle, and DelSingle 01 takes it to 80. Get,
    // option and Nop answers leave the relays unchanged.
    const Case cases[] = {
        {{CardCommand::SetPort, 2, 0x05}, "FC 02 05 FB", 0x00, 0x05},
        {{CardCommand::SetSingle, 1, 0x81}, "F9 01 81 79", 0x81, 0x05},
        {{CardCommand::DelSingle, 1, 0x01}, "F8 01 80 79", 0x80, 0x05},
        {{CardCommand::Toggle, 2, 0x0F}, "F7 02 0A FF", 0x80, 0x0A},
        {{CardCommand::GetPort, 2, 0x00}, "FD 02 0A F5", 0x80, 0x0A},
        {{CardCommand::SetOption, 1, 0x03}, "FA 01 03 F8", 0x80, 0x0A},
        {{CardCommand::GetOption, 1, 0x00}, "FB 01 03 F9", 0x80, 0x0A},
        {{CardCommand::Nop, 2, 0x00}, "FF 02 00 FD", 0x80, 0x0A},
        // Not for any card, or for every card (unanswered, back as sent).
        {{CardCommand::SetPort, 3, 0xFF}, "03 03 FF FF", 0x80, 0x0A},
        {{CardCommand::SetPort, BroadcastAddress, 0x11}, "03 00 11 12", 0x11, 0x11},
    };
    for (const Case& c : cases) {
        // On failure, the streamed hex names the frame that was sent.
        EXPECT_EQ(Frames(ring.feed(EncodeCardFrame(c.sent))), QStringList{c.answer})
            << HexBytes(EncodeCardFrame(c.sent)).toStdString();
        EXPECT_EQ(ring.relays(1), c.card1);
        EXPECT_EQ(ring.relays(2), c.card2);
    }
}

// Before Setup, a SetPort frame for card 1 passes through the whole ring unchanged and switches
// nothing.
TEST(CardRing, UnnumberedCardsPassEverythingButSetupOn) {
    RelaisboardChain ring(2);
    const QByteArray set = EncodeCardFrame({CardCommand::SetPort, 1, 0xFF});
    EXPECT_EQ(ring.feed(set), set);
    EXPECT_EQ(ring.relays(1), 0);
}

TEST(CardRing, GarbledFrameForACardIsAnsweredAsAnErrorAndAHalfFrameWaits) {
    RelaisboardChain ring(2);
    ring.feed(EncodeCardFrame({CardCommand::Setup, 1, 0}));
    // 03 ^ 01 ^ 05 is 07, not 00. Card 1 answers with the Nop answer code and data 00 and leaves
    // its relays off.
    EXPECT_EQ(Frames(ring.feed(Bytes({0x03, 0x01, 0x05, 0x00}))), QStringList{"FF 01 00 FE"});
    EXPECT_EQ(ring.relays(1), 0);
    // Two bytes are only half a frame: nothing comes out until the next two bytes complete 03 02
    // 07 06, whose checksum is correct.
    EXPECT_TRUE(ring.feed(Bytes({0x03, 0x02})).isEmpty());
    EXPECT_EQ(Frames(ring.feed(Bytes({0x07, 0x06}))), QStringList{"FC 02 07 F9"});
    EXPECT_EQ(ring.relays(2), 0x07);
}

// ---- the serial driver behind the relay client ----

// The relay client as the program wires it, with the simulation driver or
// the serial driver on an emulated ring.
struct Rig {
    // Both drivers share the rig's clock and view. Only the serial driver gets the modelled line
    // and a sink that collects its log text in log.
    explicit Rig(bool serial, int cards = 2) : ring(cards) {
        if (serial) {
            driver = std::make_unique<SerialRelaisboard>(
                clock, view, line, [this](const QString& text) { log.append(text); });
        } else {
            driver = std::make_unique<RS232_Relaisboard>(clock, view);
        }
        // The client works on the driver through a reference, and the frame works on the client.
        // They are declared last, so they are destroyed first, while the objects they refer to
        // still exist.
        client = std::make_unique<RelayClient>(*driver);
        frame = std::make_unique<ClientFrame>(clock, port, view, *client, end, RelayProfile());
    }
    void Start() {
        // Advancing the virtual clock by 3000 lets the timed startup run before the test looks at
        // the results.
        frame->FormCreate();
        clock.advance(3000);
    }
    QStringList Exchange(const QString& message) {
        // Clearing the journal and the recorded requests first means the checks after an exchange
        // see only what this message caused.
        journal.clear();
        line.requests.clear();
        return server.exchange({message});
    }
    // The cards switched as the driver holds it.
    bool CardsFollowHeldBytes() const {
        // Compares the relays on the emulated cards with the driver's held bytes, for cards 1 and
        // 2 only.
        return ring.relays(1) == driver->BoardState(1) && ring.relays(2) == driver->BoardState(2);
    }

    VirtualClock clock;
    Journal journal;
    // The view and the end both write into the shared journal, so GUI updates, status lines and
    // the end call appear in one ordered list.
    RelayRecorder view{journal};
    RecordingEnd end{journal};
    MemoryServer server{clock};
    MemoryClientPort memoryPort{clock, server.port};
    JournalingPort port{memoryPort, journal};
    RelaisboardChain ring;
    // Every request written to the line is fed into the emulated ring, and whatever the ring sends
    // back is the answer the serial driver reads.
    ModelLine line{[this](const QByteArray& request) { return ring.feed(request); }};
    QStringList log;
    // Held through the base type, so the simulation driver and the serial driver can be swapped
    // behind the same client.
    std::unique_ptr<RelaisboardBase> driver;
    std::unique_ptr<RelayClient> client;
    std::unique_ptr<ClientFrame> frame;
};

TEST(SerialRelay, StartsByNumberingTheCardsAndSwitchingThemOff) {
    Rig rig(true);
    // Relays left on from before must be switched off by startup.
    rig.ring.setRelays(1, 0xFF); // left on by an earlier run
    rig.Start();
    EXPECT_EQ(rig.server.received, (QStringList{"WELCOME", "READY"}));
    // Startup sends Setup, then SetPort with 00 to each card: 03 ^ 01 ^ 00 = 02 and 03 ^ 02 ^ 00 =
    // 01.
    EXPECT_EQ(Hex(rig.line.requests), (QStringList{"01 01 00 00", "03 01 00 02", "03 02 00 01"}));
    EXPECT_TRUE(rig.CardsFollowHeldBytes());
    EXPECT_EQ(rig.log, QStringList{"Relaiskarten an /dev/ttyTEST: 2 Karten bereit"});
}

// Every command of the relay link, in a run that builds on itself: the
// serial driver shows, pauses and answers exactly as the simulation driver
// does, sends the frames, and the cards end up with the held bytes.
TEST(SerialRelay, EveryCommandShowsAsTheSimulationAndReachesTheCards) {
    // The messages sent and replies received, the frames expected on the line, and the relay bytes
    // expected on cards 1 and 2 afterwards.
    struct Step {
        const char* message;
        QStringList frames;
        QStringList replies;
        std::array<quint8, 2> cards;
    };
    // Relay n maps to bit n-1: relay 3 is 04 and relay 8 is 80. A repeated set still sends its
    // frame. Staged changes move card 2 from 81 to 82 without sending a frame until the resume.
    // CHECK sends a Nop to each card. Invalid cards, relays or arguments get an error reply and no
    // frame. A non-numeric relay gets no reply. EXIT switches both cards off.
    const std::vector<Step> steps = {
        {"SET_RELAIS;1;3;1", {"03 01 04 06"}, {"SET_RELAIS;OK"}, {0x04, 0x00}},
        {"SET_RELAIS;2;8;1", {"03 02 80 81"}, {"SET_RELAIS;OK"}, {0x04, 0x80}},
        {"SET_RELAIS;1;3;1", {"03 01 04 06"}, {"SET_RELAIS;OK"}, {0x04, 0x80}},
        {"SET_RELAIS;2;1;2", {"03 02 81 80"}, {"SET_RELAIS;OK"}, {0x04, 0x81}},
        // Staged: the cards do not switch until the resume.
        {"SET_RELAIS_DUMMY;2;1;0", {}, {"SET_RELAIS_DUMMY;OK"}, {0x04, 0x81}},
        {"SET_RELAIS_DUMMY;2;2;1", {}, {"SET_RELAIS_DUMMY;OK"}, {0x04, 0x81}},
        {"RESUME_DUMMY;2", {"03 02 82 83"}, {"RESUME_DUMMY;OK"}, {0x04, 0x82}},
        {"ZEROBYTE;1", {"03 01 00 02"}, {"ZEROBYTE;OK"}, {0x00, 0x82}},
        {"CHECK", {"00 01 00 01", "00 02 00 02"}, {"CHECK;OK"}, {0x00, 0x82}},
        {"LOCK;1", {}, {"LOCK;OK"}, {0x00, 0x82}},
        {"SET_RELAIS;3;1;1", {}, {"SET_RELAIS;ERROR"}, {0x00, 0x82}},
        {"SET_RELAIS;1;9;1", {}, {"SET_RELAIS;ERROR"}, {0x00, 0x82}},
        {"RESUME_DUMMY;0", {}, {"RESUME_DUMMY;ERROR"}, {0x00, 0x82}},
        {"ZEROBYTE", {}, {"ZEROBYTE;ERROR"}, {0x00, 0x82}},
        {"SET_RELAIS;1;x;1", {}, {}, {0x00, 0x82}},
        {"ZEROBYTE;2", {"03 02 00 01"}, {"ZEROBYTE;OK"}, {0x00, 0x00}},
        {"SET_RELAIS;1;8;-1", {"03 01 80 82"}, {"SET_RELAIS;OK"}, {0x80, 0x00}},
        {"EXIT", {"03 01 00 02", "03 02 00 01"}, {"EXIT;OK", "EXIT"}, {0x00, 0x00}},
    };
    Rig simulation(false);
    Rig serial(true);
    simulation.Start();
    serial.Start();
    for (const Step& step : steps) {
        SCOPED_TRACE(step.message);
        // Both rigs are measured separately, because each has its own virtual clock.
        const qint64 pausedBefore = serial.clock.pausedTotal();
        const qint64 simulationPausedBefore = simulation.clock.pausedTotal();
        EXPECT_EQ(serial.Exchange(step.message), step.replies);
        simulation.Exchange(step.message);
        // Same journal and same paused virtual time: the serial driver must look and wait exactly
        // like the simulation driver.
        EXPECT_EQ(serial.journal, simulation.journal);
        EXPECT_EQ(serial.clock.pausedTotal() - pausedBefore,
                  simulation.clock.pausedTotal() - simulationPausedBefore);
        EXPECT_EQ(Hex(serial.line.requests), step.frames);
        EXPECT_EQ(serial.ring.relays(1), step.cards[0]);
        EXPECT_EQ(serial.ring.relays(2), step.cards[1]);
        for (int board = 1; board <= 2; ++board) {
            EXPECT_EQ(serial.driver->BoardState(board), simulation.driver->BoardState(board));
        }
    }
    // EXIT must reach the end exactly once.
    EXPECT_EQ(serial.end.calls, 1);
    // The fault messages in later cases contain "antwort", so none may appear in a run where every
    // card answers.
    EXPECT_TRUE(serial.log.filter("antwort", Qt::CaseInsensitive).isEmpty())
        << serial.log.join('\n').toStdString();
}

struct RingCase {
    const char* name;
    int cards;
    // silent makes the emulated ring return nothing at all.
    bool silent;
    QStringList replies;
    QString logged;
    // Lets gtest print a case by its name.
    friend void PrintTo(const RingCase& c, std::ostream* os) { *os << c.name; }
};

class SerialRelayRing : public ::testing::TestWithParam<RingCase> {};

// READY is expected only when both cards answer Setup. A third card is tolerated, but one or zero
// cards, or a silent ring, give ERROR.
TEST_P(SerialRelayRing, DetectionNeedsBothCards) {
    const RingCase& c = GetParam();
    Rig rig(true, c.cards);
    rig.ring.silent = c.silent;
    rig.Start();
    EXPECT_EQ(rig.server.received, c.replies);
    ASSERT_FALSE(rig.log.isEmpty());
    EXPECT_EQ(rig.log.last(), "Relaiskarten an /dev/ttyTEST: " + c.logged);
    const bool detected = c.replies.contains("READY");
    EXPECT_EQ(rig.view.statuses.contains("Relaisboard nicht erkannt"), !detected);
    // An undetected board does not end the client. It keeps answering commands, and CHECK reports
    // the failure.
    if (!detected) {
        // Still up and answering, with the failure in its CHECK answer.
        EXPECT_EQ(rig.Exchange("CHECK"), QStringList{"CHECK;ERROR"});
        EXPECT_EQ(rig.end.calls, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rings, SerialRelayRing,
    ::testing::Values(
        RingCase{"second_card_missing",
                 1,
                 false,
                 {"WELCOME", "ERROR"},
                 "1 von 2 Karten antworten auf SETUP"},
        RingCase{"no_card", 0, false, {"WELCOME", "ERROR"}, "0 von 2 Karten antworten auf SETUP"},
        RingCase{"silent_ring", 2, true, {"WELCOME", "ERROR"}, "keine Antwort auf SETUP"},
        RingCase{"third_card_unused",
                 3,
                 false,
                 {"WELCOME", "READY"},
                 "3 Karten bereit, benutzt werden 1 und 2"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SerialRelay, APortThatCannotBeOpenedIsNamedWithItsReason) {
    Rig rig(true);
    // A line that is not plugged cannot be opened; the log carries the reason text from the failed
    // open.
    rig.line.plugged = false;
    rig.Start();
    EXPECT_EQ(rig.server.received, (QStringList{"WELCOME", "ERROR"}));
    EXPECT_EQ(rig.log, QStringList{"Relaiskarten an /dev/ttyTEST: Gerät nicht gefunden (No such "
                                   "file or directory)"});
    ASSERT_FALSE(rig.view.balloons.empty());
    // The balloon's second field is true for this failure message.
    EXPECT_EQ(rig.view.balloons.back(), (Balloon{"Relaisboard nicht erkannt", true}));
}

// Bad answers from the cards: each operation fails with its command's error
// reply, the client goes on, and once the cards answer properly again the
// next CHECK brings them back to the held bytes.
struct AnswerFault {
    const char* name;
    // Receives the request and the ring's real answer, and returns the bytes the driver reads back
    // instead.
    std::function<QByteArray(const QByteArray& request, const QByteArray& answer)> tamper;
    bool corrupt; // the ring's own wrong checksums
    QString logged;
    friend void PrintTo(const AnswerFault& c, std::ostream* os) { *os << c.name; }
};

class SerialRelayFaults : public ::testing::TestWithParam<AnswerFault> {};

TEST_P(SerialRelayFaults, FailTheOperationAndClearByTheNextCheck) {
    const AnswerFault& c = GetParam();
    Rig rig(true);
    rig.Start();
    // Card 2 is given relay 4 before any fault, so later failures can be checked against existing
    // held state.
    ASSERT_EQ(rig.Exchange("SET_RELAIS;2;4;1"), QStringList{"SET_RELAIS;OK"});
    rig.log.clear();

    rig.line.tamper = c.tamper;
    rig.ring.corrupt = c.corrupt;
    // 01 is what was commanded for card 1. The driver keeps it as the held byte and shows it even
    // though the card's answer was wrong.
    EXPECT_EQ(rig.Exchange("SET_RELAIS;1;1;1"), QStringList{"SET_RELAIS;ERROR"});
    // The held byte and the display show what was commanded.
    EXPECT_EQ(rig.driver->BoardState(1), 0x01);
    EXPECT_TRUE(rig.journal.contains("gui:1,1,1"));
    ASSERT_FALSE(rig.journal.isEmpty());
    EXPECT_EQ(rig.journal.last(), "status:Relaisboard nicht erkannt");
    EXPECT_EQ(rig.Exchange("RESUME_DUMMY;2"), QStringList{"RESUME_DUMMY;ERROR"});
    // ZEROBYTE fails but still clears card 2's held byte, which is why the later restore sends 03
    // 02 00 01 rather than relay 4.
    EXPECT_EQ(rig.Exchange("ZEROBYTE;2"), QStringList{"ZEROBYTE;ERROR"});
    EXPECT_EQ(rig.Exchange("CHECK"), QStringList{"CHECK;ERROR"});
    ASSERT_FALSE(rig.log.isEmpty());
    // log was cleared after the setup step, so its first line is the fault on the SET_RELAIS for
    // card 1.
    EXPECT_TRUE(rig.log.first().startsWith("Relaiskarten an /dev/ttyTEST: Karte 1"))
        << rig.log.first().toStdString();
    EXPECT_TRUE(rig.log.first().contains(c.logged)) << rig.log.first().toStdString();
    EXPECT_EQ(rig.end.calls, 0);

    rig.line.tamper = nullptr;
    rig.ring.corrupt = false;
    EXPECT_EQ(rig.Exchange("CHECK"), QStringList{"CHECK;OK"});
    // A successful CHECK renumbers with Setup, rewrites each held byte (card 1 gets 01: 03 ^ 01 ^
    // 01 = 03), then sends a Nop to each card.
    EXPECT_EQ(Hex(rig.line.requests), (QStringList{"01 01 00 00", "03 01 01 03", "03 02 00 01",
                                                   "00 01 00 01", "00 02 00 02"}));
    EXPECT_TRUE(rig.CardsFollowHeldBytes());
}

// Builds a frame as a card would answer it.
QByteArray FromCard(quint8 command, int card, quint8 data) {
    return EncodeCardFrame({command, static_cast<quint8>(card), data});
}

INSTANTIATE_TEST_SUITE_P(
    Answers, SerialRelayFaults,
    ::testing::Values(
        AnswerFault{"silence", [](const QByteArray&, const QByteArray&) { return QByteArray(); },
                    false, "antwortet nicht auf SET PORT"},
        AnswerFault{"wrong_checksum", nullptr, true, "falsche Antwort auf SET PORT (FC 01 01 03)"},
        AnswerFault{"short_frame",
                    [](const QByteArray&, const QByteArray& answer) { return answer.left(3); },
                    false, "falsche Antwort auf SET PORT (FC 01 01)"},
        AnswerFault{"too_long",
                    [](const QByteArray&, const QByteArray& answer) { return answer + "\x01"; },
                    false, "falsche Antwort auf SET PORT (FC 01 01 FC 01)"},
        AnswerFault{"other_card",
                    [](const QByteArray& request, const QByteArray&) {
                        // Indexing request[1] needs at least two bytes; a shorter request fails
                        // the test instead of reading out of range.
                        if (request.size() < 2) {
                            ADD_FAILURE() << "short request: " << request.toHex(' ').constData();
                            return QByteArray();
                        }
                        // Swaps address 1 and 2, so the answer is a well-formed frame from the
                        // card that was not asked.
                        const int other = request[1] == 1 ? 2 : 1;
                        return FromCard(AnswerCode(static_cast<quint8>(request[0])), other, 0);
                    },
                    false, "falsche Antwort auf SET PORT (FC 02 00 FE)"},
        AnswerFault{"request_echoed",
                    [](const QByteArray& request, const QByteArray&) { return request; }, false,
                    "falsche Antwort auf SET PORT (03 01 01 03)"},
        AnswerFault{"garbage",
                    [](const QByteArray&, const QByteArray&) {
                        // The explicit length keeps the zero byte, where a plain char-pointer
                        // constructor would stop.
                        return QByteArray("\xAA\x55\x00\x11\x22", 5);
                    },
                    false, "falsche Antwort auf SET PORT (AA 55 00 11 22)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SerialRelay, UnpluggedFailsAtOnceAndTheCheckAfterReplugRestoresTheCards) {
    Rig rig(true);
    rig.Start();
    ASSERT_EQ(rig.Exchange("SET_RELAIS;1;3;1"), QStringList{"SET_RELAIS;OK"});
    ASSERT_EQ(rig.Exchange("SET_RELAIS;2;5;1"), QStringList{"SET_RELAIS;OK"});
    rig.log.clear();

    // Once the line is unplugged, the next command fails at once without any frame being written.
    rig.line.unplug();
    EXPECT_EQ(rig.Exchange("SET_RELAIS;1;4;1"), QStringList{"SET_RELAIS;ERROR"});
    EXPECT_TRUE(rig.line.requests.isEmpty());
    EXPECT_EQ(rig.Exchange("CHECK"), QStringList{"CHECK;ERROR"});
    EXPECT_EQ(rig.Exchange("CHECK"), QStringList{"CHECK;ERROR"});
    // Repeated failures while unplugged log the lost connection only once.
    EXPECT_EQ(rig.log.count("Relaiskarten an /dev/ttyTEST: Verbindung verloren"), 1)
        << rig.log.join('\n').toStdString();
    // Relays 3 and 4 on card 1 make 04 | 08 = 0C. The failed relay 4 change leaves it unchanged,
    // since bit 3 was already set.
    EXPECT_EQ(rig.driver->BoardState(1), 0x0C);

    // Plugged in again, the cards fresh from power-up.
    rig.ring.setCards(2);
    rig.line.replug();
    EXPECT_EQ(rig.Exchange("CHECK"), QStringList{"CHECK;OK"});
    // Card 2's relay 5 is 10. The restore writes 03 01 0C 0E and 03 02 10 11 after Setup, then
    // sends the Nops.
    EXPECT_EQ(Hex(rig.line.requests), (QStringList{"01 01 00 00", "03 01 0C 0E", "03 02 10 11",
                                                   "00 01 00 01", "00 02 00 02"}));
    EXPECT_TRUE(rig.CardsFollowHeldBytes());
    EXPECT_EQ(rig.Exchange("SET_RELAIS;1;4;0"), QStringList{"SET_RELAIS;OK"});
    EXPECT_TRUE(rig.CardsFollowHeldBytes());
}

TEST(SerialRelay, CardsThatLostPowerAreNumberedAgainByTheNextCheck) {
    Rig rig(true);
    rig.Start();
    ASSERT_EQ(rig.Exchange("SET_RELAIS;2;2;1"), QStringList{"SET_RELAIS;OK"});
    // Unnumbered cards pass the SetPort frame through unanswered, so the next command fails.
    rig.ring.setCards(2); // power cut: unnumbered, all off
    EXPECT_EQ(rig.Exchange("SET_RELAIS;1;1;1"), QStringList{"SET_RELAIS;ERROR"});
    // CHECK renumbers the cards and restores both held bytes: card 1 gets 01 from the failed
    // command, and card 2 gets 02 from relay 2.
    EXPECT_EQ(rig.Exchange("CHECK"), QStringList{"CHECK;OK"});
    EXPECT_TRUE(rig.CardsFollowHeldBytes());
    EXPECT_EQ(rig.ring.relays(1), 0x01);
    EXPECT_EQ(rig.ring.relays(2), 0x02);
}

// Without its cards the relay client reports no success: every command that
// would reach them is answered with its error reply (a staged change too,
// which could never switch), only the client's own LOCK with OK, and the
// status says "Relaisboard nicht erkannt" after every command until a CHECK
// finds both cards again.
struct Absence {
    const char* name;
    // Hooks run before startup, after startup, and to bring the cards back before the final CHECK.
    std::function<void(Rig&)> beforeStart;
    std::function<void(Rig&)> afterStart;
    std::function<void(Rig&)> back;
    QStringList startReplies;
    friend void PrintTo(const Absence& c, std::ostream* os) { *os << c.name; }
};

class SerialRelayAbsent : public ::testing::TestWithParam<Absence> {};

TEST_P(SerialRelayAbsent, NoCommandIsASuccessAndTheStatusSaysSoUntilACheckFindsTheCards) {
    const Absence& c = GetParam();
    Rig rig(true);
    c.beforeStart(rig);
    rig.Start();
    EXPECT_EQ(rig.server.received, c.startReplies);
    c.afterStart(rig);
    // Requests made during startup are dropped, so only the commands below are recorded.
    rig.line.requests.clear();

    const struct {
        const char* command;
        QStringList replies;
    } commands[] = {
        {"SET_RELAIS;1;3;1", {"SET_RELAIS;ERROR"}},
        {"SET_RELAIS;2;8;0", {"SET_RELAIS;ERROR"}},
        {"ZEROBYTE;1", {"ZEROBYTE;ERROR"}},
        {"ZEROBYTE;2", {"ZEROBYTE;ERROR"}},
        {"SET_RELAIS_DUMMY;2;1;1", {"SET_RELAIS_DUMMY;ERROR"}},
        {"RESUME_DUMMY;2", {"RESUME_DUMMY;ERROR"}},
        {"CHECK", {"CHECK;ERROR"}},
        {"LOCK;1", {"LOCK;OK"}},
        {"NOPE", {}},
        {"SET_RELAIS;3;1;1", {"SET_RELAIS;ERROR"}},
    };
    // After each command the last journal entry must be the not-recognized status, and the ready
    // status must never appear.
    for (const auto& command : commands) {
        SCOPED_TRACE(command.command);
        EXPECT_EQ(rig.Exchange(command.command), command.replies);
        ASSERT_FALSE(rig.journal.isEmpty());
        EXPECT_EQ(rig.journal.last(), "status:Relaisboard nicht erkannt");
        EXPECT_FALSE(rig.journal.contains("status:Bereit"));
    }
    // Nothing switched; the held bytes are what was commanded.
    EXPECT_EQ(rig.ring.relays(1), 0);
    EXPECT_EQ(rig.ring.relays(2), 0);
    // Card 2 ends at 01: relay 8 was cleared, ZEROBYTE zeroed it, and the staged relay 1 was taken
    // into the held byte by the failed resume.
    EXPECT_EQ(rig.driver->BoardState(1), 0x00);
    EXPECT_EQ(rig.driver->BoardState(2), 0x01);
    EXPECT_EQ(rig.end.calls, 0);

    c.back(rig);
    // Only a CHECK that finds both cards brings back the ready status and restores the held bytes.
    EXPECT_EQ(rig.Exchange("CHECK"), QStringList{"CHECK;OK"});
    ASSERT_FALSE(rig.journal.isEmpty());
    EXPECT_EQ(rig.journal.last(), "status:Bereit");
    EXPECT_TRUE(rig.CardsFollowHeldBytes());
    EXPECT_EQ(rig.Exchange("SET_RELAIS_DUMMY;2;2;1"), QStringList{"SET_RELAIS_DUMMY;OK"});
    EXPECT_EQ(rig.Exchange("RESUME_DUMMY;2"), QStringList{"RESUME_DUMMY;OK"});
    EXPECT_EQ(rig.journal.last(), "status:Bereit");
    // The staged relay 2 and the restored relay 1 give 01 | 02 = 03 on card 2.
    EXPECT_EQ(rig.ring.relays(2), 0x03);
}

// A hook that does nothing, for the phases a case does not need.
void Nothing(Rig&) {}

INSTANTIATE_TEST_SUITE_P(
    Cards, SerialRelayAbsent,
    ::testing::Values(
        Absence{"never_plugged_in", [](Rig& r) { r.line.plugged = false; }, Nothing,
                [](Rig& r) { r.line.replug(); }, {"WELCOME", "ERROR"}},
        Absence{"unplugged_after_start", Nothing, [](Rig& r) { r.line.unplug(); },
                [](Rig& r) {
                    // After replugging, the cards come back unnumbered and all off.
                    r.ring.setCards(2);
                    r.line.replug();
                },
                {"WELCOME", "READY"}},
        Absence{"silent_after_start", Nothing, [](Rig& r) { r.ring.silent = true; },
                [](Rig& r) { r.ring.silent = false; }, {"WELCOME", "READY"}},
        Absence{"silent_from_the_start", [](Rig& r) { r.ring.silent = true; }, Nothing,
                [](Rig& r) { r.ring.silent = false; }, {"WELCOME", "ERROR"}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
