// The operator console form, its output routines, its error display and its
// close, also wired to the server core in virtual time.

#include "server/ui/MainWindow.h"
#include "server/core/ServerMain.h"
#include "shared/core/VirtualClock.h"
#include "tests/server/ServerDoubles.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QTextBlock>
#include <gtest/gtest.h>

using namespace brovik;
using namespace brovik::server;
using namespace brovik::server::test;

namespace {

// Reads the caption a widget shows, so the table below can hold one text column for several widget
// kinds. Each branch is a distinct class, so their order does not matter. QPushButton and
// QCheckBox both come through the QAbstractButton branch. Progress bars and plain-text edits fall
// through to an empty string, which is why their table entries are "".
QString TextOf(QWidget* w) {
    if (auto* label = qobject_cast<QLabel*>(w)) {
        return label->text();
    }
    if (auto* button = qobject_cast<QAbstractButton*>(w)) {
        return button->text();
    }
    if (auto* edit = qobject_cast<QLineEdit*>(w)) {
        return edit->text();
    }
    if (auto* group = qobject_cast<QGroupBox*>(w)) {
        return group->title();
    }
    return {};
}

// One expected control. className is compared exactly with the meta-object's class name, so a
// subclass of the listed kind would fail. text is what TextOf returns for it.
struct ControlCase {
    const char* name;
    const char* className;
    const char* text;
};

// Every control of the console the other parts of the server address.
const ControlCase Controls[] = {
    {"LBL_Temp_Ist", "QLabel", "- °C"},
    {"LBL_Temp_Soll", "QLabel", "- °C"},
    {"LBL_Zulauf_Ist", "QLabel", "- l"},
    {"LBL_Zulauf_Soll", "QLabel", "- l"},
    {"LBL_Verbrauch", "QLabel", "- l"},
    {"LBL_Fuellstand", "QLabel", "- l"},
    {"ProgressBarFuellstand", "QProgressBar", ""},
    {"ProgressBarTemperatur", "QProgressBar", ""},
    {"PNL_WWSyn", "QLabel", "Sync"},
    {"PNL_WWOK", "QLabel", "OK"},
    {"PNL_WWOK_G", "QLabel", "OK G"},
    {"PNL_WWUK", "QLabel", "UK"},
    {"PNL_REL", "QLabel", "Relaisboard"},
    {"PNL_Luefter", "QLabel", "Lüfter"},
    {"PNL_Alarm", "QLabel", "Alarm"},
    {"PNL_OK", "QLabel", "OK"},
    {"PNL_Umwaelzen", "QLabel", "Umwälzen"},
    {"PNL_Motoranlauf", "QLabel", "Motoranlauf"},
    {"PNL_Wasserweiche", "QLabel", "Wasserweiche"},
    {"PNL_Reiniger", "QLabel", "Reiniger"},
    {"PNL_Heizung", "QLabel", "Heizung"},
    {"PNL_Zulauf", "QLabel", "Zulauf"},
    {"PNL_Ablauf", "QLabel", "Ablauf"},
    {"PNL_Regenerieren", "QLabel", "Regenerieren"},
    {"PNL_HeizenLaeuft", "QLabel", "Heizen"},
    {"PNL_Korbwahl", "QLabel", "Wasserweiche"},
    {"PNL_ReinigerOffen", "QLabel", "Reiniger o."},
    {"PNL_HeizenSolltErr", "QLabel", "Sollt. err."},
    {"PNL_MCU", "QLabel", "MCU"},
    {"PNL_WWTaster", "QLabel", "WW Taster"},
    {"PNL_EN_IN", "QLabel", "Counter EN"},
    {"LBL_Temp", "QLabel", "-"},
    {"LBL_In", "QLabel", "-"},
    {"LBL_In_Sum", "QLabel", "-"},
    {"LBL_WW_Zeit", "QLabel", "-"},
    {"Programm_Start", "QPushButton", "Start"},
    {"Programm_Stop", "QPushButton", "Stop"},
    {"ProgrammText1", "QLabel", "Info-Text"},
    {"ProgrammText2", "QLabel", "Info-Text"},
    {"ProgrammText3", "QLabel", "Info-Text"},
    {"ProgrammInfo", "QPlainTextEdit", ""},
    {"ProgrammProgressBar", "QProgressBar", ""},
    {"Startab", "QLineEdit", "0"},
    {"Log", "QPlainTextEdit", ""},
    {"Tips", "QPlainTextEdit", ""},
    {"BTN_Man_HeizenBis", "QPushButton", "Heizen"},
    {"Edit_HeizenSollwert", "QLineEdit", "40"},
    {"BTN_Man_HeizenStop", "QPushButton", "Stop"},
    {"Check_Umwaelzen", "QCheckBox", "Umw."},
    {"BTN_Man_FuellenBis", "QPushButton", "Füllen"},
    {"Edit_FuellenSollwert", "QLineEdit", "2,5"},
    {"BTN_Man_Abpumpen", "QPushButton", "Abpumpen"},
    {"BTN_Man_Reiniger", "QPushButton", "Reiniger"},
    {"BTN_Man_Regenerieren", "QPushButton", "Regenerieren"},
    {"BTN_Man_Korbwahl", "QPushButton", "Wasserweiche"},
    {"Edit_Korb", "QLineEdit", "1"},
    {"BTN_Man2_Umwaelzen", "QPushButton", "Umwälzen"},
    {"BTN_Man2_Korbwahl", "QPushButton", "Wasserweiche"},
    {"BTN_Man2_Reiniger", "QPushButton", "Reiniger"},
    {"BTN_Man2_Regenerieren", "QPushButton", "Regenerieren"},
    {"BTN_Man2_Heizung", "QPushButton", "Heizung"},
    {"BTN_Man2_Zulauf", "QPushButton", "Zulauf"},
    {"BTN_Man2_Ablauf", "QPushButton", "Ablauf"},
    {"BTN_Man_Freigabe", "QPushButton", "Freigabe"},
    {"EStopButton", "QPushButton", "STOP"},
    {"ResetButton", "QPushButton", "Fehlermeldung rücksetzen"},
};

// findChild searches recursively, so controls nested in group boxes are found too.
TEST(MainWindowForm, EveryControlCarriesItsNameKindAndCaption) {
    MainWindow window;
    for (const ControlCase& c : Controls) {
        auto* w = window.findChild<QWidget*>(QString::fromUtf8(c.name));
        ASSERT_NE(w, nullptr) << c.name;
        EXPECT_STREQ(w->metaObject()->className(), c.className) << c.name;
        EXPECT_EQ(TextOf(w), QString::fromUtf8(c.text)) << c.name;
        // findChild returns just the first match, so this count is what proves the object name is
        // unique.
        EXPECT_EQ(window.findChildren<QWidget*>(QString::fromUtf8(c.name)).size(), 1) << c.name;
    }
    // The check box must start unchecked, which the caption check above does not cover.
    EXPECT_FALSE(window.findChild<QCheckBox*>("Check_Umwaelzen")->isChecked());
}

// The window is shown first so that the fixed-size layout has been applied before any geometry is
// read.
TEST(MainWindowForm, FixedWindowWithTheRegionsInPlace) {
    MainWindow window;
    window.show();
    EXPECT_EQ(window.windowTitle(), "Brovik Server v2");
    EXPECT_EQ(window.size(), QSize(752, 688));
    // Equal minimum and maximum sizes mean the window cannot be resized.
    EXPECT_EQ(window.minimumSize(), window.maximumSize());

    const std::pair<const char*, QRect> regions[] = {
        {"GroupStatus", QRect(8, 8, 586, 378)},    {"GroupProgramm", QRect(9, 392, 585, 146)},
        {"GroupLog", QRect(8, 541, 585, 121)},     {"GroupManuell", QRect(597, 8, 148, 503)},
        {"EStopButton", QRect(599, 541, 146, 66)}, {"ResetButton", QRect(599, 613, 146, 17)},
    };
    // Each region must also be a direct child of the central widget, not nested in another group.
    for (const auto& [name, rect] : regions) {
        auto* w = window.findChild<QWidget*>(name);
        ASSERT_NE(w, nullptr) << name;
        EXPECT_EQ(w->geometry(), rect) << name;
        EXPECT_EQ(w->parentWidget(), window.centralWidget()) << name;
    }
    // The central widget's 663 rows plus the status bar's 25 give the window height of 688.
    EXPECT_EQ(window.centralWidget()->geometry(), QRect(0, 0, 752, 663));
    EXPECT_EQ(window.statusBar()->geometry(), QRect(0, 663, 752, 25));

    // The titles carry a leading and a trailing space, and the comparison includes them.
    const std::pair<const char*, const char*> groups[] = {{"GroupStatus", " Status "},
                                                          {"GroupMaschine", " Maschine "},
                                                          {"GroupSteuerung", " Steuerung "},
                                                          {"GroupAktion", " Aktion "},
                                                          {"GroupMCU", " MCU "},
                                                          {"GroupProgramm", " Programm "},
                                                          {"GroupLog", " Log "},
                                                          {"GroupManuell", " Manuelle Steuerung "}};
    for (const auto& [name, title] : groups) {
        auto* group = window.findChild<QGroupBox*>(name);
        ASSERT_NE(group, nullptr) << name;
        EXPECT_EQ(group->title(), title) << name;
    }
    // These four groups sit inside the status group rather than on the central widget.
    for (const char* name : {"GroupMaschine", "GroupSteuerung", "GroupAktion", "GroupMCU"}) {
        EXPECT_EQ(window.findChild<QWidget*>(name)->parentWidget()->objectName(), "GroupStatus");
    }
}

// Every push button in the window is checked, not just the listed ones. For line edits and the
// check box, only those inside the manual group are checked.
TEST(MainWindowForm, StartsWithButtonsDisabledRedPanelsAndStatusText) {
    MainWindow window;
    for (QPushButton* button : window.findChildren<QPushButton*>()) {
        EXPECT_FALSE(button->isEnabled()) << button->objectName().toStdString();
    }
    for (QWidget* w : window.findChild<QWidget*>("GroupManuell")->findChildren<QWidget*>()) {
        if (qobject_cast<QLineEdit*>(w) || qobject_cast<QCheckBox*>(w)) {
            EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
        }
    }
    // Panels are found by the "PNL_" prefix. The count of 23 matches the PNL_ entries of the
    // control table, so an extra or missing panel label fails.
    int panels = 0;
    for (QLabel* label : window.findChildren<QLabel*>()) {
        if (label->objectName().startsWith("PNL_")) {
            ++panels;
            EXPECT_TRUE(label->autoFillBackground());
            EXPECT_EQ(label->palette().color(QPalette::Window), QColor(255, 0, 0));
            // Worked example: PNL_WWSyn, PNL_WWOK, PNL_WWOK_G and PNL_WWUK are 40 wide.
            // PNL_WWTaster shares the prefix but is excluded, so it is 81 like every other panel.
            EXPECT_EQ(label->width(), label->objectName().startsWith("PNL_WW") &&
                                              label->objectName() != "PNL_WWTaster"
                                          ? 40
                                          : 81)
                << label->objectName().toStdString();
            EXPECT_EQ(label->height(), 25);
        }
    }
    EXPECT_EQ(panels, 23);
    // "Status" is the status text before anything has been shown.
    EXPECT_EQ(window.statusText(), "Status");
}

// The total exceeds the cap by 2000 lines, so the 2000 oldest must be dropped.
TEST(MainWindowView, TextListsKeepTheNewestLinesInView) {
    MainWindow window;
    window.show();
    auto* log = window.findChild<QPlainTextEdit*>("Log");
    const int total = MainWindow::MaxListLines + 2000;
    for (int i = 0; i < total; ++i) {
        window.appendLog(QStringLiteral("line %1").arg(i));
    }
    // Lines of one turn of the event loop go in together at its end.
    EXPECT_EQ(log->document()->blockCount(), 1);
    // One turn of the event loop writes the queued lines.
    QCoreApplication::processEvents();
    EXPECT_EQ(log->document()->blockCount(), MainWindow::MaxListLines);
    EXPECT_EQ(log->document()->firstBlock().text(), "line 2000");
    EXPECT_EQ(log->document()->lastBlock().text(), QStringLiteral("line %1").arg(total - 1));
    // After the append, the view is scrolled to the bottom.
    EXPECT_EQ(log->verticalScrollBar()->value(), log->verticalScrollBar()->maximum());

    window.appendTip("tip");
    window.appendInfo("info");
    // flushLists writes the queued lines without an event-loop turn, so the texts can be read at
    // once.
    window.flushLists();
    EXPECT_EQ(window.findChild<QPlainTextEdit*>("Tips")->toPlainText(), "tip");
    EXPECT_EQ(window.findChild<QPlainTextEdit*>("ProgrammInfo")->toPlainText(), "info");
    EXPECT_TRUE(log->isReadOnly());
    window.showStatus("Bereit");
    EXPECT_EQ(window.statusText(), "Bereit");
}

// The width limit is per line and the character cap is per list; both are checked on the tips
// list.
TEST(MainWindowView, NoLineIsWiderThanItsWidthNoListHoldsMoreThanItsShare) {
    MainWindow window;
    auto* tips = window.findChild<QPlainTextEdit*>("Tips");
    window.appendTip(QString(MainWindow::MaxLineWidth, u'a'));
    window.appendTip(QString(100000, u'b'));
    window.flushLists();
    // A line of exactly MaxLineWidth characters is kept whole.
    EXPECT_EQ(tips->document()->firstBlock().text().size(), MainWindow::MaxLineWidth);
    const QString cut = tips->document()->lastBlock().text();
    // A longer line keeps MaxLineWidth - 1 characters and gains an ellipsis, so it ends exactly
    // MaxLineWidth long.
    EXPECT_EQ(cut, QString(MainWindow::MaxLineWidth - 1, u'b') + QChar(0x2026));

    // 5000 full-width lines overflow the character cap many times over.
    for (int i = 0; i < 5000; ++i) {
        window.appendTip(QString(MainWindow::MaxLineWidth, u'c'));
    }
    window.appendTip("last");
    window.flushLists();
    // characterCount includes the block separators. After trimming, the list must stay within the
    // cap yet keep more than half of it, and the newest line must survive.
    EXPECT_LE(tips->document()->characterCount(), MainWindow::MaxListCharacters);
    EXPECT_GT(tips->document()->characterCount(), MainWindow::MaxListCharacters / 2);
    EXPECT_EQ(tips->document()->lastBlock().text(), "last");
}

// Apart from bedienbar, a default ConsoleState is used.
TEST(MainWindowView, TheStateEnablesTheControlsAndTheBarsSpanTheLimits) {
    MainWindow window;
    EXPECT_FALSE(window.findChild<QPushButton*>("EStopButton")->isEnabled());
    ConsoleState state;
    state.bedienbar = true;
    // Showing a state is what enables the emergency stop.
    window.showState(state);
    EXPECT_TRUE(window.findChild<QPushButton*>("EStopButton")->isEnabled());
    // With the default state, the manual heating button stays disabled even though the console can
    // be operated.
    EXPECT_FALSE(window.findChild<QPushButton*>("BTN_Man2_Heizung")->isEnabled());
    auto* bar = window.findChild<QProgressBar*>("ProgressBarTemperatur");
    // The bar ranges are checked after a state has been shown.
    EXPECT_EQ(bar->minimum(), 11);
    EXPECT_EQ(bar->maximum(), 73);
    auto* fill = window.findChild<QProgressBar*>("ProgressBarFuellstand");
    EXPECT_EQ(fill->minimum(), 0);
    EXPECT_EQ(fill->maximum(), 7);
}

// The window is shown because the box's visibility is checked below.
TEST(MainWindowView, ErrorDisplayIsOneNonModalBox) {
    MainWindow window;
    window.show();
    // Two errors in a row must share one box, whose text becomes the latest message.
    window.showError("first");
    window.showError("second");
    const auto boxes = window.findChildren<QMessageBox*>("ErrorMessage");
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0]->isVisible());
    EXPECT_FALSE(boxes[0]->isModal());
    // No modal widget is active, so an error never blocks the event loop.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(boxes[0]->text(), "second");
    // errorsShown keeps every message, including ones the box has since overwritten.
    EXPECT_EQ(window.errorsShown(), QStringList({"first", "second"}));

    // Once closed, the next error opens a new box.
    boxes[0]->close();
    // Pending deferred deletions are delivered here, so a box deleted after its close is gone
    // before the third error is shown.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    window.showError("third");
    const auto again = window.findChildren<QMessageBox*>("ErrorMessage");
    ASSERT_EQ(again.size(), 1);
    EXPECT_EQ(again[0]->text(), "third");
}

// The window wired to the core, as the program wires it, in virtual time.
TEST(MainWindowWithCore, ComesUpReadyAndClosingShutsDown) {
    // All timing runs on the virtual clock. Both ports write to the same timeline, so the order of
    // events across ports can be checked.
    VirtualClock clock;
    Timeline timeline;
    TimelinePort mcuPort(clock, "MCU", timeline);
    TimelinePort relPort(clock, "REL", timeline);
    MainWindow window;
    RecordingLauncher launcher;
    RecordingProcessEnd processEnd(clock, timeline);
    ServerMain server(clock, mcuPort, relPort, window, launcher, processEnd);
    // Closing the window reaches the core only through this handler, so it must be set before
    // window.close() below.
    window.setCloseHandler([&server]() { server.FormClose(); });

    // FormCreate runs before show, as the shell does.
    server.FormCreate();
    window.show();
    // Advancing to 4000 ms of virtual time runs the start-up until the status reads "Bereit".
    clock.advanceTo(4000);
    EXPECT_EQ(window.statusText(), "Bereit");
    for (const char* name : {"ResetButton", "EStopButton", "Programm_Start", "BTN_Man_Freigabe"}) {
        EXPECT_TRUE(window.findChild<QPushButton*>(name)->isEnabled()) << name;
    }
    // The display's first refresh after "Bereit": no program runs.
    EXPECT_FALSE(window.findChild<QPushButton*>("Programm_Stop")->isEnabled());
    EXPECT_FALSE(window.findChild<QPushButton*>("BTN_Man2_Heizung")->isEnabled());
    EXPECT_EQ(window.findChild<QProgressBar*>("ProgressBarFuellstand")->maximum(), 7);
    window.flushLists();
    // The expected log holds the start-up messages, then one LOCK command sent to each port, MCU
    // first.
    EXPECT_EQ(window.findChild<QPlainTextEdit*>("Log")->toPlainText(),
              "Starte Server\nStarte Clients\nClients gestartet\nMCU<-: LOCK;1\nREL<-: LOCK;1");

    // The close must call the process end exactly once, show the closing status, leave the
    // process-end record last on the timeline and close both ports.
    window.close();
    EXPECT_EQ(processEnd.calls, 1);
    EXPECT_EQ(window.statusText(), "Beende Programm");
    ASSERT_FALSE(timeline.isEmpty());
    EXPECT_EQ(timeline.last(), "5000 end 0");
    EXPECT_FALSE(mcuPort.isOpen());
    EXPECT_FALSE(relPort.isOpen());
}

} // namespace
