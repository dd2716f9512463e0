// The emulators' own frames and lines against the drivers'. Each side is
// written apart, so each is held to the bytes of the protocol on its own,
// and a host codec with a fault (a wrong check, a field out of place, a seq
// mishandled) is caught by the emulated device: it rejects the frame or
// line, or its answer is not the one the driver waits for.

#include "emulators/core/CardWire.h"
#include "emulators/core/MCUModel.h"
#include "emulators/core/MCUWire.h"
#include "emulators/core/RelaisboardChain.h"
#include "relay_client/core/CardFrame.h"
#include "sensor_client/core/MCULine.h"

#include <QStringList>
#include <functional>
#include <gtest/gtest.h>
#include <vector>

using namespace brovik;
namespace card = brovik::emulator::card;
namespace mcu = brovik::emulator::mcu;
namespace drv = brovik::client::relay;
namespace sensor = brovik::client::sensor;
using brovik::emulator::MCUModel;
using brovik::emulator::RelaisboardChain;

namespace {

// "03 02 A5 A4" as bytes.
QByteArray FromHex(const char* pairs) { return QByteArray::fromHex(pairs); }
std::string Hex(const QByteArray& bytes) { return bytes.toHex(' ').toUpper().toStdString(); }

// ---- relay cards ----

struct CardRow {
    const char* wire;
    quint8 command, address, data;
};

// Frames as they travel, from the card protocol: commands of the host and
// answers of the cards.
const CardRow CardTable[] = {
    {"00 01 00 01", 0, 1, 0x00},   // NOP to card 1
    {"01 01 00 00", 1, 1, 0x00},   // SETUP from address 1
    {"02 02 00 00", 2, 2, 0x00},   // GET PORT
    {"03 02 A5 A4", 3, 2, 0xA5},   // SET PORT
    {"03 00 11 12", 3, 0, 0x11},   // SET PORT to every card
    {"05 01 03 07", 5, 1, 0x03},   // SET OPTION
    {"06 01 81 86", 6, 1, 0x81},   // SET SINGLE
    {"07 01 01 07", 7, 1, 0x01},   // DEL SINGLE
    {"08 02 0F 05", 8, 2, 0x0F},   // TOGGLE
    {"FE 01 0B F4", 254, 1, 0x0B}, // answer to SETUP, firmware 11
    {"FC 02 FF 01", 252, 2, 0xFF}, // answer to SET PORT
    {"FF 01 00 FE", 255, 1, 0x00}, // answer to NOP, or an error
    {"F7 02 0A FF", 247, 2, 0x0A}, // answer to TOGGLE
};

TEST(CardCodecs, BothSidesWriteAndReadTheFramesOfTheProtocol) {
    for (const CardRow& row : CardTable) {
        SCOPED_TRACE(row.wire);
        const QByteArray wire = FromHex(row.wire);
        EXPECT_EQ(card::ToWire({row.command, row.address, row.data}), wire);
        EXPECT_EQ(card::FromWire(wire), (card::Frame{row.command, row.address, row.data}));
        EXPECT_EQ(drv::EncodeCardFrame({row.command, row.address, row.data}), wire);
        EXPECT_EQ(drv::DecodeCardFrame(wire), (drv::CardFrame{row.command, row.address, row.data}));
    }
}

TEST(CardCodecs, AgreeOnEveryFrameOfSixteenCards) {
    std::vector<quint8> firsts;
    for (quint8 command = 0; command <= card::Command::Toggle; ++command) {
        firsts.push_back(command);
        firsts.push_back(card::AnswerTo(command));
        EXPECT_EQ(card::AnswerTo(command), drv::AnswerCode(command));
    }
    int disagreements = 0;
    for (const quint8 first : firsts) {
        for (int address = 0; address <= 16; ++address) {
            for (int data = 0; data <= 0xFF; ++data) {
                const auto a = static_cast<quint8>(address);
                const auto d = static_cast<quint8>(data);
                const QByteArray ours = card::ToWire({first, a, d});
                const QByteArray theirs = drv::EncodeCardFrame({first, a, d});
                if (ours != theirs || drv::DecodeCardFrame(ours) != drv::CardFrame{first, a, d} ||
                    card::FromWire(theirs) != card::Frame{first, a, d}) {
                    ADD_FAILURE() << Hex(ours) << " / " << Hex(theirs);
                    if (++disagreements == 5) {
                        return;
                    }
                }
            }
        }
    }
}

TEST(CardCodecs, TheCardTakesNoFrameWithABrokenCheckByteOrLength) {
    const QByteArray good = FromHex("03 01 05 07");
    ASSERT_TRUE(card::FromWire(good).has_value());
    for (int bit = 0; bit < 32; ++bit) {
        QByteArray flipped = good;
        flipped[bit / 8] = static_cast<char>(flipped[bit / 8] ^ (1 << (bit % 8)));
        EXPECT_FALSE(card::FromWire(flipped).has_value()) << Hex(flipped);
    }
    EXPECT_FALSE(card::FromWire(good.first(3)).has_value());
    EXPECT_FALSE(card::FromWire(good + '\0').has_value());
    EXPECT_FALSE(card::FromWire({}).has_value());
}

// A host's way of writing a frame, right or with one fault.
struct HostCardCodec {
    const char* name;
    std::function<QByteArray(quint8 command, quint8 address, quint8 data)> write;
    bool faulty;
    // A card answers a frame as garbled; else the cards mistake it for
    // another command, and the driver's check of the answer catches it.
    bool rejects;
    friend void PrintTo(const HostCardCodec& c, std::ostream* os) { *os << c.name; }
};

QByteArray Raw(std::initializer_list<int> bytes) {
    QByteArray out;
    for (const int b : bytes) {
        out.append(static_cast<char>(b));
    }
    return out;
}

class CardsCheckTheHost : public ::testing::TestWithParam<HostCardCodec> {};

// The host numbers the ring and switches both cards: with the driver's
// codec every card answers as the driver expects and holds the byte it was
// sent; with a faulty one some card rejects or mistakes a frame, and the
// driver's own check of the answers or the cards' relays show it.
TEST_P(CardsCheckTheHost, AFaultInTheHostsFramesIsCaught) {
    const HostCardCodec& c = GetParam();
    RelaisboardChain ring(2);
    // Numbering goes through the cards' own frame, so that only the
    // switching below depends on the host codec.
    ring.feed(card::ToWire({card::Command::Setup, 1, 0}));
    struct Switch {
        quint8 address, relays;
    };
    bool asExpected = true;
    bool garbled = false;
    for (const Switch& s : {Switch{1, 0x05}, Switch{2, 0xA0}, Switch{1, 0x81}}) {
        const QByteArray back = ring.feed(c.write(drv::CardCommand::SetPort, s.address, s.relays));
        const auto answer = drv::DecodeCardFrame(back);
        asExpected = asExpected &&
                     answer == drv::CardFrame{drv::AnswerCode(drv::CardCommand::SetPort), s.address,
                                              s.relays} &&
                     ring.relays(s.address) == s.relays;
        // No NOP is sent here: an answer to NOP is a card's error answer.
        for (qsizetype at = 0; at + 4 <= back.size(); at += 4) {
            garbled =
                garbled || static_cast<quint8>(back[at]) == drv::AnswerCode(drv::CardCommand::Nop);
        }
    }
    EXPECT_EQ(asExpected, !c.faulty);
    EXPECT_EQ(garbled, c.rejects);
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, CardsCheckTheHost,
    ::testing::Values(HostCardCodec{"driver",
                                    [](quint8 cmd, quint8 a, quint8 d) {
                                        return drv::EncodeCardFrame({cmd, a, d});
                                    },
                                    false, false},
                      HostCardCodec{"check_byte_as_sum",
                                    [](quint8 cmd, quint8 a, quint8 d) {
                                        return Raw({cmd, a, d, cmd + a + d});
                                    },
                                    true, true},
                      HostCardCodec{"check_byte_inverted",
                                    [](quint8 cmd, quint8 a, quint8 d) {
                                        return Raw({cmd, a, d, 0xFF ^ cmd ^ a ^ d});
                                    },
                                    true, true},
                      HostCardCodec{"command_and_address_swapped",
                                    [](quint8 cmd, quint8 a, quint8 d) {
                                        return Raw({a, cmd, d, cmd ^ a ^ d});
                                    },
                                    true, false},
                      HostCardCodec{"address_and_data_swapped",
                                    [](quint8 cmd, quint8 a, quint8 d) {
                                        return Raw({cmd, d, a, cmd ^ a ^ d});
                                    },
                                    true, false},
                      HostCardCodec{"check_byte_first",
                                    [](quint8 cmd, quint8 a, quint8 d) {
                                        return Raw({cmd ^ a ^ d, cmd, a, d});
                                    },
                                    true, false},
                      HostCardCodec{"no_check_byte",
                                    [](quint8 cmd, quint8 a, quint8 d) {
                                        return Raw({cmd, a, d});
                                    },
                                    true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the MCU ----

// The check sum of a line, as this test writes it.
quint8 Xor(QByteArrayView bytes) {
    quint8 sum = 0;
    for (const char c : bytes) {
        sum ^= static_cast<quint8>(c);
    }
    return sum;
}

QByteArray Hex2(quint8 byte) {
    return QByteArray::number(byte, 16).toUpper().rightJustified(2, '0');
}

// A line body with its check sum, without LF.
QByteArray Checked(const QByteArray& body) { return body + '*' + Hex2(Xor(body)); }

struct LinePair {
    const char* request;
    quint8 seq;
    sensor::MCUCommand command;
    const char* word;
    const char* result;
    const char* answer;
};

// The examples of docs/mcu-protocol.md.
const LinePair McuTable[] = {
    {"00 PING*30", 0x00, sensor::MCUCommand::Ping, "PING", "OK", "00 PING OK*14"},
    {"01 TEMP*2D", 0x01, sensor::MCUCommand::Temp, "TEMP", "561", "01 TEMP 561*3F"},
    {"02 IN*25", 0x02, sensor::MCUCommand::In, "IN", "17", "02 IN 17*03"},
    {"03 WWSTATE*74", 0x03, sensor::MCUCommand::WWState, "WWSTATE", "0", "03 WWSTATE 0*64"},
    {"04 WWTIME*31", 0x04, sensor::MCUCommand::WWTime, "WWTIME", "69", "04 WWTIME 69*1E"},
    {"05 RESETIN*77", 0x05, sensor::MCUCommand::ResetIn, "RESETIN", "OK", "05 RESETIN OK*53"},
    {"08 RESETWWTIME*68", 0x08, sensor::MCUCommand::ResetWWTime, "RESETWWTIME", "OK",
     "08 RESETWWTIME OK*4C"},
    {"09 TEMP*25", 0x09, sensor::MCUCommand::Temp, "TEMP", "ERR 2", "09 TEMP ERR 2*52"},
    {"3A TEMP*5E", 0x3A, sensor::MCUCommand::Temp, "TEMP", "561", "3A TEMP 561*4C"},
};

TEST(MCUCodecs, BothSidesWriteAndReadTheLinesOfTheProtocol) {
    for (const LinePair& row : McuTable) {
        SCOPED_TRACE(row.request);
        const QByteArray request = QByteArray(row.request) + '\n';
        const QByteArray answer = QByteArray(row.answer) + '\n';
        // The host's side.
        EXPECT_EQ(sensor::EncodeMCURequest(row.seq, row.command), request);
        EXPECT_EQ(sensor::DecodeMCUAnswer(row.answer),
                  (sensor::MCULine{row.seq, row.word, row.result}));
        // The MCU's side.
        EXPECT_EQ(mcu::ReadRequest(row.request), (mcu::Request{row.seq, row.word}));
        EXPECT_EQ(mcu::WriteAnswer(row.seq, row.word, row.result), answer);
    }
    // The unknown word of the error table.
    EXPECT_EQ(mcu::ReadRequest("0A STATUS*45"), (mcu::Request{0x0A, "STATUS"}));
    EXPECT_EQ(mcu::WriteAnswer(0x0A, "STATUS", "ERR 1"), "0A STATUS ERR 1*31\n");
}

const sensor::MCUCommand AllCommands[] = {
    sensor::MCUCommand::Ping,     sensor::MCUCommand::Temp,      sensor::MCUCommand::In,
    sensor::MCUCommand::WWState,  sensor::MCUCommand::WWTime,    sensor::MCUCommand::ResetIn,
    sensor::MCUCommand::EnableIn, sensor::MCUCommand::DisableIn, sensor::MCUCommand::ResetWWTime};

// Every request the driver can write, and the MCU's answer to it, read back
// by the driver: the seq comes back as it went out, for all 256.
TEST(MCUCodecs, AgreeOnEveryRequestAndAnswerOfEverySeq) {
    int disagreements = 0;
    for (int seq = 0; seq <= 0xFF; ++seq) {
        const auto s = static_cast<quint8>(seq);
        for (const auto command : AllCommands) {
            const QByteArray word = sensor::MCUCommandWord(command);
            const QByteArray request = sensor::EncodeMCURequest(s, command);
            const auto read = mcu::ReadRequest(QByteArrayView(request).chopped(1));
            const QByteArray answer = mcu::WriteAnswer(s, word, "-2147483648");
            const auto taken = sensor::DecodeMCUAnswer(QByteArrayView(answer).chopped(1));
            const bool agree = read == mcu::Request{s, word} &&
                               taken == sensor::MCULine{s, word, "-2147483648"} &&
                               answer == sensor::EncodeMCUAnswer(s, word, "-2147483648");
            if (!agree) {
                ADD_FAILURE() << request.toStdString() << answer.toStdString();
                if (++disagreements == 5) {
                    return;
                }
            }
        }
    }
}

// Request lines the MCU must throw away: the doc's "not well formed".
TEST(MCUCodecs, TheMCUReadsNoRequestThatIsNotWellFormed) {
    const QByteArray bad[] = {
        "01 TEMP*2C",         // check sum off by one
        "01 TEMP*D2",         // check sum digits in the wrong order
        "01 TEMP*2",          // half a check sum
        "01 TEMP*2DX",        // more after it
        "01 TEMP",            // no check sum
        Checked("1 TEMP"),    // one seq digit
        Checked("001 TEMP"),  // three
        Checked("0G TEMP"),   // not hex
        Checked("01TEMP"),    // no blank
        Checked("01  TEMP"),  // two
        Checked("01 temp"),   // small letters
        Checked("01 TEMP 5"), // a result: an answer, not a request
        Checked("01 "),       // no word
        "",
        Checked("01 " + QByteArray(45, 'A')), // 52 bytes with its LF
    };
    for (const QByteArray& line : bad) {
        EXPECT_FALSE(mcu::ReadRequest(line).has_value()) << line.toStdString();
    }
    // Either case of hex, a CR before the LF, and the longest line.
    EXPECT_EQ(mcu::ReadRequest("3a TEMP*7e"), (mcu::Request{0x3A, "TEMP"}));
    EXPECT_EQ(mcu::ReadRequest("01 TEMP*2D\r"), (mcu::Request{0x01, "TEMP"}));
    const QByteArray longest = Checked("01 " + QByteArray(41, 'A')); // 47 bytes and LF
    EXPECT_EQ(mcu::ReadRequest(longest), (mcu::Request{0x01, QByteArray(41, 'A')}));
    EXPECT_FALSE(mcu::ReadRequest(longest + '\r').has_value()); // 49 with CR and LF
}

// A host's way of writing a request, right or with one fault.
struct HostMcuCodec {
    const char* name;
    std::function<QByteArray(quint8 seq, const QByteArray& word)> write;
    bool faulty;
    // The MCU throws lines away (a broken form or check sum); else it
    // answers, and the driver's check of seq and word catches the fault.
    bool rejects;
    friend void PrintTo(const HostMcuCodec& c, std::ostream* os) { *os << c.name; }
};

QByteArray WithSum(const QByteArray& body, quint8 sum, bool reversed = false) {
    QByteArray digits = Hex2(sum);
    if (reversed) {
        std::swap(digits[0], digits[1]);
    }
    return body + '*' + digits + '\n';
}

QByteArray Seq(quint8 seq) { return Hex2(seq); }

class MCUChecksTheHost : public ::testing::TestWithParam<HostMcuCodec> {};

// The host asks TEMP with every seq: with the driver's codec the MCU answers
// each as the driver expects (its seq, its word, the reading); with a faulty
// one some request goes unanswered or its answer is not the one awaited.
TEST_P(MCUChecksTheHost, AFaultInTheHostsRequestsIsCaught) {
    const HostMcuCodec& c = GetParam();
    MCUModel device;
    device.temp = 561;
    int asExpected = 0;
    for (int seq = 0; seq <= 0xFF; ++seq) {
        const auto s = static_cast<quint8>(seq);
        const QByteArray back = device.feed(c.write(s, "TEMP"));
        const auto answer =
            sensor::DecodeMCUAnswer(QByteArrayView(back).chopped(back.isEmpty() ? 0 : 1));
        if (answer == sensor::MCULine{s, "TEMP", "561"}) {
            ++asExpected;
        }
    }
    EXPECT_EQ(asExpected == 256, !c.faulty) << asExpected << " of 256 as expected";
    EXPECT_EQ(device.rejected > 0, c.rejects) << device.rejected << " lines thrown away";
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, MCUChecksTheHost,
    ::testing::Values(HostMcuCodec{"driver",
                                   [](quint8 seq, const QByteArray&) {
                                       return sensor::EncodeMCURequest(seq,
                                                                       sensor::MCUCommand::Temp);
                                   },
                                   false, false},
                      HostMcuCodec{"sum_over_the_word_only",
                                   [](quint8 seq, const QByteArray& word) {
                                       return WithSum(Seq(seq) + ' ' + word, Xor(word));
                                   },
                                   true, true},
                      HostMcuCodec{"sum_with_the_star",
                                   [](quint8 seq, const QByteArray& word) {
                                       const QByteArray body = Seq(seq) + ' ' + word;
                                       return WithSum(body, Xor(body + '*'));
                                   },
                                   true, true},
                      HostMcuCodec{"sum_digits_swapped",
                                   [](quint8 seq, const QByteArray& word) {
                                       const QByteArray body = Seq(seq) + ' ' + word;
                                       return WithSum(body, Xor(body), true);
                                   },
                                   true, true},
                      HostMcuCodec{"seq_in_decimal",
                                   [](quint8 seq, const QByteArray& word) {
                                       const QByteArray body =
                                           QByteArray::number(seq % 100).rightJustified(2, '0') +
                                           ' ' + word;
                                       return WithSum(body, Xor(body));
                                   },
                                   true, false},
                      HostMcuCodec{"seq_low_digit_first",
                                   [](quint8 seq, const QByteArray& word) {
                                       QByteArray digits = Seq(seq);
                                       std::swap(digits[0], digits[1]);
                                       const QByteArray body = digits + ' ' + word;
                                       return WithSum(body, Xor(body));
                                   },
                                   true, false},
                      HostMcuCodec{"no_blank",
                                   [](quint8 seq, const QByteArray& word) {
                                       const QByteArray body = Seq(seq) + word;
                                       return WithSum(body, Xor(body));
                                   },
                                   true, true}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
