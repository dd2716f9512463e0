// The MCU's line protocol, the emulated MCU, and the serial driver of the
// MCU behind the sensor client, in virtual time.

#include "tests/clients/ClientTestSupport.h"
#include "tests/support/ModelLine.h"

#include "emulators/core/MCUModel.h"
#include "sensor_client/core/MCULine.h"
#include "sensor_client/core/SensorClient.h"
#include "sensor_client/core/SerialMCU.h"

#include <gtest/gtest.h>
#include <optional>
#include <limits>

using namespace brovik;
using namespace brovik::client;
using namespace brovik::client::sensor;
using namespace brovik::client::test;
using brovik::emulator::MCUModel;
using brovik::test::ModelLine;

namespace {

// A line body with its correct checksum, without LF.
QByteArray Checked(const QByteArray& body) {
    // Appends '*' and the checksum of the body as two uppercase hex digits, zero-padded on the
    // left, so a checksum below 0x10 still takes two characters; tests use it where the literal
    // checksum is not spelled out.
    return body + '*' + QByteArray::number(MCUChecksum(body), 16).toUpper().rightJustified(2, '0');
}

// ---- the line protocol ----

TEST(MCULines, RequestAndAnswerCarrySequenceWordAndChecksum) {
    // A request is the sequence byte as two uppercase hex digits, a space, the command word, '*',
    // the checksum and LF; an answer adds a space and the result before the '*'.
    EXPECT_EQ(EncodeMCURequest(0x3A, MCUCommand::Temp), "3A TEMP*5E\n");
    EXPECT_EQ(EncodeMCURequest(0x00, MCUCommand::Ping), "00 PING*30\n");
    EXPECT_EQ(EncodeMCUAnswer(0x3A, "TEMP", "561"), "3A TEMP 561*4C\n");
    // An error result such as "ERR 2" is carried as the answer's result text like any value.
    EXPECT_EQ(EncodeMCUAnswer(0xFF, "TEMP", "ERR 2"), Checked("FF TEMP ERR 2") + '\n');
    // Round trip for the nine commands: every request the encoder writes must decode back to the
    // same sequence byte and map from its word to the same command.
    for (const auto command :
         {MCUCommand::Ping, MCUCommand::Temp, MCUCommand::In, MCUCommand::WWState,
          MCUCommand::WWTime, MCUCommand::ResetIn, MCUCommand::EnableIn, MCUCommand::DisableIn,
          MCUCommand::ResetWWTime}) {
        const QByteArray line = EncodeMCURequest(0xC5, command);
        ASSERT_TRUE(line.endsWith('\n'));
        // The decoder takes a line without its LF, so the last byte is chopped off first.
        const auto decoded = DecodeMCURequest(QByteArrayView(line).chopped(1));
        ASSERT_TRUE(decoded.has_value()) << line.toStdString();
        EXPECT_EQ(decoded->seq, 0xC5);
        EXPECT_EQ(MCUCommandFromWord(decoded->word), command);
    }
}

// A line counts only if it is a complete answer: sequence, word, result and a matching two-digit
// checksum, with nothing after it.
TEST(MCULines, AnswersAreTakenOnlyWhole) {
    struct Case {
        QByteArray line;
        bool valid;
    };
    // The checksum's hex digits may be lowercase and a trailing CR is tolerated; a wrong checksum,
    // a changed digit, a missing or half checksum, trailing bytes, a bare request, a lowercase
    // word, a sign '+', a ';' in the value or an overlong line each make the answer invalid.
    const Case cases[] = {
        {"3A TEMP 561*4C", true},
        {"3A TEMP 561*4c", true},
        {"3A TEMP 561*4C\r", true},
        {Checked("3A TEMP -40"), true},
        {Checked("3A TEMP ERR 2"), true},
        {"3A TEMP 561*4D", false},  // checksum
        {"3A TEMP 562*4C", false},  // a flipped digit
        {"3A TEMP 561", false},     // no checksum
        {"3A TEMP 561*4", false},   // half a checksum
        {"3A TEMP 561*4CX", false}, // more after it
        {"3A TEMP 5", false},       // a half line
        {"", false},
        {Checked("3A TEMP"), false}, // a request, not an answer
        {Checked("3ATEMP 561"), false},
        {Checked("G1 TEMP 561"), false},
        {Checked("3A temp 561"), false},
        {Checked("3A TEMP +561"), false},
        {Checked("3A TEMP 5;61"), false},
        {Checked("3A TEMP " + QByteArray(40, '1')), false}, // longer than a line may be
    };
    // Only validity is checked here; the decoded fields are checked once below.
    for (const Case& c : cases) {
        EXPECT_EQ(DecodeMCUAnswer(c.line).has_value(), c.valid) << c.line.toStdString();
    }
    // A valid answer decodes into its sequence byte, its word and its result text.
    EXPECT_EQ(DecodeMCUAnswer("3A TEMP 561*4C"), (MCULine{0x3A, "TEMP", "561"}));
}

// Values are plain decimal with an optional leading minus and must fit in qint32: one past either
// limit, a '+', surrounding spaces, hex, letters or an empty string give no value.
TEST(MCULines, ValuesAreDecimal32BitIntegers) {
    constexpr qint32 Max = std::numeric_limits<qint32>::max();
    constexpr qint32 Min = std::numeric_limits<qint32>::min();
    EXPECT_EQ(MCUValue("561"), 561);
    EXPECT_EQ(MCUValue("0"), 0);
    EXPECT_EQ(MCUValue("-7"), -7);
    EXPECT_EQ(MCUValue("2147483647"), Max);
    EXPECT_EQ(MCUValue("-2147483648"), Min);
    for (const char* bad : {"2147483648", "-2147483649", "99999999999", "", "-", "+5", " 5", "5 ",
                            "5a", "0x10", "OK"}) {
        EXPECT_FALSE(MCUValue(bad).has_value()) << bad;
    }
    // MCUError reads the number after "ERR "; "ERR" alone or a plain value is no error.
    EXPECT_EQ(MCUError("ERR 2"), 2);
    EXPECT_FALSE(MCUError("ERR").has_value());
    EXPECT_FALSE(MCUError("561").has_value());
}

// ---- the emulated MCU ----

QByteArray Ask(MCUModel& mcu, const char* body) { return mcu.feed(Checked(body) + '\n'); }

// The cases run in order on one model, so state carries over: RESETIN at 06 makes the IN at 07
// read 0, and RESETWWTIME at 08 makes the WWTIME at 09 read 0; an unknown word gets "ERR 1".
TEST(EmulatedMCU, AnswersEveryCommandAndActsOnIt) {
    MCUModel mcu;
    mcu.temp = 600;
    mcu.addPulses(17);
    mcu.wwPressed = true;
    mcu.wwTime = 69;
    struct Case {
        const char* request;
        const char* answer;
    };
    const Case cases[] = {
        {"01 PING", "01 PING OK"},     {"02 TEMP", "02 TEMP 600"},
        {"03 IN", "03 IN 17"},         {"04 WWSTATE", "04 WWSTATE 1"},
        {"05 WWTIME", "05 WWTIME 69"}, {"06 RESETIN", "06 RESETIN OK"},
        {"07 IN", "07 IN 0"},          {"08 RESETWWTIME", "08 RESETWWTIME OK"},
        {"09 WWTIME", "09 WWTIME 0"},  {"0A FOO", "0A FOO ERR 1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Ask(mcu, c.request), Checked(c.answer) + '\n') << c.request;
    }
    // The counter is 0 after the earlier RESETIN; with counting disabled, the 5 pulses leave it at
    // 0.
    Ask(mcu, "0B DISABLEIN");
    mcu.addPulses(5);
    EXPECT_EQ(mcu.counter, 0);
    // Enabled again, the same 5 pulses are counted.
    Ask(mcu, "0C ENABLEIN");
    mcu.addPulses(5);
    EXPECT_EQ(mcu.counter, 5);
}

// The model answers only a complete, correctly checksummed line; a partial line is buffered until
// its LF arrives.
TEST(EmulatedMCU, GarbledHalfAndOverlongLinesGoUnanswered) {
    MCUModel mcu;
    // The checksum field is wrong, so there is no answer.
    EXPECT_TRUE(mcu.feed("01 TEMP*00\n").isEmpty());
    const QByteArray request = Checked("01 TEMP") + '\n';
    // Five bytes without LF: nothing yet; the rest completes the same request, which is then
    // answered.
    EXPECT_TRUE(mcu.feed(request.first(5)).isEmpty());
    EXPECT_EQ(mcu.feed(request.sliced(5)), Checked("01 TEMP 561") + '\n');
    // A 100-byte line is too long and is dropped; with the bad checksum that makes two rejected
    // lines, while the split request is not counted.
    EXPECT_TRUE(mcu.feed(QByteArray(100, 'A') + '\n').isEmpty());
    EXPECT_EQ(mcu.rejected, 2);
    // Rejected lines leave the model able to answer the next good one.
    EXPECT_EQ(Ask(mcu, "02 PING"), Checked("02 PING OK") + '\n');

    mcu.addPulses(3);
    // A silent model neither answers nor carries out the command, so the pulses stay counted.
    mcu.silent = true;
    EXPECT_TRUE(Ask(mcu, "03 RESETIN").isEmpty());
    EXPECT_EQ(mcu.counter, 3); // a dead MCU does nothing
}

// ---- the serial driver behind the sensor client ----

struct Rig {
    // Through start-up: READY at 2000 ms, then polls every 125 ms.
    void Start() {
        // The frame's start-up runs at 2000 ms and takes the first reading before it sends READY.
        frame.FormCreate();
        clock.advance(2000);
    }
    QStringList Exchange(const QStringList& messages) { return server.exchange(messages); }
    QStringList Queries() {
        return Exchange({"GET_TEMP", "GET_IN", "GET_WW_TIME", "GET_WW_STATE"});
    }
    // The command words the driver sent since the last call.
    QStringList Sent() {
        // Each request the line saw is decoded without its LF; one that does not decode shows as
        // "?".
        QStringList words;
        for (const QByteArray& request : line.requests) {
            const auto decoded = DecodeMCURequest(QByteArrayView(request).chopped(1));
            words.append(decoded ? QString::fromLatin1(decoded->word) : QStringLiteral("?"));
        }
        // Clearing makes each call return only the requests sent since the previous one.
        line.requests.clear();
        return words;
    }

    VirtualClock clock;
    Journal journal;
    SensorRecorder view{journal};
    RecordingEnd end{journal};
    MemoryServer server{clock};
    MemoryClientPort port{clock, server.port};
    MCUModel mcu;
    // Every request written to the line is fed to the emulated MCU, and its reply is what the
    // driver reads back.
    ModelLine line{[this](const QByteArray& request) { return mcu.feed(request); }};
    QStringList log;
    // The driver's console messages are collected in log, so tests can check what was told and how
    // often.
    SerialMCU driver{clock, line, [this](const QString& text) { log.append(text); }};
    SensorClient client{clock, driver, view};
    ClientFrame frame{clock, port, view, client, end, SensorProfile()};
};

// The serial driver under the real client: the start-up PING, the four readings of every poll, and
// one request for each MCU command.
TEST(SerialMCUDriver, PollsReadingsInTickOrderAndPassesCommandsOn) {
    Rig rig;
    rig.mcu.temp = 600;
    rig.mcu.addPulses(7);
    rig.mcu.wwPressed = true;
    rig.mcu.wwTime = 69;
    rig.Start();
    EXPECT_EQ(rig.server.received, (QStringList{"WELCOME", "READY"}));
    // The first reading comes before READY.
    EXPECT_EQ(rig.Sent(), (QStringList{"PING", "TEMP", "IN", "WWSTATE", "WWTIME"}));

    // A regular poll sends no PING, only the four readings.
    rig.clock.advance(125);
    EXPECT_EQ(rig.Sent(), (QStringList{"TEMP", "IN", "WWSTATE", "WWTIME"}));
    EXPECT_EQ(rig.Queries(),
              (QStringList{"GET_TEMP;600", "GET_IN;7", "GET_WW_TIME;69", "GET_WW_STATE;1"}));
    EXPECT_TRUE(rig.Sent().isEmpty()); // queries are answered from the kept values

    // A step over 20 pulses is rejected: the counter is reset in the tick.
    rig.mcu.addPulses(30);
    rig.clock.advance(125);
    // The reset request goes out right after the IN reading that failed the filter, before the
    // other readings.
    EXPECT_EQ(rig.Sent(), (QStringList{"TEMP", "IN", "RESETIN", "WWSTATE", "WWTIME"}));
    // The 7 counted at start plus 30 is a step over 20, so the MCU's counter is reset within the
    // tick.
    EXPECT_EQ(rig.mcu.counter, 0);

    struct Case {
        const char* message;
        const char* request;
    };
    // The counting gate is the client's: DISABLE_IN tells the MCU to count on.
    for (const Case& c : {Case{"RESET_IN", "RESETIN"}, Case{"DISABLE_IN", "ENABLEIN"},
                          Case{"ENABLE_IN", "ENABLEIN"}, Case{"RESET_WW_TIME", "RESETWWTIME"},
                          Case{"CHECK", "PING"}}) {
        EXPECT_EQ(rig.Exchange({c.message}), QStringList{QString::fromLatin1(c.message) + ";OK"});
        EXPECT_EQ(rig.Sent(), QStringList{c.request});
    }
    // RESET_WW_TIME, carried out by the model, zeroed its time.
    EXPECT_EQ(rig.mcu.wwTime, 0);
    // DISABLE_IN still leaves the MCU counting: the counter, zeroed by RESET_IN above, takes the 5
    // pulses.
    ASSERT_EQ(rig.Exchange({"DISABLE_IN"}), QStringList{"DISABLE_IN;OK"});
    rig.mcu.addPulses(5);
    EXPECT_EQ(rig.mcu.counter, 5);
    // Nothing goes to the console while the line works.
    EXPECT_TRUE(rig.log.isEmpty()) << rig.log.join('\n').toStdString();

    // The end: polling stops, the counter is reset, the line closed.
    rig.mcu.counter = 9;
    // Discards the requests sent so far, so only those of the shutdown are seen next.
    rig.Sent();
    // EXIT is confirmed and then the client sends its own EXIT.
    EXPECT_EQ(rig.Exchange({"EXIT"}), (QStringList{"EXIT;OK", "EXIT"}));
    EXPECT_EQ(rig.Sent(), QStringList{"RESETIN"});
    EXPECT_EQ(rig.mcu.counter, 0);
    EXPECT_FALSE(rig.line.isOpen());
}

// Whatever goes wrong on the line, readings keep their last good values,
// each poll waits for at most one answer, CHECK reports the failure, and the
// first good answers end it.
struct LineFault {
    // Case name, used as the test name and in failure output.
    const char* name;
    // Turns the fault on; stop turns it off again.
    std::function<void(Rig&)> start; // makes the fault
    std::function<void(Rig&)> stop;
    int exchangesPerPoll; // after a time-out the poll's other readings rest
    QString logged;       // the start of the first console line
    friend void PrintTo(const LineFault& c, std::ostream* os) { *os << c.name; }
};

// Each LineFault case runs the same test body.
class SerialMCUFaults : public ::testing::TestWithParam<LineFault> {};

TEST_P(SerialMCUFaults, KeepLastValuesAndFailTheCheck) {
    const LineFault& c = GetParam();
    Rig rig;
    rig.mcu.temp = 600;
    rig.mcu.addPulses(4);
    rig.Start();
    // One regular poll after start-up, so the kept values are 600 and 4.
    rig.clock.advance(125);
    rig.Sent();

    // Values the MCU now holds: a poll that read them would answer 700 and 5.
    c.start(rig);
    rig.mcu.temp = 700;
    rig.mcu.addPulses(1);
    rig.clock.advance(125);
    // Faults that end in a time-out send one request per poll; faults whose answer still arrives
    // let all four readings be asked.
    EXPECT_EQ(rig.Sent().size(), c.exchangesPerPoll);
    EXPECT_EQ(rig.Queries().mid(0, 2), (QStringList{"GET_TEMP;600", "GET_IN;4"}));
    // A failed poll makes the next CHECK fail even though the request itself is sent.
    EXPECT_EQ(rig.Exchange({"CHECK"}), QStringList{"CHECK;ERROR"});
    const QStringList told = rig.log;
    // Eight more failing polls and a second CHECK add no console line.
    rig.clock.advance(1000); // eight more polls
    EXPECT_EQ(rig.Exchange({"CHECK"}), QStringList{"CHECK;ERROR"});
    EXPECT_EQ(rig.log, told) << "each failure is told once";
    ASSERT_FALSE(told.isEmpty());
    // The console line names the port and begins with the kind of failure and the reading it hit.
    EXPECT_TRUE(told.first().startsWith("MCU an /dev/ttyTEST: " + c.logged))
        << told.first().toStdString();
    // A line fault does not end the client.
    EXPECT_EQ(rig.end.calls, 0);

    c.stop(rig);
    // One good poll takes the new values: 4 + 1 is a step of 1, so the filter accepts it.
    rig.clock.advance(125);
    EXPECT_EQ(rig.Queries().mid(0, 2), (QStringList{"GET_TEMP;700", "GET_IN;5"}));
    EXPECT_EQ(rig.Exchange({"CHECK"}), QStringList{"CHECK;OK"});
    // The return of good answers is logged as well.
    EXPECT_TRUE(rig.log.contains("MCU an /dev/ttyTEST: antwortet wieder auf TEMP"));
}

// Installs a hook on the line that swaps each answer for change(answer), whatever the request was.
void Tamper(Rig& rig, std::function<QByteArray(const QByteArray&)> change) {
    rig.line.tamper = [change](const QByteArray&, const QByteArray& answer) {
        return change(answer);
    };
}
// Without a hook the model's answers pass unchanged.
void Untamper(Rig& rig) { rig.line.tamper = nullptr; }

INSTANTIATE_TEST_SUITE_P(
    Line, SerialMCUFaults,
    ::testing::Values(
        LineFault{"silent", [](Rig& r) { r.mcu.silent = true; },
                  [](Rig& r) { r.mcu.silent = false; }, 1, "keine Antwort auf TEMP"},
        LineFault{"wrong_checksum", [](Rig& r) { r.mcu.corrupt = true; },
                  [](Rig& r) { r.mcu.corrupt = false; }, 4,
                  "gestörte Antwort auf TEMP: 09 TEMP 700*"},
        LineFault{"half_line",
                  [](Rig& r) { Tamper(r, [](const QByteArray& a) { return a.first(6); }); },
                  Untamper, 1, "unvollständige Antwort auf TEMP"},
        LineFault{"stale_answer",
                  [](Rig& r) {
                      // The answer is re-encoded with a sequence byte one lower than the
                      // request's, so it answers an earlier request and the driver keeps waiting
                      // until its time-out; the cast wraps 0x00 to 0xFF.
                      Tamper(r, [](const QByteArray& a) {
                          const auto line = DecodeMCUAnswer(QByteArrayView(a).chopped(1));
                          return EncodeMCUAnswer(static_cast<quint8>(line->seq - 1), line->word,
                                                 line->result);
                      });
                  },
                  Untamper, 1, "keine Antwort auf TEMP"},
        LineFault{"other_word",
                  [](Rig& r) {
                      // Same sequence and result under the other word; the answer arrives but is
                      // taken as garbled.
                      Tamper(r, [](const QByteArray& a) {
                          const auto line = DecodeMCUAnswer(QByteArrayView(a).chopped(1));
                          const QByteArray other = line->word == "TEMP" ? "IN" : "TEMP";
                          return EncodeMCUAnswer(line->seq, other, line->result);
                      });
                  },
                  Untamper, 4, "gestörte Antwort auf TEMP: 09 IN 700*"},
        LineFault{"garbage",
                  [](Rig& r) {
                      // Bytes that are not printable are logged as %XX escapes.
                      Tamper(r, [](const QByteArray&) { return QByteArray("\x01\xFF\n", 3); });
                  },
                  Untamper, 4, "gestörte Antwort auf TEMP: %01%FF"},
        LineFault{"value_out_of_range",
                  [](Rig& r) {
                      // A well-formed answer whose value does not fit in qint32 is reported as an
                      // invalid value.
                      Tamper(r, [](const QByteArray& a) {
                          const auto line = DecodeMCUAnswer(QByteArrayView(a).chopped(1));
                          return EncodeMCUAnswer(line->seq, line->word, "99999999999");
                      });
                  },
                  Untamper, 4, "ungültiger Wert auf TEMP: 99999999999"}),
    [](const auto& info) { return std::string(info.param.name); });

// The MCU answers TEMP with an error: only the temperature keeps its last value, while IN is still
// read and the CHECK fails.
TEST(SerialMCUDriver, ABrokenSensorFailsOnlyItsReadingAndTheCheck) {
    Rig rig;
    rig.Start();
    rig.clock.advance(125);
    rig.Sent();
    rig.mcu.tempFault = true;
    rig.mcu.temp = 20;
    rig.mcu.addPulses(3);
    rig.clock.advance(125);
    // All four readings are still asked, since an error answer is no time-out.
    EXPECT_EQ(rig.Sent().size(), 4); // the MCU answers: no rest
    EXPECT_EQ(rig.Queries().mid(0, 2), (QStringList{"GET_TEMP;561", "GET_IN;3"}));
    EXPECT_EQ(rig.Exchange({"CHECK"}), QStringList{"CHECK;ERROR"});
    EXPECT_EQ(rig.log, QStringList{"MCU an /dev/ttyTEST: TEMP meldet Fehler 2"});
}

// RESETWWTIME gets an empty answer; the command is an error, the next CHECK fails once, and the
// one after it is OK.
TEST(SerialMCUDriver, ALostCommandIsAnErrorAndFailsTheNextCheckOnce) {
    Rig rig;
    rig.Start();
    rig.line.tamper = [](const QByteArray& request, const QByteArray& answer) {
        return request.contains("RESETWWTIME") ? QByteArray() : answer;
    };
    EXPECT_EQ(rig.Exchange({"RESET_WW_TIME"}), QStringList{"RESET_WW_TIME;ERROR"});
    EXPECT_EQ(rig.Exchange({"CHECK"}), QStringList{"CHECK;ERROR"});
    EXPECT_EQ(rig.Exchange({"CHECK"}), QStringList{"CHECK;OK"});
}

// While unplugged the driver writes nothing to the line; queries keep the last values and every
// CHECK fails.
TEST(SerialMCUDriver, UnpluggedKeepsValuesWithoutTouchingTheLineAndReplugRecovers) {
    Rig rig;
    rig.mcu.temp = 600;
    rig.Start();
    rig.clock.advance(125);
    rig.Sent();

    rig.line.unplug();
    rig.mcu.temp = 650;
    rig.clock.advance(500);
    EXPECT_TRUE(rig.Sent().isEmpty());
    EXPECT_EQ(rig.Exchange({"GET_TEMP"}), QStringList{"GET_TEMP;600"});
    EXPECT_EQ(rig.Exchange({"CHECK"}), QStringList{"CHECK;ERROR"});
    EXPECT_EQ(rig.Exchange({"CHECK"}), QStringList{"CHECK;ERROR"});
    // Repeated failures while unplugged tell the lost connection only once.
    EXPECT_EQ(rig.log.count("MCU an /dev/ttyTEST: Verbindung verloren"), 1)
        << rig.log.join('\n').toStdString();

    rig.line.replug();
    // Replugged, the CHECK still fails until a poll has read the MCU again.
    EXPECT_EQ(rig.Exchange({"CHECK"}), QStringList{"CHECK;ERROR"}); // readings not yet back
    rig.clock.advance(125);
    EXPECT_EQ(rig.Exchange({"GET_TEMP"}), QStringList{"GET_TEMP;650"});
    EXPECT_EQ(rig.Exchange({"CHECK"}), QStringList{"CHECK;OK"});
}

// The port cannot be opened at start-up, so the client sends ERROR in place of READY and the log
// gives the OS reason.
TEST(SerialMCUDriver, APortThatCannotBeOpenedIsNamedWithItsReason) {
    Rig rig;
    rig.line.plugged = false;
    rig.Start();
    EXPECT_EQ(rig.server.received, (QStringList{"WELCOME", "ERROR"}));
    EXPECT_EQ(rig.line.opens, 1);
    EXPECT_EQ(rig.log, QStringList{"MCU an /dev/ttyTEST: Gerät nicht gefunden (No such file or "
                                   "directory)"});
    ASSERT_FALSE(rig.view.balloons.empty());
    EXPECT_EQ(rig.view.balloons.back(), (Balloon{"MCU antwortet nicht", true}));
    EXPECT_EQ(rig.Exchange({"CHECK"}), QStringList{"CHECK;ERROR"});
    // CHECK tries to open the port again: a second open.
    EXPECT_EQ(rig.line.opens, 2);
}

// Without its MCU the sensor client reports no success: every command that
// would reach the MCU is answered with its error reply, only the client's
// own LOCK with OK; queries answer the values kept from the last good poll
// (their error reply before any), which the failed CHECK disowns. The status says "MCU
// antwortet nicht" after every command and poll until a CHECK finds the MCU
// again.
struct Absence {
    // Case name, used as the test name.
    const char* name;
    // Runs before start-up, afterStart after the first poll, and back restores the MCU.
    std::function<void(Rig&)> beforeStart;
    std::function<void(Rig&)> afterStart;
    std::function<void(Rig&)> back;
    QStringList startReplies;
    std::optional<qint32> keptTemp; // none: no reading was ever taken
    // The check that finds the MCU back: OK only when no reading or command
    // failed since the last check that reached the MCU.
    QString firstCheckBack;
    friend void PrintTo(const Absence& c, std::ostream* os) { *os << c.name; }
};

// Each Absence case runs the same test body.
class SerialMCUAbsent : public ::testing::TestWithParam<Absence> {};

TEST_P(SerialMCUAbsent, NoCommandIsASuccessAndTheStatusSaysSoUntilACheckFindsTheMCU) {
    const Absence& c = GetParam();
    Rig rig;
    rig.mcu.temp = 600;
    c.beforeStart(rig);
    rig.Start();
    EXPECT_EQ(rig.server.received, c.startReplies);
    // One poll before the MCU is lost in the cases that lose it after start-up.
    rig.clock.advance(125);
    c.afterStart(rig);
    // New MCU values that no poll can reach while it is absent.
    rig.mcu.temp = 650;
    rig.mcu.addPulses(3);

    // In the cases with a kept reading, IN, IN_SUM, WW time and WW state were all 0 at the last
    // good poll; NOPE gets no reply at all.
    const struct {
        const char* command;
        QStringList replies;
    } commands[] = {
        {"RESET_IN", {"RESET_IN;ERROR"}},
        {"ENABLE_IN", {"ENABLE_IN;ERROR"}},
        {"DISABLE_IN", {"DISABLE_IN;ERROR"}},
        {"RESET_WW_TIME", {"RESET_WW_TIME;ERROR"}},
        {"CHECK", {"CHECK;ERROR"}},
        {"LOCK;1", {"LOCK;OK"}},
        {"GET_TEMP", {c.keptTemp ? "GET_TEMP;" + QString::number(*c.keptTemp) : "GET_TEMP;ERROR"}},
        {"GET_IN", {c.keptTemp ? "GET_IN;0" : "GET_IN;ERROR"}},
        {"GET_IN_SUM", {c.keptTemp ? "GET_IN_SUM;0" : "GET_IN_SUM;ERROR"}},
        {"GET_WW_TIME", {c.keptTemp ? "GET_WW_TIME;0" : "GET_WW_TIME;ERROR"}},
        {"GET_WW_STATE", {c.keptTemp ? "GET_WW_STATE;0" : "GET_WW_STATE;ERROR"}},
        {"NOPE", {}},
    };
    // Only the statuses after this point must never say "Bereit".
    const qsizetype from = rig.view.statuses.size();
    for (const auto& command : commands) {
        SCOPED_TRACE(command.command);
        EXPECT_EQ(rig.Exchange({command.command}), command.replies);
        ASSERT_FALSE(rig.view.statuses.isEmpty());
        EXPECT_EQ(rig.view.statuses.last(), "MCU antwortet nicht");
        // A poll between commands must not bring the status back to "Bereit".
        rig.clock.advance(125); // a poll between commands
        EXPECT_EQ(rig.view.statuses.last(), "MCU antwortet nicht");
    }
    EXPECT_FALSE(rig.view.statuses.mid(from).contains("Bereit"))
        << rig.view.statuses.mid(from).join(" | ").toStdString();
    // The MCU carried nothing out.
    EXPECT_EQ(rig.mcu.counter, 3);
    EXPECT_TRUE(rig.mcu.counting);
    EXPECT_EQ(rig.end.calls, 0);

    c.back(rig);
    // Back on the line; its readings follow with the next poll.
    EXPECT_EQ(rig.Exchange({"CHECK"}), QStringList{c.firstCheckBack});
    rig.clock.advance(125);
    EXPECT_EQ(rig.Exchange({"CHECK"}), QStringList{"CHECK;OK"});
    ASSERT_FALSE(rig.view.statuses.isEmpty());
    EXPECT_EQ(rig.view.statuses.last(), "Bereit");
    rig.clock.advance(125);
    EXPECT_EQ(rig.view.statuses.last(), "Bereit");
    // The poll after the MCU's return read 650, and RESET_IN reaches the MCU again.
    EXPECT_EQ(rig.Exchange({"GET_TEMP", "RESET_IN"}), (QStringList{"GET_TEMP;650", "RESET_IN;OK"}));
    EXPECT_EQ(rig.mcu.counter, 0);
}

// No-op step for cases that need nothing at that point.
void Nothing(Rig&) {}

// The two cases absent from the start get ERROR in place of READY and keep no reading; the two
// that lose the MCU after start keep 600.
INSTANTIATE_TEST_SUITE_P(
    MCU, SerialMCUAbsent,
    ::testing::Values(
        Absence{"never_plugged_in", [](Rig& r) { r.line.plugged = false; }, Nothing,
                [](Rig& r) { r.line.replug(); }, {"WELCOME", "ERROR"}, std::nullopt, "CHECK;ERROR"},
        Absence{"unplugged_after_start", Nothing, [](Rig& r) { r.line.unplug(); },
                [](Rig& r) { r.line.replug(); }, {"WELCOME", "READY"}, 600, "CHECK;ERROR"},
        Absence{"silent_after_start", Nothing, [](Rig& r) { r.mcu.silent = true; },
                [](Rig& r) { r.mcu.silent = false; }, {"WELCOME", "READY"}, 600, "CHECK;ERROR"},
        Absence{"silent_from_the_start", [](Rig& r) { r.mcu.silent = true; }, Nothing,
                [](Rig& r) { r.mcu.silent = false; }, {"WELCOME", "ERROR"}, std::nullopt, "CHECK;OK"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
