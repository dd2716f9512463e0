// The console's live display and the manual panel, on the real form wired
// to the server core, in virtual time with the stand-in machine.

#include "server/core/Console.h"
#include "server/ui/MainWindow.h"
#include "tests/server/FakeMachine.h"

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using namespace brovik;
using namespace brovik::server;
using namespace brovik::server::test;

namespace {

// The panels show their state as the background colour in the Window role of their palette: lime
// is on and red is off.
const QColor Lime(0, 255, 0);
const QColor Red(255, 0, 0);

// The real console in front of a server core; "Bereit" at 4 s.
class ConsoleFixture {
public:
    // The fake machine is built with its full start-up sequence and with this window as its view.
    // Window clicks go to the server core in the same way as clicks on the real form. The window
    // is shown so that its visibility and paint events behave as on screen.
    explicit ConsoleFixture(bool testMode = false, bool answerQueries = true)
        : f(testMode, true, &window) {
        // This is set before any virtual time passes, so the first poll already follows it. With
        // false, the fake leaves every GET_ query unanswered and the readings stay at their start
        // values.
        f.answerQueries = answerQueries;
        window.setClickHandler([this](Control control) { f.server.Click(control); });
        window.show();
    }
    // This is an absolute time, not a step. Call it once, before any other advance.
    void ready() { f.clock.advanceTo(4000); }
    // findChild returns null for an unknown name, so every name used here must match an object
    // name on the form.
    QString text(const char* name) { return window.findChild<QLabel*>(name)->text(); }
    QColor colour(const char* name) {
        return window.findChild<QWidget*>(name)->palette().color(QPalette::Window);
    }
    int bar(const char* name) { return window.findChild<QProgressBar*>(name)->value(); }
    bool enabled(const char* name) { return window.findChild<QWidget*>(name)->isEnabled(); }
    // runDue fires any timers already due at the current virtual time, so work the click scheduled
    // with no delay has run before the test looks.
    void click(const char* name) {
        QTest::mouseClick(window.findChild<QPushButton*>(name), Qt::LeftButton);
        f.clock.runDue();
    }
    // Only the text changes. The value is read when a button that uses the field is clicked.
    void type(const char* name, const char* text) {
        window.findChild<QLineEdit*>(name)->setText(QString::fromUtf8(text));
    }
    // This gives an empty string when no error box exists or when it is hidden, so the tests
    // compare with "".
    QString errorShown() {
        auto* box = window.findChild<QMessageBox*>("ErrorMessage");
        return box && box->isVisible() ? box->text() : QString();
    }
    // A refresh after the values have come in.
    void refresh() {
        // The 2 s step lets the poll send its queries and take in the fake's replies. GUIUpdate
        // then paints the new values.
        f.clock.advance(2000);
        f.server.GUIUpdate();
    }

    // Members are destroyed in reverse order, so the fake machine goes first while the window
    // still exists.
    MainWindow window; // before the fixture, which talks to it from the start
    FakeMachine f;
};

// Example: 57.442 in [11, 73] gives 57, and 2.5 and 3.5 round to the even 2 and 4. Values outside
// the range clamp to its ends, including 1e300 and minus infinity. NaN gives the minimum.
TEST(ConsoleBars, RoundHalvesToEvenAndHoldTheRange) {
    const std::tuple<double, int, int, int> cases[] = {
        {2.5, 0, 7, 2},        {3.5, 0, 7, 4},          {2.4999, 0, 7, 2},    {57.442, 11, 73, 57},
        {5.0, 11, 73, 11},     {80.0, 11, 73, 73},      {-192.8, 11, 73, 11}, {1e300, 0, 7, 7},
        {-1.0 / 0.0, 0, 7, 0}, {0.0 / 0.0, 11, 73, 11},
    };
    for (const auto& [value, minimum, maximum, position] : cases) {
        EXPECT_EQ(Console::BarPosition(value, minimum, maximum), position) << value;
    }
}

// No query is answered here. Any non-zero value would therefore have to come from somewhere other
// than a reply.
TEST(ConsoleDisplay, ZerosFromTheFirstRefreshUntilTheFirstReplies) {
    ConsoleFixture c(false, false);
    EXPECT_EQ(c.text("LBL_Temp_Ist"), "- °C"); // before the first refresh
    c.f.clock.advanceTo(3250);
    // The decimal comma comes from the German default locale that is set for the whole test run.
    EXPECT_EQ(c.text("LBL_Temp_Ist"), "0,00 °C");
    EXPECT_EQ(c.text("LBL_Zulauf_Ist"), "0,00 l");
    EXPECT_EQ(c.text("LBL_Verbrauch"), "0,00 l");
    EXPECT_EQ(c.text("LBL_Fuellstand"), "0,00 l");
    EXPECT_EQ(c.text("LBL_Temp_Soll"), "0,00 °C");
    EXPECT_EQ(c.text("LBL_Zulauf_Soll"), "0,00 l");
    for (const char* raw : {"LBL_Temp", "LBL_In", "LBL_In_Sum", "LBL_WW_Zeit"}) {
        EXPECT_EQ(c.text(raw), "0") << raw;
    }
    EXPECT_EQ(c.colour("PNL_EN_IN"), Lime); // counts as enabled until the ready step
    EXPECT_EQ(c.colour("PNL_MCU"), Lime);
    EXPECT_EQ(c.colour("PNL_OK"), Red); // not before the ready step
    c.f.clock.advanceTo(4250);
    EXPECT_EQ(c.colour("PNL_EN_IN"), Red);
    EXPECT_EQ(c.colour("PNL_OK"), Lime);
}

TEST(ConsoleDisplay, ValuesBarsAndRawReadings) {
    ConsoleFixture c;
    c.ready();
    // Raw 561 shows as 57,44 °C, which the bar rounds to 57. 342 inflow pulses show as 2,50 l.
    c.f.tempRaw = 561;
    c.f.inCount = 342;
    c.refresh();
    EXPECT_EQ(c.text("LBL_Temp_Ist"), "57,44 °C");
    EXPECT_EQ(c.bar("ProgressBarTemperatur"), 57);
    EXPECT_EQ(c.text("LBL_Zulauf_Ist"), "2,50 l");
    EXPECT_EQ(c.text("LBL_Fuellstand"), "2,50 l");
    EXPECT_EQ(c.bar("ProgressBarFuellstand"), 3); // 2.5018 l
    EXPECT_EQ(c.text("LBL_Temp"), "561");
    EXPECT_EQ(c.text("LBL_In"), "342");

    c.f.tempRaw = 1050; // about 5 °C
    c.refresh();
    // About 5 °C lies below the bar's minimum of 11, so the bar clamps to 11.
    EXPECT_EQ(c.bar("ProgressBarTemperatur"), 11);
    c.f.tempRaw = -600; // far beyond 73 °C
    c.refresh();
    EXPECT_EQ(c.bar("ProgressBarTemperatur"), 73);
    c.f.inCount = 100000;
    c.refresh();
    // 100000 pulses are far above the level bar's top, so it stops at 7.
    EXPECT_EQ(c.bar("ProgressBarFuellstand"), 7);
}

TEST(ConsoleDisplay, OutputAndFunctionPanelsFollowTheCore) {
    ConsoleFixture c;
    c.ready();
    ProcessFunctions& p = c.f.fn();
    // This is fed straight into the machine model, without going through the poll.
    c.f.machine().UpdateIn(547); // 4 l in the machine: the heater may go on
    p.heizregelung.HeizenStart(65.0, MitUmwaelzen::Ja, Uebergabe::Keine);
    p.dosierung.Regenerieren(Uebergabe::Keine);
    // 500 ms covers two ticks of the heating loop, which runs every 250 ms, so the heater and the
    // fan are on before the refresh.
    c.f.clock.advance(500);
    c.f.server.GUIUpdate();
    for (const char* on :
         {"PNL_Heizung", "PNL_Luefter", "PNL_Umwaelzen", "PNL_Motoranlauf", "PNL_Regenerieren",
          "PNL_HeizenLaeuft", "PNL_REL", "PNL_MCU", "PNL_OK"}) {
        EXPECT_EQ(c.colour(on), Lime) << on;
    }
    for (const char* off :
         {"PNL_Alarm", "PNL_Zulauf", "PNL_Ablauf", "PNL_Reiniger", "PNL_Wasserweiche",
          "PNL_HeizenSolltErr", "PNL_Korbwahl", "PNL_ReinigerOffen", "PNL_WWTaster"}) {
        EXPECT_EQ(c.colour(off), Red) << off;
    }
    EXPECT_EQ(c.text("LBL_Temp_Soll"), "65,00 °C");

    // No time passes here. GUIUpdate alone has to pick up the stop.
    p.heizregelung.HeizenStop();
    c.f.server.GUIUpdate();
    EXPECT_EQ(c.colour("PNL_HeizenLaeuft"), Red);
    EXPECT_EQ(c.colour("PNL_HeizenSolltErr"), Red);
    EXPECT_EQ(c.text("LBL_Temp_Soll"), "65,00 °C"); // the last set-point stays
}

TEST(ConsoleDisplay, DiverterPanelsKeepTheLastKnownPosition) {
    // Test mode. No diverter position is known before the first Korbwahl, so all four diverter
    // panels start red.
    ConsoleFixture c(true);
    c.ready();
    c.f.server.GUIUpdate();
    for (const char* panel : {"PNL_WWSyn", "PNL_WWOK", "PNL_WWOK_G", "PNL_WWUK"}) {
        EXPECT_EQ(c.colour(panel), Red) << panel;
    }
    c.f.fn().weichensteuerung.Korbwahl(3, Uebergabe::Keine);
    c.f.server.GUIUpdate();
    EXPECT_EQ(c.colour("PNL_WWOK_G"), Lime);
    c.f.fn().weichensteuerung.Korbwahl(0, Uebergabe::Keine); // position no longer known
    c.f.server.GUIUpdate();
    EXPECT_EQ(c.colour("PNL_WWOK_G"), Lime);
    EXPECT_EQ(c.colour("PNL_WWSyn"), Red);
    c.f.fn().weichensteuerung.Korbwahl(1, Uebergabe::Keine);
    c.f.server.GUIUpdate();
    EXPECT_EQ(c.colour("PNL_WWSyn"), Lime);
    EXPECT_EQ(c.colour("PNL_WWOK_G"), Red);
}

TEST(ConsoleDisplay, StartAndStopFollowTheProgramAndTheFault) {
    ConsoleFixture c(true);
    c.ready();
    // The 250 ms step gives the console a refresh after the ready step before the buttons are
    // checked.
    c.f.clock.advance(250);
    EXPECT_TRUE(c.enabled("Programm_Start"));
    EXPECT_FALSE(c.enabled("Programm_Stop"));
    c.click("Programm_Start");
    c.f.clock.advance(250);
    EXPECT_FALSE(c.enabled("Programm_Start"));
    EXPECT_TRUE(c.enabled("Programm_Stop"));
    // The fault comes straight from the latch, and GUIUpdate runs with no time passing.
    c.f.server.latch().Trip({"Testfehler"}); // a fault while it runs
    c.f.server.GUIUpdate();
    EXPECT_TRUE(c.enabled("Programm_Start"));
    EXPECT_FALSE(c.enabled("Programm_Stop"));
    EXPECT_EQ(c.colour("PNL_OK"), Red);
}

TEST(ConsoleDisplay, ARefreshThatChangesNothingPaintsNothing) {
    ConsoleFixture c;
    c.ready();
    // The refresh, the update and processEvents let all painting from the first values finish. Any
    // paint still pending would otherwise be counted below.
    c.refresh();
    c.f.server.GUIUpdate();
    QCoreApplication::processEvents();
    // Watch the paint events of every control of the status box.
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* e) override {
            // The bool adds 0 or 1 to the count. Returning false lets every event through to the
            // widget.
            paints += e->type() == QEvent::Paint || e->type() == QEvent::UpdateRequest;
            return false;
        }
    } counter;
    // findChildren searches recursively, so nested controls in the status box are watched too.
    QList<QWidget*> watched = c.window.findChild<QWidget*>("GroupStatus")->findChildren<QWidget*>();
    for (QWidget* w : watched) {
        w->installEventFilter(&counter);
    }
    c.f.server.GUIUpdate();
    QCoreApplication::processEvents();
    EXPECT_EQ(counter.paints, 0);
    // A real change should repaint at least one control, which shows the counter really sees
    // paints.
    c.f.fn().heizregelung.HeizenStart(20.0, MitUmwaelzen::Nein,
                                      Uebergabe::Keine); // "Heizen" and "Sollt. err." light
    c.f.server.GUIUpdate();
    QCoreApplication::processEvents();
    EXPECT_GT(counter.paints, 0);
}

// The manual panel, clicked on the real form.
class ManualFixture : public ConsoleFixture {
public:
    // Ready, then the manual panel is unlocked. The start-up traffic is dropped so that each test
    // sees only its own messages.
    ManualFixture() {
        ready();
        click("BTN_Man_Freigabe");
        f.takeMessages();
    }
};

struct ManualCase {
    const char* button;
    // takeMessages leaves out the sensor link's GET_ queries.
    QStringList messages; // right after the click (fills: after their pauses)
};

class ManualButtons : public ::testing::TestWithParam<ManualCase> {};

TEST_P(ManualButtons, EachButtonSendsItsMessages) {
    const ManualCase& mc = GetParam();
    ManualFixture c;
    c.click(mc.button);
    EXPECT_EQ(c.f.takeMessages(), mc.messages);
    // The empty string means no error box is visible.
    EXPECT_EQ(c.errorShown(), "");
}

// Board 1 relay 8 goes on ahead of the heater, pump-out and cleaner relays in the expected lists.
const QStringList Fan = {"REL SET_RELAIS;1;8;1"};

INSTANTIATE_TEST_SUITE_P(
    Table, ManualButtons,
    ::testing::Values(ManualCase{"BTN_Man_FuellenBis", {"MCU RESET_IN", "MCU ENABLE_IN"}},
                      ManualCase{"BTN_Man_Abpumpen", Fan + QStringList{"REL SET_RELAIS;1;3;1"}},
                      ManualCase{"BTN_Man_Reiniger", Fan + QStringList{"REL SET_RELAIS;1;2;1"}},
                      ManualCase{"BTN_Man_Regenerieren",
                                 {"REL SET_RELAIS_DUMMY;2;3;1", "REL SET_RELAIS_DUMMY;2;4;1",
                                  "REL RESUME_DUMMY;2"}},
                      ManualCase{"BTN_Man_Korbwahl", {"MCU RESET_WW_TIME"}},
                      ManualCase{"BTN_Man2_Umwaelzen",
                                 {"REL SET_RELAIS;1;6;1", "REL SET_RELAIS_DUMMY;2;1;1",
                                  "REL SET_RELAIS_DUMMY;2;2;1", "REL RESUME_DUMMY;2"}},
                      ManualCase{"BTN_Man2_Korbwahl",
                                 {"REL SET_RELAIS_DUMMY;2;7;1", "REL SET_RELAIS_DUMMY;2;8;1",
                                  "REL RESUME_DUMMY;2"}},
                      ManualCase{"BTN_Man2_Reiniger", Fan + QStringList{"REL SET_RELAIS;1;2;1"}},
                      ManualCase{"BTN_Man2_Regenerieren",
                                 {"REL SET_RELAIS_DUMMY;2;3;1", "REL SET_RELAIS_DUMMY;2;4;1",
                                  "REL RESUME_DUMMY;2"}},
                      ManualCase{"BTN_Man2_Heizung", Fan + QStringList{"REL SET_RELAIS;1;1;1"}},
                      ManualCase{"BTN_Man2_Zulauf",
                                 {"REL SET_RELAIS_DUMMY;2;5;1", "REL SET_RELAIS_DUMMY;2;6;1",
                                  "REL RESUME_DUMMY;2"}},
                      ManualCase{"BTN_Man2_Ablauf", Fan + QStringList{"REL SET_RELAIS;1;3;1"}}),
    [](const auto& info) { return std::string(info.param.button); });

TEST(ManualPanel, HeizenStartsTheLoopWithTheTypedSetPointAndStopEndsIt) {
    ManualFixture c;
    // 547 pulses are about 4 l. The 1 s step lets the poll read the count in before the click.
    c.f.inCount = 547; // 4 l in the machine: the heater may go on
    c.f.clock.advance(1000);
    c.f.takeMessages();
    // The comma form is parsed under the German locale and gives 65.5.
    c.type("Edit_HeizenSollwert", "65,5");
    c.click("BTN_Man_HeizenBis");
    EXPECT_TRUE(c.f.takeMessages().isEmpty()); // "Umw." unchecked: the first tick switches
    // One loop tick: the pump messages, then the fan, then the heater.
    c.f.clock.advance(250);
    EXPECT_EQ(c.f.takeMessages(), QStringList({"REL SET_RELAIS;1;6;1", "REL SET_RELAIS_DUMMY;2;1;1",
                                               "REL SET_RELAIS_DUMMY;2;2;1", "REL RESUME_DUMMY;2",
                                               "REL SET_RELAIS;1;8;1", "REL SET_RELAIS;1;1;1"}));
    EXPECT_EQ(c.f.fn().heizregelung.HeizenSollwert(), 65.5);
    c.click("BTN_Man_HeizenStop");
    // Within the motor's start-up pulse: the pulse is cut short first.
    EXPECT_EQ(c.f.takeMessages(), QStringList({"REL SET_RELAIS;1;6;0", "REL SET_RELAIS_DUMMY;2;1;0",
                                               "REL SET_RELAIS_DUMMY;2;2;0", "REL RESUME_DUMMY;2",
                                               "REL SET_RELAIS;1;1;0"}));
}

// The second click switches only the heater off. The fan is left running and goes off by itself
// once its run-on has passed.
TEST(ManualPanel, ToggleTwiceSwitchesOffWithTheFanRunningOn) {
    ManualFixture c;
    c.click("BTN_Man2_Heizung");
    c.click("BTN_Man2_Heizung");
    EXPECT_EQ(c.f.takeMessages(), QStringList({"REL SET_RELAIS;1;8;1", "REL SET_RELAIS;1;1;1",
                                               "REL SET_RELAIS;1;1;0"}));
    // 60 s of virtual time covers the fan's run-on after the switch-off.
    c.f.clock.advance(60000);
    EXPECT_TRUE(c.f.takeMessages().contains("REL SET_RELAIS;1;8;0"));
}

struct BadInputCase {
    const char* field;
    const char* text;
    const char* button;
    const char* error;
};

class ManualBadInput : public ::testing::TestWithParam<BadInputCase> {};

TEST_P(ManualBadInput, ShowsWhyAndSendsNothing) {
    const BadInputCase& b = GetParam();
    ManualFixture c;
    c.type(b.field, b.text);
    c.click(b.button);
    EXPECT_EQ(c.errorShown(), QString::fromUtf8(b.error));
    // The 5 s step covers any loop tick, fill or diverter step that a wrongly started function
    // would send.
    c.f.clock.advance(5000);
    const QStringList sent = c.f.takeMessages();
    // Relay CHECK messages may still go out. Any other REL message means something was switched.
    EXPECT_TRUE(sent.filter("REL ").filter(QRegularExpression("^REL (?!CHECK)")).isEmpty());
    EXPECT_TRUE(sent.filter(QRegularExpression("^MCU (RESET|ENABLE)")).isEmpty());
    EXPECT_FALSE(c.f.fn().heizregelung.HeizenTimer.enabled());
    EXPECT_FALSE(c.f.fn().befuellung.FuellenTimer.enabled());
    EXPECT_FALSE(c.f.fn().weichensteuerung.WasserweicheTimer.enabled());
}

// Under the German locale, a dot is not the decimal sign, so "2.5" is refused. "2,0" is not an
// integer, and 5 and 0 lie outside the positions 1 to 4.
INSTANTIATE_TEST_SUITE_P(
    Table, ManualBadInput,
    ::testing::Values(
        BadInputCase{"Edit_FuellenSollwert", "2.5", "BTN_Man_FuellenBis",
                     "'2.5' is not a valid floating point value"},
        BadInputCase{"Edit_FuellenSollwert", "nan", "BTN_Man_FuellenBis",
                     "'nan' is not a valid floating point value"},
        BadInputCase{"Edit_HeizenSollwert", "inf", "BTN_Man_HeizenBis",
                     "'inf' is not a valid floating point value"},
        BadInputCase{"Edit_HeizenSollwert", "vierzig", "BTN_Man_HeizenBis",
                     "'vierzig' is not a valid floating point value"},
        BadInputCase{"Edit_Korb", "2,0", "BTN_Man_Korbwahl", "'2,0' is not a valid integer value"},
        BadInputCase{"Edit_Korb", "5", "BTN_Man_Korbwahl", "'5' ist keine Korbposition (1 bis 4)"},
        BadInputCase{"Edit_Korb", "0", "BTN_Man_Korbwahl",
                     "'0' ist keine Korbposition (1 bis 4)"}));

TEST(ManualPanel, SperrenDisablesThePanelAgain) {
    ManualFixture c;
    // The same button toggles the panel. Its caption names the next action.
    EXPECT_EQ(c.window.findChild<QPushButton*>("BTN_Man_Freigabe")->text(), "Sperren");
    for (const QString& name : MainWindow::ManualControlNames()) {
        EXPECT_TRUE(c.window.findChild<QWidget*>(name)->isEnabled()) << name.toStdString();
    }
    c.click("BTN_Man_Freigabe");
    EXPECT_EQ(c.window.findChild<QPushButton*>("BTN_Man_Freigabe")->text(), "Freigabe");
    for (const QString& name : MainWindow::ManualControlNames()) {
        EXPECT_FALSE(c.window.findChild<QWidget*>(name)->isEnabled()) << name.toStdString();
    }
    // A disabled button does nothing when clicked.
    c.f.takeMessages();
    // QTest's click on a disabled button delivers nothing, so no message may follow.
    c.click("BTN_Man2_Heizung");
    EXPECT_TRUE(c.f.takeMessages().isEmpty());
}

} // namespace
