/*
 * Covers the wire-format helpers. SplitFields cuts text at a separator, optionally into at most
 * count fields with the rest kept whole; MessageFields must cut a message into the same fields as
 * SplitFields with ";" and count 0. FrameServerMessage and FrameClientMessage put ":" before a
 * message in UTF-8, only the server form adding a closing ";", and SplitBlock cuts a received
 * block at ":" into messages, skipping empty pieces. ValueText and ValueMessage build "WORD;value"
 * in decimal.
 */
#include "shared/core/LinkProtocol.h"

#include <gtest/gtest.h>
#include <limits>

using namespace brovik;

namespace {

// One table row: name labels the test and its output, count 0 asks for every field.
struct SplitCase {
    const char* name;
    QString separator;
    QString text;
    int count;
    QStringList expected;
};

// Makes gtest print a failing case by its name instead of dumping the struct's bytes.
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class SplitFieldsTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitFieldsTest, Splits) {
    const SplitCase& c = GetParam();
    EXPECT_EQ(SplitFields(c.separator, c.text, c.count), c.expected);
}

// The views a receiver cuts a message into are the fields of the list.
TEST_P(SplitFieldsTest, MessageFieldsCutAsTheList) {
    const SplitCase& c = GetParam();
    // Only the ";" rows with count 0 describe how a message is cut, so the rest are skipped here.
    if (c.separator != QStringLiteral(";") || c.count != 0) {
        GTEST_SKIP() << "messages are cut at every field separator";
    }
    const MessageFields fields(c.text);
    QStringList cut;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        cut.append(fields[i].toString());
    }
    EXPECT_EQ(cut, c.expected);
    // An index past the last field gives an empty view rather than failing.
    EXPECT_TRUE(fields.value(fields.size()).isEmpty());
}

const QString semi = QStringLiteral(";");

// The rows show that one closing separator adds no empty field (";;" still gives two), a count
// keeps the rest whole including its closing ";", a negative count gives nothing and a NUL ends
// the text.
INSTANTIATE_TEST_SUITE_P(
    Table, SplitFieldsTest,
    ::testing::Values(
        SplitCase{"server frame of LOCK;1", semi, "LOCK;1;", 0, {"LOCK", "1"}},
        SplitCase{"server frame of EXIT", semi, "EXIT;", 0, {"EXIT"}},
        SplitCase{"doubled separator", semi, "a;;b", 0, {"a", "", "b"}},
        SplitCase{"single separator", semi, ";", 0, {""}},
        SplitCase{"separator at the start", semi, ";a", 0, {"", "a"}},
        SplitCase{"separator at the end", semi, "a;b;", 0, {"a", "b"}},
        SplitCase{"two separators only", semi, ";;", 0, {"", ""}},
        SplitCase{"no separator", semi, "abc", 0, {"abc"}},
        SplitCase{"empty text", semi, "", 0, {}},
        SplitCase{"empty separator", "", "a;b", 0, {"a;b"}},
        SplitCase{"count 2", semi, "a;b;c", 2, {"a", "b;c"}},
        SplitCase{"count 1", semi, "a;b;c", 1, {"a;b;c"}},
        SplitCase{"count 1, ends in separator", semi, "a;", 1, {"a;"}},
        SplitCase{"count above the fields", semi, "a;b", 5, {"a", "b"}},
        SplitCase{"count above the fields, ends in separator", semi, "a;", 3, {"a"}},
        SplitCase{"count 2, rest ends in separator", semi, "a;b;", 2, {"a", "b;"}},
        SplitCase{"negative count", semi, "a;b", -1, {}},
        SplitCase{
            "read up to the first NUL", semi, QString::fromUtf16(u"a;b\0;c", 6), 0, {"a", "b"}},
        SplitCase{"NUL first", semi, QString::fromUtf16(u"\0a;b", 4), 0, {}},
        SplitCase{"more than five fields",
                  semi,
                  "1;2;3;4;5;6;7;8;9;10;11",
                  0,
                  {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"}},
        SplitCase{"separator longer than one", "::", "a::b:c::", 0, {"a", "b:c"}},
        SplitCase{
            "block of two server frames", ":", ":LOCK;1;:EXIT;", 0, {"", "LOCK;1;", "EXIT;"}}),
    [](const ::testing::TestParamInfo<SplitCase>& info) {
        // gtest accepts only letters, digits and underscores in parameter names, so each other
        // character becomes '_', e.g. "count 2" turns into "count_2".
        std::string name;
        for (const char c : std::string(info.param.name)) {
            name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        }
        return name;
    });

TEST(Framing, ValueTextIsTheValueMessage) {
    // The qint64 extremes check that ValueText's view matches ValueMessage across the whole range.
    for (const qint64 value : {qint64(0), qint64(-7), std::numeric_limits<qint64>::min(),
                               std::numeric_limits<qint64>::max()}) {
        EXPECT_EQ(ValueText(u"GET_WW_TIME", value).view(),
                  ValueMessage(QStringLiteral("GET_WW_TIME"), value));
    }
    // A word longer than the text keeps in place.
    const QString word(100, u'W');
    EXPECT_EQ(ValueText(word, 5).view(), word + QStringLiteral(";5"));
}

// Server frames close with ";" after the message, so the trailing separator must be tolerated by
// SplitFields.
TEST(Framing, ServerFrameEndsInSeparator) {
    EXPECT_EQ(FrameServerMessage("GET_TEMP"), QByteArray(":GET_TEMP;"));
    EXPECT_EQ(FrameServerMessage("SET_RELAIS;1;8;1"), QByteArray(":SET_RELAIS;1;8;1;"));
}

// Client frames end where the next ":" begins, so nothing closes them.
TEST(Framing, ClientFrameHasNoClosingSeparator) {
    EXPECT_EQ(FrameClientMessage("GET_TEMP;561"), QByteArray(":GET_TEMP;561"));
    EXPECT_EQ(FrameClientMessage("WELCOME"), QByteArray(":WELCOME"));
}

TEST(Framing, TextBeyondAsciiIsFramedInUtf8) {
    EXPECT_EQ(FrameServerMessage(QStringLiteral("F\u00fcllen")), QByteArray(":F\xc3\xbcllen;"));
    EXPECT_EQ(FrameClientMessage(QStringLiteral("\u00fc")), QByteArray(":\xc3\xbc"));
    // An empty message still frames as the ":" mark alone.
    EXPECT_EQ(FrameClientMessage(QString()), QByteArray(":"));
}

TEST(Framing, ValueMessageInDecimal) {
    const struct {
        qint64 value;
        const char* text;
    } cases[] = {{0, "GET_IN;0"},
                 {561, "GET_IN;561"},
                 {-7, "GET_IN;-7"},
                 {2147483647, "GET_IN;2147483647"},
                 {-2147483648LL, "GET_IN;-2147483648"},
                 {std::numeric_limits<qint64>::min(), "GET_IN;-9223372036854775808"}};
    for (const auto& c : cases) {
        EXPECT_EQ(ValueMessage(QStringLiteral("GET_IN"), c.value), QString::fromLatin1(c.text));
    }
}

TEST(Framing, EachDirectionRoundTripsToTheSameFields) {
    const QString message = "SET_RELAIS_DUMMY;2;1;1";
    const QStringList fields{"SET_RELAIS_DUMMY", "2", "1", "1"};
    // SplitBlock drops the ":" mark and the split drops the server's closing ";", so both
    // directions yield the same four fields.
    for (const QByteArray& frame : {FrameServerMessage(message), FrameClientMessage(message)}) {
        const QStringList messages = SplitBlock(frame);
        ASSERT_EQ(messages.size(), 1) << frame.constData();
        EXPECT_EQ(SplitMessage(messages[0]), fields) << frame.constData();
    }
}

TEST(BlockSplitting, ThreeClientFramesInOneBlock) {
    const QByteArray block = FrameClientMessage("GET_TEMP;561") + FrameClientMessage("GET_IN;0") +
                             FrameClientMessage("GET_IN_SUM;12");
    // Without a closing separator, each client frame ends at the next frame's ":".
    EXPECT_EQ(SplitBlock(block), QStringList({"GET_TEMP;561", "GET_IN;0", "GET_IN_SUM;12"}));
}

TEST(BlockSplitting, EmptyPiecesAreSkipped) {
    // Leading, doubled and trailing marks give empty pieces, all skipped, so a lone ":" or an
    // empty block yields no messages.
    EXPECT_EQ(SplitBlock("::READY:::CHECK;OK:"), QStringList({"READY", "CHECK;OK"}));
    EXPECT_TRUE(SplitBlock(":").isEmpty());
    EXPECT_TRUE(SplitBlock("").isEmpty());
}

TEST(BlockSplitting, TextBeforeTheFirstMarkIsAMessageToo) {
    // A block is cut at ":" only; what stands before the first mark is a piece.
    EXPECT_EQ(SplitBlock("READY:EXIT"), QStringList({"READY", "EXIT"}));
}

} // namespace
