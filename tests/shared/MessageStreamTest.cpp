// Received blocks worked off in bounded slices: order, limits, drops, and
// what waits while a flood lasts.

#include "shared/core/MessageStream.h"
#include "shared/core/Convert.h"
#include "shared/core/VirtualClock.h"
#include "tests/support/QtPrinters.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace brovik;

namespace {

// Builds a block of count frames, each ":" plus the message; if the message holds %1 it is
// numbered, e.g. Frames("A;%1", 2) gives ":A;0:A;1".
QByteArray Frames(const QString& message, int count) {
    QByteArray block;
    const bool numbered = message.contains(QLatin1String("%1"));
    for (int i = 0; i < count; ++i) {
        block += ':' + (numbered ? message.arg(i) : message).toUtf8();
    }
    return block;
}

// handled and reports are declared before stream, so they are built before it and outlive it while
// its callbacks write into them.
struct Stream {
    explicit Stream(VirtualClock& clock, const char* name = "MCU")
        : stream(
              clock, QString::fromLatin1(name), [this](const QString& m) { handle(m); },
              [this](const QString& text) { reports.append(text); }) {}
    void handle(const QString& m) {
        if (m.startsWith(QLatin1String("BAD"))) {
            // Throws ConvertError before the append, so a BAD message never shows in handled.
            StrToInt(QStringLiteral("x"));
        }
        handled.append(m);
        if (m == QLatin1String("STOP")) {
            // Clearing from inside the handler checks that the stream stops mid-block without
            // touching what it dropped.
            stream.clear(); // the program ends
        }
    }
    QStringList handled;
    QStringList reports;
    MessageStream stream;
};

TEST(MessageStream, ASmallBlockIsHandledAtOnceInOrder) {
    VirtualClock clock;
    Stream s(clock);
    // Empty pieces between marks are skipped, and a block this small is fully handled inside
    // receive.
    s.stream.receive(":READY:GET_TEMP;561:::GET_IN;3");
    EXPECT_EQ(s.handled, QStringList({"READY", "GET_TEMP;561", "GET_IN;3"}));
    EXPECT_EQ(s.stream.waiting(), 0u);
}

TEST(MessageStream, AFloodIsWorkedOffASliceATurnWithTheOtherLinkInBetween) {
    VirtualClock clock;
    Stream mcu(clock, "MCU");
    Stream rel(clock, "REL");
    mcu.stream.receive(Frames("A;%1", 1000));
    rel.stream.receive(Frames("B;%1", 1000));
    // Only the first SliceLength messages are handled inside receive; the rest wait for the clock.
    EXPECT_EQ(mcu.handled.size(), MessageStream::SliceLength);
    EXPECT_EQ(rel.handled.size(), MessageStream::SliceLength);
    clock.runDue();
    ASSERT_EQ(mcu.handled.size(), 1000);
    ASSERT_EQ(rel.handled.size(), 1000);
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(mcu.handled[i], QStringLiteral("A;%1").arg(i));
    }
    // A block that comes while a flood waits queues behind it.
    mcu.stream.receive(Frames("C;%1", 200));
    mcu.stream.receive(":D");
    clock.runDue();
    // 1000 A's, then the 200 C's, then D: index 1199 is the last C, so the later block kept its
    // place behind the flood.
    ASSERT_GT(mcu.handled.size(), 1199);
    EXPECT_EQ(mcu.handled.last(), "D");
    EXPECT_EQ(mcu.handled[1199], "C;199");
}

TEST(MessageStream, WhatCannotWaitIsDroppedWithOneReport) {
    VirtualClock clock;
    Stream s(clock);
    s.stream.receive(Frames("READY", 100000));
    clock.runDue();
    // Only MaxWaiting messages are accepted from the flood; all the others are dropped at once.
    EXPECT_EQ(s.handled.size(), MessageStream::MaxWaiting);
    ASSERT_EQ(s.reports.size(), 1);
    // One report names the link, how many were dropped and how many were already waiting; the
    // pattern leaves the last two digits of the dropped count open.
    EXPECT_TRUE(QRegularExpression("^MCU: 989\\d\\d Nachrichten verworfen: 1024 warten schon$")
                    .match(s.reports[0])
                    .hasMatch())
        << s.reports[0].toStdString();
    // Once worked off, the link takes messages again.
    s.stream.receive(":CHECK;OK");
    ASSERT_FALSE(s.handled.isEmpty());
    EXPECT_EQ(s.handled.last(), "CHECK;OK");
}

TEST(MessageStream, AnOverlongMessageIsDroppedShowingItsStartAndLength) {
    VirtualClock clock;
    // An empty name gives reports without a link prefix.
    Stream s(clock, "");
    const QString longOne = "SET_RELAIS;" + QString(300, u'1');
    s.stream.receive((":READY:" + longOne + ":CHECK;OK").toUtf8());
    EXPECT_EQ(s.handled, QStringList({"READY", "CHECK;OK"}));
    ASSERT_EQ(s.reports.size(), 1);
    // The long message is 11 + 300 = 311 bytes; the report shows its first 32 characters and an
    // ellipsis, and its neighbours in the block are still handled.
    EXPECT_EQ(s.reports[0], "Nachricht verworfen (311 Bytes): " + longOne.left(32) + "…");
    // Exactly at the limit is a message.
    s.stream.receive((':' + QString(MessageStream::MaxMessageLength, u'X')).toUtf8());
    // A message of exactly MaxMessageLength is handled, making three.
    EXPECT_EQ(s.handled.size(), 3);
}

TEST(MessageStream, TheLengthLimitCountsBytesNotCharacters) {
    VirtualClock clock;
    Stream s(clock, "");
    // 257 bytes that read as 256 characters (one two-byte character) are
    // too long; 256 bytes of two-byte characters (128 characters) are not.
    const QByteArray over = QByteArray(255, 'X') + "\xd0\x90";
    const QByteArray atLimit = QByteArray(128, 'Y').replace("Y", "\xd0\x90");
    ASSERT_EQ(QString::fromUtf8(over).size(), MessageStream::MaxMessageLength);
    ASSERT_EQ(atLimit.size(), MessageStream::MaxMessageLength);
    // Only the 128-character message is handled; the one of 256 characters is dropped for its 257
    // bytes.
    s.stream.receive(':' + over + ':' + atLimit);
    EXPECT_EQ(s.handled, QStringList({QString::fromUtf8(atLimit)}));
    ASSERT_EQ(s.reports.size(), 1);
    EXPECT_TRUE(s.reports[0].startsWith("Nachricht verworfen (257 Bytes): XXX"));
}

TEST(MessageStream, ABlockBeyondTheLimitLosesTheMessageTheCutFallsInto) {
    VirtualClock clock;
    Stream s(clock);
    // Frames of 200 bytes from offset 0: the cut at 65536 falls into the
    // 328th, 136 bytes into it.
    const QByteArray frame = ':' + QByteArray(199, '7');
    QByteArray block;
    // The block passes MaxBlockLength by up to 1000 bytes plus one frame, so exactly one cut falls
    // inside it.
    while (block.size() < MessageStream::MaxBlockLength + 1000) {
        block += frame;
    }
    s.stream.receive(block);
    clock.runDue();
    // Every frame but the one the cut splits is handled, those after the cut included, and losing
    // that one gives no report.
    EXPECT_EQ(s.handled.size(), block.size() / 200 - 1);
    EXPECT_TRUE(s.reports.isEmpty());
}

TEST(MessageStream, AConversionErrorDropsTheRestOfItsBlockOnly) {
    VirtualClock clock;
    Stream s(clock);
    s.stream.receive(":A:BAD:C");
    s.stream.receive(":D");
    // BAD's error dropped C, the rest of its own block, while the next block's D was still
    // handled; the report is the error's text.
    EXPECT_EQ(s.handled, QStringList({"A", "D"}));
    EXPECT_EQ(s.reports, QStringList({"'x' is not a valid integer value"}));
    // Also when the block is worked off over several turns.
    s.stream.receive(Frames("E%1", 100) + ":BAD" + Frames("F%1", 100));
    s.stream.receive(":G");
    clock.runDue();
    // A, D, the 100 E's and G: the F's after BAD are dropped even though the block was worked off
    // over several slices.
    ASSERT_EQ(s.handled.size(), 2 + 100 + 1);
    EXPECT_EQ(s.handled.last(), "G");
}

TEST(MessageStream, ClearedOrGoneItHandlesNothingMore) {
    VirtualClock clock;
    auto s = std::make_unique<Stream>(clock);
    s->stream.receive(Frames("A%1", 500));
    s->stream.clear();
    clock.runDue();
    // The clear drops what waited, so the slice already posted handles nothing more.
    EXPECT_EQ(s->handled.size(), MessageStream::SliceLength);
    s->stream.receive(Frames("A%1", 500));
    // Destroying the stream with a slice still posted must leave runDue nothing to run on it.
    s.reset(); // a slice is still posted
    clock.runDue();
}

TEST(MessageStream, AClearWhileHandlingDropsTheRestOfTheBlock) {
    VirtualClock clock;
    Stream s(clock);
    s.stream.receive(":A:STOP:B");
    // STOP clears the stream from inside its handler, so B in the same block is dropped.
    EXPECT_EQ(s.handled, QStringList({"A", "STOP"}));
    s.stream.receive(Frames("C%1", 100) + ":STOP" + Frames("D%1", 100));
    clock.runDue();
    ASSERT_EQ(s.handled.size(), 2 + 100 + 1);
    // Over several slices too: after the C's and STOP, none of the D's is handled.
    EXPECT_EQ(s.handled.last(), "STOP");
}

} // namespace
