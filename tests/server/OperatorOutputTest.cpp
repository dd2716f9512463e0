// What the server writes to its console besides its window: everything,
// but what only repeats just once.

#include "server/core/OperatorOutput.h"
#include "tests/server/ServerDoubles.h"

#include <gtest/gtest.h>

using namespace brovik;
using namespace brovik::server;
using namespace brovik::server::test;

namespace {

// Shared by the handler and the tests; SetUp clears them before each test because they outlive it.
// Only messages of category "brovik" are kept, and messages of any other category are dropped
// rather than passed on.
QStringList lines;
QList<QtMsgType> types;
void Capture(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (QByteArray(context.category) == "brovik") {
        lines.append(message);
        types.append(type);
    }
}

class Console : public ::testing::Test {
protected:
    // The handler that was installed before is saved so that TearDown can restore it after the
    // test.
    void SetUp() override {
        lines.clear();
        types.clear();
        previous_ = qInstallMessageHandler(Capture);
    }
    void TearDown() override { qInstallMessageHandler(previous_); }
    RecordingView view;
    // view is declared before output, so it is constructed first, and output is built on it.
    OperatorOutput output{view};

private:
    QtMessageHandler previous_ = nullptr;
};

// A repeat is suppressed even with other lines between it and its first appearance. For example,
// poll two's GET_TEMP follows "REL->: CHECK;OK" and is still not written again. The reply changes
// from 561 to 560 in poll three, so that reply is written.
TEST_F(Console, PollAndCheckTrafficIsWrittenWhenItChanges) {
    for (int poll = 0; poll < 3; ++poll) {
        output.AddLogEntry("MCU<-: GET_TEMP");
        output.AddLogEntry(poll < 2 ? "MCU->: GET_TEMP;561" : "MCU->: GET_TEMP;560");
        output.AddLogEntry("REL<-: CHECK");
        output.AddLogEntry("REL->: CHECK;OK");
    }
    output.AddLogEntry("REL->: CHECK;ERROR");
    output.AddLogEntry("REL<-: ZEROBYTE;1");
    output.AddLogEntry("REL<-: ZEROBYTE;1"); // a command is an event each time
    EXPECT_EQ(lines, QStringList({"log: MCU<-: GET_TEMP", "log: MCU->: GET_TEMP;561",
                                  "log: REL<-: CHECK", "log: REL->: CHECK;OK",
                                  "log: MCU->: GET_TEMP;560", "log: REL->: CHECK;ERROR",
                                  "log: REL<-: ZEROBYTE;1", "log: REL<-: ZEROBYTE;1"}));
    // 12 poll lines plus 3 later lines give 15 in the window's list.
    EXPECT_EQ(view.log.size(), 15); // the window's list keeps every line
}

TEST_F(Console, AnUnchangedStatusIsWrittenOnceErrorsAtWarningLevel) {
    // A status is written only when it differs from the previous one. The last "Bereit" follows
    // "Fehler", so it is written again.
    for (const char* status : {"Bereit", "Bereit", "Fehler", "Fehler", "Bereit"}) {
        output.StatusMessage(status);
    }
    output.ShowError("'x' is not a valid integer value");
    output.AddTipEntry("MCU Fehler");
    output.AddTipEntry("MCU Fehler"); // tips are events
    EXPECT_EQ(lines, QStringList({"status: Bereit", "status: Fehler", "status: Bereit",
                                  "error: 'x' is not a valid integer value", "tip: MCU Fehler",
                                  "tip: MCU Fehler"}));
    ASSERT_GT(types.size(), 3);
    // Index 3 is the error line, at warning level; index 0 is a status line, at info level.
    EXPECT_EQ(types[3], QtWarningMsg);
    EXPECT_EQ(types[0], QtInfoMsg);
    // The window receives all five status calls, including the suppressed repeats.
    EXPECT_EQ(view.status.size(), 5);
}

} // namespace
