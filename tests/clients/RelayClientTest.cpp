// The relay client: command table, simulated board driver, relay panels.

#include "tests/clients/ClientTestSupport.h"

#include "relay_client/core/RS232_Relaisboard.h"
#include "relay_client/core/RelayClient.h"
#include "relay_client/ui/RelayWindow.h"

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <gtest/gtest.h>

using namespace brovik;
using namespace brovik::client;
using namespace brovik::client::relay;
using namespace brovik::client::test;

namespace {

class Relay : public ::testing::Test {
protected:
    // FormCreate and 3000 ms of virtual time carry the client through start-up. At that point
    // exactly WELCOME and READY must have been sent.
    void SetUp() override {
        frame.FormCreate();
        clock.advance(3000); // through the start-up
        ASSERT_EQ(server.received, (QStringList{"WELCOME", "READY"}));
        // Forget clears the start-up traffic so that each test compares only what its own messages
        // caused.
        Forget();
    }
    void Forget() {
        journal.clear();
        server.received.clear();
    }
    // Exchange sends one message, settles the clock and returns only the replies to that message.
    QStringList Exchange(const QString& message) { return server.exchange({message}); }

    VirtualClock clock;
    Journal journal;
    RelayRecorder view{journal};
    RecordingEnd end{journal};
    MemoryServer server{clock};
    MemoryClientPort memoryPort{clock, server.port};
    // The frame is given this wrapper rather than memoryPort, so every message the client sends is
    // journaled at the moment it leaves, interleaved with statuses and painting.
    JournalingPort port{memoryPort, journal};
    // The driver paints through view, so its panel updates land in the same journal as everything
    // else.
    RS232_Relaisboard driver{clock, view};
    RelayClient client{driver};
    // The frame is declared last because it uses the port, the view, the client and the end, all
    // of which must already exist.
    ClientFrame frame{clock, port, view, client, end, relay::RelayProfile()};
};

struct RelayCase {
    const char* name;
    QString message;
    QStringList journal; // what the command shows, paints and sends, in order
    quint8 board1;       // held bytes afterwards; before: board 1 0x80, board 2 0x10
    quint8 board2;
    // The virtual time the command spends blocked in pauses. Switching a real board costs 10 ms,
    // while staged changes and plain answers cost nothing.
    int pausedMs;
    friend void PrintTo(const RelayCase& c, std::ostream* os) { *os << c.name; }
};

class RelayCommands : public Relay, public ::testing::WithParamInterface<RelayCase> {};

TEST_P(RelayCommands, AnswerShowAndTouchOnlyWhatTheyName) {
    const RelayCase& c = GetParam();
    // Relay n maps to bit n−1 of its board's byte: relay 8 on board 1 gives 0x80, and staged relay
    // 5 on board 2 gives 0x10. A staged change also updates the held byte.
    Exchange("SET_RELAIS;1;8;1");
    Exchange("SET_RELAIS_DUMMY;2;5;1");
    ASSERT_EQ(driver.BoardState(1), 0x80);
    ASSERT_EQ(driver.BoardState(2), 0x10);
    Forget();
    const qint64 pausedBefore = clock.pausedTotal();

    Exchange(c.message);
    EXPECT_EQ(journal, c.journal);
    EXPECT_EQ(driver.BoardState(1), c.board1);
    EXPECT_EQ(driver.BoardState(2), c.board2);
    // Only the pause added by this command counts. The two setup commands' pauses are subtracted
    // out.
    EXPECT_EQ(clock.pausedTotal() - pausedBefore, c.pausedMs);
    EXPECT_EQ(end.calls, 0);
}

// Every command, whether accepted or not, ends with the client reporting "Bereit".
const QString Bereit = "status:Bereit";

// A rejected command sends only its ERROR reply and then "Bereit". Nothing is painted and no byte
// changes.
QStringList Rejected(const QString& reply) { return {"sent:" + reply, Bereit}; }

// Any nonzero state switches a relay on (2, -1, 2147483647), and extra trailing fields are
// ignored. A staged on is painted with code 3 and a staged off with code 2. RESUME_DUMMY;2
// repaints all eight relays from the held byte: 0x10 leaves only relay 5 on. ZEROBYTE clears only
// its own board's byte. Boards outside 1..2, relays outside 1..8, or missing fields give ERROR. A
// non-integer or out-of-range number produces only an error display, with no reply.
INSTANTIATE_TEST_SUITE_P(
    Table, RelayCommands,
    ::testing::Values(
        RelayCase{
            "set_on",
            "SET_RELAIS;1;3;1",
            {"status:Setze Relais 3 auf Board1: 1", "gui:1,3,1", "sent:SET_RELAIS;OK", Bereit},
            0x84,
            0x10,
            10},
        RelayCase{
            "set_off",
            "SET_RELAIS;1;8;0",
            {"status:Setze Relais 8 auf Board1: 0", "gui:1,8,0", "sent:SET_RELAIS;OK", Bereit},
            0x00,
            0x10,
            10},
        RelayCase{
            "off_when_off_keeps_byte",
            "SET_RELAIS;1;1;0",
            {"status:Setze Relais 1 auf Board1: 0", "gui:1,1,0", "sent:SET_RELAIS;OK", Bereit},
            0x80,
            0x10,
            10},
        RelayCase{
            "on_when_on_keeps_one_bit",
            "SET_RELAIS;1;8;1",
            {"status:Setze Relais 8 auf Board1: 1", "gui:1,8,1", "sent:SET_RELAIS;OK", Bereit},
            0x80,
            0x10,
            10},
        RelayCase{
            "state_two_is_on_shown_maroon",
            "SET_RELAIS;2;1;2",
            {"status:Setze Relais 1 auf Board2: 2", "gui:2,1,2", "sent:SET_RELAIS;OK", Bereit},
            0x80,
            0x11,
            10},
        RelayCase{
            "negative_state_is_on",
            "SET_RELAIS;2;2;-1",
            {"status:Setze Relais 2 auf Board2: -1", "gui:2,2,-1", "sent:SET_RELAIS;OK", Bereit},
            0x80,
            0x12,
            10},
        RelayCase{
            "extra_fields_ignored",
            "SET_RELAIS;1;1;1;9",
            {"status:Setze Relais 1 auf Board1: 1", "gui:1,1,1", "sent:SET_RELAIS;OK", Bereit},
            0x81,
            0x10,
            10},
        RelayCase{"staged_on_olive_no_pause",
                  "SET_RELAIS_DUMMY;2;1;1",
                  {"status:Setze Relais 1 auf Board2: 1 (Dummy)", "gui:2,1,3",
                   "sent:SET_RELAIS_DUMMY;OK", Bereit},
                  0x80,
                  0x11,
                  0},
        RelayCase{"staged_off_maroon_no_pause",
                  "SET_RELAIS_DUMMY;2;5;0",
                  {"status:Setze Relais 5 auf Board2: 0 (Dummy)", "gui:2,5,2",
                   "sent:SET_RELAIS_DUMMY;OK", Bereit},
                  0x80,
                  0x00,
                  0},
        RelayCase{"staged_largest_state_defined",
                  "SET_RELAIS_DUMMY;1;2;2147483647",
                  {"status:Setze Relais 2 auf Board1: 2147483647 (Dummy)", "gui:1,2,-2147483647",
                   "sent:SET_RELAIS_DUMMY;OK", Bereit},
                  0x82,
                  0x10,
                  0},
        RelayCase{"resume_paints_board_from_held_byte",
                  "RESUME_DUMMY;2",
                  {"status:Übernehme Dummy-Status auf Board 2", "gui:2,1,0", "gui:2,2,0",
                   "gui:2,3,0", "gui:2,4,0", "gui:2,5,1", "gui:2,6,0", "gui:2,7,0", "gui:2,8,0",
                   "sent:RESUME_DUMMY;OK", Bereit},
                  0x80,
                  0x10,
                  10},
        RelayCase{"zerobyte_clears_only_its_board",
                  "ZEROBYTE;1",
                  {"status:Alle Relais aus", "gui:zerobyte", "sent:ZEROBYTE;OK", Bereit},
                  0x00,
                  0x10,
                  10},
        RelayCase{"zerobyte_board_two",
                  "ZEROBYTE;2",
                  {"status:Alle Relais aus", "gui:zerobyte", "sent:ZEROBYTE;OK", Bereit},
                  0x80,
                  0x00,
                  10},
        RelayCase{
            "check_nop_test", "CHECK", {"status:NOP-Test", "sent:CHECK;OK", Bereit}, 0x80, 0x10, 0},
        RelayCase{"lock", "LOCK;1", {"sent:LOCK;OK", Bereit}, 0x80, 0x10, 0},
        RelayCase{"unknown_word_lower_case", "set_relais;1;1;1", {Bereit}, 0x80, 0x10, 0},
        RelayCase{"board_three", "SET_RELAIS;3;1;1", Rejected("SET_RELAIS;ERROR"), 0x80, 0x10, 0},
        RelayCase{"board_zero", "SET_RELAIS;0;8;0", Rejected("SET_RELAIS;ERROR"), 0x80, 0x10, 0},
        RelayCase{"board_negative", "SET_RELAIS;-1;8;0", Rejected("SET_RELAIS;ERROR"), 0x80, 0x10,
                  0},
        RelayCase{"board_largest", "SET_RELAIS;2147483647;8;0", Rejected("SET_RELAIS;ERROR"), 0x80,
                  0x10, 0},
        RelayCase{"relay_zero", "SET_RELAIS;1;0;1", Rejected("SET_RELAIS;ERROR"), 0x80, 0x10, 0},
        RelayCase{"relay_nine", "SET_RELAIS;1;9;1", Rejected("SET_RELAIS;ERROR"), 0x80, 0x10, 0},
        RelayCase{"missing_state", "SET_RELAIS;1;8", Rejected("SET_RELAIS;ERROR"), 0x80, 0x10, 0},
        RelayCase{"missing_all", "SET_RELAIS", Rejected("SET_RELAIS;ERROR"), 0x80, 0x10, 0},
        RelayCase{"staged_relay_nine", "SET_RELAIS_DUMMY;2;9;0", Rejected("SET_RELAIS_DUMMY;ERROR"),
                  0x80, 0x10, 0},
        RelayCase{"staged_missing", "SET_RELAIS_DUMMY;2;5", Rejected("SET_RELAIS_DUMMY;ERROR"),
                  0x80, 0x10, 0},
        RelayCase{"resume_board_three", "RESUME_DUMMY;3", Rejected("RESUME_DUMMY;ERROR"), 0x80,
                  0x10, 0},
        RelayCase{"resume_missing", "RESUME_DUMMY", Rejected("RESUME_DUMMY;ERROR"), 0x80, 0x10, 0},
        RelayCase{"zerobyte_board_zero", "ZEROBYTE;0", Rejected("ZEROBYTE;ERROR"), 0x80, 0x10, 0},
        RelayCase{"zerobyte_missing", "ZEROBYTE", Rejected("ZEROBYTE;ERROR"), 0x80, 0x10, 0},
        RelayCase{"relay_not_a_number",
                  "SET_RELAIS;1;x;0",
                  {"error:'x' is not a valid integer value"},
                  0x80,
                  0x10,
                  0},
        RelayCase{"state_beyond_32_bits",
                  "SET_RELAIS;1;8;2147483648",
                  {"error:'2147483648' is not a valid integer value"},
                  0x80,
                  0x10,
                  0},
        RelayCase{"board_with_blank",
                  "ZEROBYTE; 1",
                  {"error:' 1' is not a valid integer value"},
                  0x80,
                  0x10,
                  0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Relay, SwitchesReachTheBoardAtLeastRelaisDelayApartStagedChangesCostNothing) {
    // States cycle through 0, 1, 2 and boards alternate. For example, i = 9 sends board 2, relay
    // 2, state 0.
    for (int i = 0; i < 30; ++i) {
        server.send(QStringLiteral("SET_RELAIS;%1;%2;%3").arg(1 + i % 2).arg(1 + i % 8).arg(i % 3));
    }
    // Settle runs several rounds because each reply is posted during a pause and only falls due in
    // a later round.
    Settle(clock);
    EXPECT_EQ(server.received.count("SET_RELAIS;OK"), 30);
    // Each of the 30 real switches pauses at least 10 ms, which gives at least 300 ms. The check
    // is a lower bound because the spacing is a minimum, not an exact value.
    EXPECT_GE(clock.pausedTotal(), 300);

    const qint64 before = clock.pausedTotal();
    for (int i = 0; i < 30; ++i) {
        server.send(QStringLiteral("SET_RELAIS_DUMMY;2;%1;%2").arg(1 + i % 8).arg(i % 2));
    }
    Settle(clock);
    EXPECT_EQ(server.received.count("SET_RELAIS_DUMMY;OK"), 30);
    // Thirty staged changes must not add a single millisecond of pause.
    EXPECT_EQ(clock.pausedTotal(), before);
}

TEST_F(Relay, ExitIsAcknowledgedBeforeEveryRelayGoesOff) {
    Exchange("SET_RELAIS;1;1;1");
    Exchange("SET_RELAIS;2;8;1");
    Forget();
    const qint64 before = clock.pausedTotal();
    // After the acknowledgement, each board gets its own off status and panel reset. Only then
    // does the client send its EXIT and end the process.
    server.send("EXIT");
    Settle(clock);
    EXPECT_EQ(server.received, (QStringList{"EXIT;OK", "EXIT"}));
    EXPECT_EQ(journal, (QStringList{"sent:EXIT;OK", "status:Beende Programm",
                                    "status:Alle Relais aus", "gui:zerobyte",
                                    "status:Alle Relais aus", "gui:zerobyte", "sent:EXIT", "end"}));
    EXPECT_EQ(driver.BoardState(1), 0);
    EXPECT_EQ(driver.BoardState(2), 0);
    // Two 10 ms board writes plus one 1000 ms pause make up all the blocking time of the orderly
    // end.
    EXPECT_EQ(clock.pausedTotal() - before, 10 + 10 + 1000);
}

// The real window, driven over the link.
class RelayPanels : public ::testing::Test {
protected:
    void SetUp() override {
        // The frame is attached before FormCreate, so the real window receives the start-up
        // statuses.
        window.setFrame(&frame);
        frame.FormCreate();
        window.show();
        clock.runDue();
    }
    void Send(const QString& message) {
        server.send(message);
        Settle(clock);
    }
    // Reads a relay panel's background. A panel that cannot be found gives an invalid QColor,
    // which matches none of the expected colours.
    QColor Colour(int board, int relay) const {
        const auto* panel =
            window.findChild<QLabel*>(QStringLiteral("Board%1_Rel%2").arg(board).arg(relay));
        return panel ? panel->palette().color(QPalette::Window) : QColor();
    }
    // The colours of one board, relay 1 first.
    std::vector<QColor> Board(int board) const {
        std::vector<QColor> colours;
        for (int relay = 1; relay <= 8; ++relay) {
            colours.push_back(Colour(board, relay));
        }
        return colours;
    }

    // Red is off, lime is on, maroon is state code 2 and olive is code 3.
    const QColor red{255, 0, 0}, lime{0, 255, 0}, maroon{128, 0, 0}, olive{128, 128, 0};
    VirtualClock clock;
    Journal journal;
    RecordingEnd end{journal};
    MemoryServer server{clock};
    MemoryClientPort port{clock, server.port};
    RelayWindow window{false};
    // Here the driver paints the real window's panels instead of a recorder.
    RS232_Relaisboard driver{clock, window};
    RelayClient client{driver};
    ClientFrame frame{clock, port, window, client, end, relay::RelayProfile()};
};

TEST_F(RelayPanels, LaidOutInTwoCardsAllRedAtStart) {
    EXPECT_EQ(window.windowTitle(), "Quint v2");
    EXPECT_EQ(window.size(), QSize(333, 159));
    for (int board = 1; board <= 2; ++board) {
        const auto* box = window.findChild<QGroupBox*>(QStringLiteral("Board%1").arg(board));
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->title(), QStringLiteral(" Karte %1 ").arg(board));
        // Both cards are 317 × 57 at x = 8. Card 2 starts 63 px lower, at y = 71.
        EXPECT_EQ(box->geometry(), QRect(8, board == 1 ? 8 : 71, 317, 57));
        for (int relay = 1; relay <= 8; ++relay) {
            const auto* panel =
                box->findChild<QLabel*>(QStringLiteral("Board%1_Rel%2").arg(board).arg(relay));
            ASSERT_NE(panel, nullptr);
            EXPECT_EQ(panel->text(), QString::number(relay));
            // Panels are 39 px apart, so relay 1 sits at x = 5 and relay 8 at x = 278.
            EXPECT_EQ(panel->geometry(), QRect(5 + 39 * (relay - 1), 16, 33, 33));
        }
        EXPECT_EQ(Board(board), std::vector<QColor>(8, red));
    }
}

TEST_F(RelayPanels, StagedPairOliveThenLimeTogether) {
    Send("SET_RELAIS_DUMMY;2;1;1");
    EXPECT_EQ(Colour(2, 1), olive);
    EXPECT_EQ(Colour(2, 2), red);
    Send("SET_RELAIS_DUMMY;2;2;1");
    EXPECT_EQ(Colour(2, 2), olive);
    Send("RESUME_DUMMY;2");
    // After the resume, both staged relays turn lime together, because the whole board is
    // repainted from its byte, now 0x03.
    EXPECT_EQ(Board(2), (std::vector<QColor>{lime, lime, red, red, red, red, red, red}));

    Send("SET_RELAIS_DUMMY;2;1;0");
    EXPECT_EQ(Colour(2, 1), maroon);
    Send("RESUME_DUMMY;2");
    // Staging relay 1 off and resuming leaves only relay 2 on, painted from the byte 0x02.
    EXPECT_EQ(Board(2), (std::vector<QColor>{red, lime, red, red, red, red, red, red}));
    EXPECT_EQ(Board(1), std::vector<QColor>(8, red));
}

TEST_F(RelayPanels, StateCodesGiveTheirColours) {
    Send("SET_RELAIS;1;4;2");
    EXPECT_EQ(Colour(1, 4), maroon);
    Send("SET_RELAIS;1;5;3");
    EXPECT_EQ(Colour(1, 5), olive);
    Send("SET_RELAIS;1;6;7");
    // A code without a colour of its own falls back to the application palette's button colour.
    EXPECT_EQ(Colour(1, 6), QApplication::palette().color(QPalette::Button));
    Send("SET_RELAIS;1;4;1");
    EXPECT_EQ(Colour(1, 4), lime);
}

TEST_F(RelayPanels, ZerobyteForBoardOneTurnsAllSixteenRedUntilBoardTwoIsRepainted) {
    Send("SET_RELAIS;1;1;1");
    Send("SET_RELAIS_DUMMY;2;1;1");
    Send("SET_RELAIS_DUMMY;2;2;1");
    Send("RESUME_DUMMY;2");
    Send("ZEROBYTE;1");
    EXPECT_EQ(Board(1), std::vector<QColor>(8, red));
    EXPECT_EQ(Board(2), std::vector<QColor>(8, red));
    EXPECT_EQ(driver.BoardState(1), 0);
    // The panel reset paints all sixteen red, but ZEROBYTE;1 cleared only board 1's byte. Board 2
    // still holds relays 1 and 2 (bits 0 and 1).
    EXPECT_EQ(driver.BoardState(2), 0x03); // board 2 still holds its relays

    Send("RESUME_DUMMY;2");
    // Resuming board 2 repaints it from the untouched byte, so relays 1 and 2 show lime again.
    EXPECT_EQ(Board(2), (std::vector<QColor>{lime, lime, red, red, red, red, red, red}));
}

} // namespace
