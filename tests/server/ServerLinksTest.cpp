// The server's end of the control links: flag transitions, tips, log lines,
// value replies, bad input and polling.

#include "tests/server/ServerFixture.h"

#include <QtMath>
#include <gtest/gtest.h>

using namespace brovik;
using namespace brovik::server;
using namespace brovik::server::test;

namespace {

// A server whose ports are open and whose start-up has not begun to act.
class LinkFixture : public ServerFixture {
public:
    // Runs the server's start-up, then drops the log and status lines it wrote, so that every test
    // compares only what its own steps add to the view.
    LinkFixture() {
        server.FormCreate();
        view.log.clear();
        view.status.clear();
    }
    // The server's link handling, where the tests send polls and checks and read each link's flags
    // and session.
    ServerLinks& links() { return server.links(); }
};

// Which of the two links a table row is tried on; each row runs once on MCU and once on REL.
enum class LinkId { MCU, REL };

// The four flags of one link as one value; the defaulted == compares all four, so a single
// EXPECT_EQ checks a whole link.
struct Flags {
    bool ready, error, checkOK, checkPending;
    bool operator==(const Flags&) const = default;
};

// Found by gtest through argument-dependent lookup, so a failed Flags comparison prints the four
// flags by name.
void PrintTo(const Flags& f, std::ostream* os) {
    *os << "{ready " << f.ready << ", error " << f.error << ", checkOK " << f.checkOK
        << ", checkPending " << f.checkPending << "}";
}

// MCU and REL have parallel accessors; reading them through one function lets the table tests stay
// the same for both links.
Flags Read(ServerLinks& l, LinkId id) {
    return id == LinkId::MCU
               ? Flags{l.MCUReady(), l.MCUError(), l.MCUCheckOK(), l.MCUCheckPending()}
               : Flags{l.RELReady(), l.RELError(), l.RELCheckOK(), l.RELCheckPending()};
}

// A state of one link, reached as the link handling reaches it: messages
// from its client (which greeted first) and ticks of the check cycle
// (Tick). Between them the three cover both values of every flag.
constexpr const char* Tick = nullptr;

// steps are replayed in order, a null entry (Tick) standing for one CheckLinks call; flags is what
// the replay must reach, and name goes into the generated test name.
struct StartState {
    const char* name;
    std::vector<const char*> steps;
    Flags flags;
};

// CheckAnswered: READY sets ready and checkOK, the tick sends a CHECK and sets checkPending, and
// CHECK;OK keeps ready and checkOK while leaving checkPending set. CheckUnanswered: three ticks
// without an answer leave the link in error with checkOK cleared.
const StartState StartStates[] = {
    {"Greeted", {"WELCOME"}, {false, false, false, false}},
    {"CheckAnswered", {"WELCOME", "READY", Tick, "CHECK;OK"}, {true, false, true, true}},
    {"CheckUnanswered", {"WELCOME", "READY", Tick, Tick, Tick}, {true, true, false, true}},
};

// One row of the link's transition table. -1: unchanged, else the new value.
enum Tip { LinkError, LinkEnded, CheckError };

// ready, error, checkOK and checkPending hold -1 to keep the start value, 0 or 1 for the new
// value; tips lists the tip texts expected, in the order shown.
struct Transition {
    const char* name;
    const char* message;
    int ready, error, checkOK, checkPending;
    std::vector<Tip> tips;
};

// The texts are spelled out per link because they differ in more than the link's name.
QString TipText(LinkId id, Tip tip) {
    const bool mcu = id == LinkId::MCU;
    switch (tip) {
    case LinkError:
        return mcu ? "MCU Fehler" : "REL Fehler";
    case LinkEnded:
        return mcu ? "MCU beendet" : "REL Beendet";
    case CheckError:
        return mcu ? "MCU Check-Fehler" : "REL Check-Fehler";
    }
    // Reached only for a value outside the enum; it gives the function a return on every path.
    return {};
}

// Each row is applied from every start state. The last five rows (an acknowledgement, an unknown
// word, CHECK with no or another answer, a lowercase ready) change no flag and give no tip, yet
// are still logged.
const Transition Transitions[] = {
    {"Welcome", "WELCOME", 0, 0, -1, -1, {}},
    {"Ready", "READY", 1, 0, 1, 0, {}},
    {"Error", "ERROR", 0, 1, -1, -1, {LinkError}},
    {"Exit", "EXIT", 0, 0, -1, -1, {LinkEnded}},
    {"ExitOk", "EXIT;OK", 0, 0, -1, -1, {LinkEnded}},
    {"CheckOk", "CHECK;OK", 1, 0, 1, -1, {}},
    {"CheckError", "CHECK;ERROR", 0, 1, 0, -1, {LinkError, CheckError}},
    {"ReplyWithError", "SET_RELAIS;ERROR", 0, 1, -1, -1, {LinkError}},
    {"ValueReplyWithError", "GET_TEMP;ERROR", 0, 1, -1, -1, {LinkError}},
    {"Acknowledgement", "LOCK;OK", -1, -1, -1, -1, {}},
    {"UnknownWord", "HELLO;1;2", -1, -1, -1, -1, {}},
    {"CheckWithoutAnswer", "CHECK", -1, -1, -1, -1, {}},
    {"CheckWithOtherAnswer", "CHECK;MAYBE", -1, -1, -1, -1, {}},
    {"CommandWordIsCaseSensitive", "ready", -1, -1, -1, -1, {}},
};

// The parameter is every transition, on each link, from every start state, so flags unchanged by a
// row are checked both at true and at false.
class LinkTransitions
    : public ::testing::TestWithParam<std::tuple<Transition, LinkId, StartState>> {};

TEST_P(LinkTransitions, FlagsTipsAndLogLineFollowTheTable) {
    const auto& [t, id, state] = GetParam();
    LinkFixture f;
    // Only the chosen link gets a client; the other link's flags are taken as well, to show that a
    // message on one link never touches the other.
    auto client = f.connectClient(id == LinkId::MCU ? f.mcuPort : f.relPort);
    for (const char* step : state.steps) {
        if (step == Tick) {
            f.links().CheckLinks();
        } else {
            f.deliver(*client, step);
        }
    }
    // The expected flags are computed from this start, so the test stops here if the replay did
    // not reach it.
    const Flags start = Read(f.links(), id);
    ASSERT_EQ(start, state.flags);
    const LinkId other = id == LinkId::MCU ? LinkId::REL : LinkId::MCU;
    const Flags otherStart = Read(f.links(), other);
    // Cleared so that only the output of the transition's own message is compared below.
    f.view.tips.clear();
    f.view.log.clear();

    f.deliver(*client, t.message);

    // Example: the Ready row {1, 0, 1, 0} from CheckUnanswered {true, true, false, true} gives
    // {true, false, true, false}; a -1 would keep the start value.
    const auto pick = [](int v, bool old) { return v < 0 ? old : v == 1; };
    const Flags expected{pick(t.ready, start.ready), pick(t.error, start.error),
                         pick(t.checkOK, start.checkOK), pick(t.checkPending, start.checkPending)};
    EXPECT_EQ(Read(f.links(), id), expected);
    EXPECT_EQ(Read(f.links(), other), otherStart);

    QStringList tips;
    for (Tip tip : t.tips) {
        tips.append(TipText(id, tip));
    }
    EXPECT_EQ(f.view.tips, tips);
    const QString prefix = id == LinkId::MCU ? "MCU->: " : "REL->: ";
    // Every message gives exactly one log line, the link's prefix and the text as received,
    // whether or not it changes anything.
    EXPECT_EQ(f.view.log, QStringList({prefix + t.message}));
    EXPECT_TRUE(f.view.errors.isEmpty());
}

// Builds names such as CheckError_REL_Greeted; gtest accepts only letters, digits and underscores,
// which the table names keep to.
INSTANTIATE_TEST_SUITE_P(Table, LinkTransitions,
                         ::testing::Combine(::testing::ValuesIn(Transitions),
                                            ::testing::Values(LinkId::MCU, LinkId::REL),
                                            ::testing::ValuesIn(StartStates)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == LinkId::MCU ? "_MCU_" : "_REL_") +
                                    std::get<2>(info.param).name;
                         });

// Several frames in one block are split and handled in the order they came.
TEST(Links, AReadyAndTheAnswersToAPollInOneBlockAreHandledInOrder) {
    LinkFixture f;
    auto tarvo = f.connectClient(f.mcuPort);
    f.deliver(*tarvo, "WELCOME");
    f.deliver(*tarvo, "READY");
    // The poll makes the server owe a GET_TEMP answer; without it the value below would not be
    // taken as a reading.
    f.links().MCUUpdate();
    f.view.log.clear();
    // Two colon-led frames with no trailing delimiter arrive as a single block.
    tarvo->sendRaw(":CHECK;OK:GET_TEMP;561");
    f.clock.runDue();
    EXPECT_TRUE(f.links().MCUReady());
    // The test pins the converted temperature to within 5e-5 together with the raw value it comes
    // from.
    EXPECT_NEAR(f.server.machine().GetTemperatur(), 57.4420, 5e-5);
    EXPECT_EQ(f.server.machine().GetTempRaw(), 561);
    EXPECT_EQ(f.view.log, QStringList({"MCU->: CHECK;OK", "MCU->: GET_TEMP;561"}));
}

// A value is a reading only as the client's answer to a query the server
// sent it in its generation, and a count only for a query sent after the
// last RESET_IN. Each connection answers in order, so a reply answers the
// oldest query of its word that its connection still owes.
struct Answer {
    // before runs after the client greeted and said READY, and before the block of answers; taken
    // says whether those answers must show up as readings.
    const char* name;
    std::function<void(LinkFixture&, ScriptedMemoryClient& client)> before;
    bool taken;
};

class ValueReplies : public ::testing::TestWithParam<Answer> {};

// Each case sets up, in its own way, whether the server is owed the five answers that one block
// then delivers.
TEST_P(ValueReplies, CountOnlyAsTheClientsAnswerToAQueryOfItsGeneration) {
    const Answer& c = GetParam();
    LinkFixture f;
    auto tarvo = f.connectClient(f.mcuPort);
    f.deliver(*tarvo, "WELCOME");
    f.deliver(*tarvo, "READY");
    c.before(f, *tarvo);
    // One block with an answer to every query of a poll; GET_IN is sent but not checked here.
    tarvo->sendRaw(":GET_TEMP;600:GET_IN;274:GET_IN_SUM;1367:GET_WW_TIME;69:GET_WW_STATE;1");
    f.clock.runDue();
    const Machine& m = f.server.machine();
    // Every value is either all taken or none, 0 being the machine's value before any reading.
    EXPECT_EQ(m.GetTempRaw(), c.taken ? 600 : 0);
    EXPECT_EQ(m.GetInSumRaw(), c.taken ? 1367 : 0);
    // The reply 69 is expected back as 690, ten times the reply.
    EXPECT_EQ(m.GetWWTime(), c.taken ? 690 : 0);
    EXPECT_EQ(m.GetWWState(), c.taken);
    EXPECT_TRUE(f.view.errors.isEmpty());
}

// Each case names the situation the answers arrive in.
INSTANTIATE_TEST_SUITE_P(
    Links, ValueReplies,
    ::testing::Values(
        Answer{"AnswerToAPoll", [](LinkFixture& f, ScriptedMemoryClient&) { f.links().MCUUpdate(); },
               true},
        Answer{"Unasked", [](LinkFixture&, ScriptedMemoryClient&) {}, false},
        Answer{"WhileNotReadyNothingIsAsked",
               [](LinkFixture& f, ScriptedMemoryClient& c) {
                   // A second WELCOME after READY clears ready (the Welcome row), so the poll
                   // sends no query and the answers are owed to nobody.
                   f.deliver(c, "WELCOME");
                   f.links().MCUUpdate();
               },
               false},
        Answer{"AskedBeforeItGreetedAgain",
               [](LinkFixture& f, ScriptedMemoryClient& c) {
                   // The queries go out in the old generation; the WELCOME that follows starts a
                   // new one, and the answers count for neither.
                   f.links().MCUUpdate();
                   f.deliver(c, "WELCOME");
                   f.deliver(c, "READY");
               },
               false},
        Answer{"AskedAfterItGreetedAgain",
               [](LinkFixture& f, ScriptedMemoryClient& c) {
                   // Here the poll goes out after the new greeting, so its answers belong to the
                   // current generation.
                   f.deliver(c, "WELCOME");
                   f.deliver(c, "READY");
                   f.links().MCUUpdate();
               },
               true},
        Answer{"AskedTheOneBefore",
               [](LinkFixture& f, ScriptedMemoryClient&) {
                   // A client started again took over and is gone again;
                   // the connection that answers is no client.
                   f.links().Launched(false);
                   // A second connection greets after the launch and takes over, is polled and
                   // then closes, so the original connection that answers below is no longer the
                   // client.
                   auto gone = f.connectClient(f.mcuPort);
                   f.deliver(*gone, "WELCOME");
                   f.deliver(*gone, "READY");
                   f.links().MCUUpdate();
                   gone->port.close();
                   f.clock.runDue();
               },
               false}),
    [](const auto& info) { return std::string(info.param.name); });

// Two connections on one port: only the client's answers become readings.
TEST(Links, AnotherConnectionsAnswersAreNoReadings) {
    LinkFixture f;
    auto tarvo = f.connectClient(f.mcuPort);
    auto other = f.connectClient(f.mcuPort);
    f.deliver(*tarvo, "WELCOME");
    f.deliver(*tarvo, "READY");
    f.links().MCUUpdate();
    // The other connection answers first; its value is logged but not taken, and the query stays
    // owed.
    f.deliver(*other, "GET_TEMP;600");
    EXPECT_EQ(f.server.machine().GetTempRaw(), 0);
    // The client's answer still finds its owed query.
    f.deliver(*tarvo, "GET_TEMP;561");
    EXPECT_EQ(f.server.machine().GetTempRaw(), 561);
    // Both answers were logged, whoever sent them.
    EXPECT_EQ(f.view.log.filter("->: GET_TEMP").size(), 2);
}

// A count asked for before a RESET_IN belongs to the fill before it, also
// when its answer comes late, after more polls went out; a lost answer
// shifts nothing for good.
TEST(Links, ACountAskedBeforeAResetIsNotTakenAfterIt) {
    // Two polls before the reset, one after: the client owes three GET_IN answers, the first two
    // for the fill before the RESET_IN.
    LinkFixture f;
    auto tarvo = f.connectClient(f.mcuPort);
    f.deliver(*tarvo, "WELCOME");
    f.deliver(*tarvo, "READY");
    f.links().MCUUpdate();
    f.links().MCUUpdate();
    f.links().MCUServerSocketWrite("RESET_IN");
    f.links().MCUUpdate();
    // A slow client answers the two polls before the reset only now.
    f.deliver(*tarvo, "GET_IN;274");
    f.deliver(*tarvo, "GET_IN;275");
    EXPECT_EQ(f.server.machine().GetInRaw(), 0);
    // The acknowledgement changes nothing of what is owed; the next GET_IN answers the query sent
    // after the reset and is taken.
    f.deliver(*tarvo, "RESET_IN;OK");
    f.deliver(*tarvo, "GET_IN;3");
    EXPECT_EQ(f.server.machine().GetInRaw(), 3);
    // Nothing more is owed: an answer more is nobody's.
    f.deliver(*tarvo, "GET_IN;9");
    EXPECT_EQ(f.server.machine().GetInRaw(), 3);
    // An answer lost on the way: the next poll's counts.
    f.links().MCUUpdate();
    f.links().MCUUpdate();
    f.deliver(*tarvo, "GET_TEMP;561");
    f.deliver(*tarvo, "GET_TEMP;561");
    f.deliver(*tarvo, "GET_IN;5");
    EXPECT_EQ(f.server.machine().GetInRaw(), 5);
}

// The relay link takes no readings: GET_ replies are only logged, and even a value that is no
// number raises no error.
TEST(Links, TheRelayLinkHasNoValueReplies) {
    LinkFixture f;
    auto quint = f.connectClient(f.relPort);
    f.deliver(*quint, "GET_TEMP;561");
    f.deliver(*quint, "GET_IN;x");
    EXPECT_EQ(f.server.machine().GetTempRaw(), 0);
    EXPECT_TRUE(f.view.errors.isEmpty());
    EXPECT_EQ(f.view.log, QStringList({"REL->: GET_TEMP;561", "REL->: GET_IN;x"}));
}

TEST(Links, AValueThatDoesNotConvertDropsTheRestOfItsBlock) {
    LinkFixture f;
    auto tarvo = f.connectClient(f.mcuPort);
    // WELCOME is handled, GET_IN;12x fails to convert, and READY and GET_TEMP after it in the same
    // block are neither handled nor logged.
    tarvo->sendRaw(":WELCOME:GET_IN;12x:READY:GET_TEMP;561");
    f.clock.runDue();
    // The conversion error goes to the view's error lines, quoting the text it could not convert.
    EXPECT_EQ(f.view.errors, QStringList({"'12x' is not a valid integer value"}));
    EXPECT_EQ(f.view.log, QStringList({"MCU->: WELCOME"}));
    EXPECT_FALSE(f.links().MCUReady());
    EXPECT_EQ(f.server.machine().GetTempRaw(), 0);
    EXPECT_EQ(f.server.machine().GetInRaw(), 0);

    // The link goes on: the next block is handled as usual, and timers run.
    f.deliver(*tarvo, "READY");
    EXPECT_TRUE(f.links().MCUReady());
    // Runs every virtual-clock timer due up to 5000; the last status shown must be "Bereit".
    f.clock.advanceTo(5000);
    ASSERT_FALSE(f.view.status.isEmpty());
    EXPECT_EQ(f.view.status.last(), "Bereit");
}

TEST(Links, ValuesBeyondThirtyTwoBitsAreConversionErrors) {
    LinkFixture f;
    auto tarvo = f.connectClient(f.mcuPort);
    f.deliver(*tarvo, "READY");
    // Two polls, so both replies below have a query to answer.
    f.links().MCUUpdate();
    f.links().MCUUpdate();
    // 2147483648 does not fit in 32 bits and is an error; -2147483648 fits and is taken.
    f.deliver(*tarvo, "GET_TEMP;2147483648");
    f.deliver(*tarvo, "GET_TEMP;-2147483648");
    EXPECT_EQ(f.view.errors, QStringList({"'2147483648' is not a valid integer value"}));
    // Written as -2147483647 - 1 because the literal 2147483648 does not fit an int, so its
    // negation would not be an int either.
    EXPECT_EQ(f.server.machine().GetTempRaw(), -2147483647 - 1);
}

TEST(Links, AValueReplyWithoutItsValueIsIgnored) {
    LinkFixture f;
    auto tarvo = f.connectClient(f.mcuPort);
    f.deliver(*tarvo, "READY");
    f.links().MCUUpdate();
    f.links().MCUUpdate();
    f.view.log.clear();
    // This one reply has its value and is taken; the bare words in the next block have none.
    f.deliver(*tarvo, "GET_IN;137");
    // Bare value words without a value give no error and leave the 137 as it is; the READY at the
    // end of the block is still handled.
    tarvo->sendRaw(":GET_TEMP:GET_IN:GET_WW_STATE:GET_IN_SUM:GET_WW_TIME:READY");
    f.clock.runDue();
    EXPECT_TRUE(f.view.errors.isEmpty());
    EXPECT_EQ(f.server.machine().GetInRaw(), 137);
    EXPECT_TRUE(f.links().MCUReady());
    // Seven lines: the GET_IN;137 and the six frames of the second block, each logged.
    EXPECT_EQ(f.view.log.size(), 7);
}

TEST(Links, EmptyPiecesAndOddFramesAreHarmless) {
    LinkFixture f;
    auto tarvo = f.connectClient(f.mcuPort);
    // The text before the first colon still counts as a message; empty pieces are not logged; ";"
    // and ";;" are logged without effect; "READY;" with its trailing semicolon still sets ready.
    tarvo->sendRaw("junk:::;:;;:READY;");
    f.clock.runDue();
    EXPECT_TRUE(f.view.errors.isEmpty());
    EXPECT_TRUE(f.links().MCUReady());
    EXPECT_EQ(f.view.log, QStringList({"MCU->: junk", "MCU->: ;", "MCU->: ;;", "MCU->: READY;"}));
}

TEST(Links, TwoConnectionsOnOnePortBothReceiveButOnlyTheClientIsHeard) {
    LinkFixture f;
    auto first = f.connectClient(f.relPort);
    auto second = f.connectClient(f.relPort);
    // Both connections are accepted; the port does not limit how many there are.
    EXPECT_EQ(f.relPort.connectionCount(), 2);

    // A write goes to every connection, framed as ':' + message + ';'.
    f.links().RELServerSocketWrite("ZEROBYTE;1");
    f.clock.runDue();
    EXPECT_EQ(first->received, QStringList({":ZEROBYTE;1;"}));
    EXPECT_EQ(second->received, QStringList({":ZEROBYTE;1;"}));

    // The first connection becomes the client through READY without any greeting; the second's
    // EXIT and ERROR then change no flag.
    f.deliver(*first, "READY");
    f.deliver(*second, "EXIT");
    f.deliver(*second, "ERROR");
    EXPECT_TRUE(f.links().RELReady());
    EXPECT_FALSE(f.links().RELError());
    // Told once, with the connection's name; every message is logged.
    EXPECT_EQ(f.view.tips,
              QStringList({"REL: Meldungen von Verbindung 2 zählen nicht, sie ist nicht der Client"}));
    // Outgoing lines carry "<-", incoming "->"; messages from a connection that is not the client
    // are logged too.
    EXPECT_EQ(f.view.log, QStringList({"REL<-: ZEROBYTE;1", "REL->: READY", "REL->: EXIT",
                                       "REL->: ERROR"}));
}

// Whatever another connection says, in whatever state the client's link
// is: no flag changes, no reading is taken, and the operator is told once
// per connection.
class NotTheClient : public ::testing::TestWithParam<std::tuple<Transition, StartState>> {};

TEST_P(NotTheClient, ChangesNoFlagAndIsToldOncePerConnection) {
    const auto& [t, state] = GetParam();
    LinkFixture f;
    auto tarvo = f.connectClient(f.mcuPort);
    for (const char* step : state.steps) {
        if (step == Tick) {
            f.links().CheckLinks();
        } else {
            f.deliver(*tarvo, step);
        }
    }
    // The poll leaves queries owed, so the stray GET_TEMP;600 would have a query to answer if its
    // connection counted.
    f.links().MCUUpdate();
    const Flags start = Read(f.links(), LinkId::MCU);
    // Kept to show that the stray connection's greetings start no new generation.
    const quint64 generation = f.links().mcuSession().Generation();
    f.view.tips.clear();
    auto stray = f.connectClient(f.mcuPort);
    // The table message comes twice, then an answer, a check answer and READY; none of them
    // counts, and the operator gets a single tip.
    for (const char* message : {t.message, t.message, "GET_TEMP;600", "CHECK;OK", "READY"}) {
        f.deliver(*stray, message);
    }
    EXPECT_EQ(Read(f.links(), LinkId::MCU), start);
    EXPECT_EQ(f.links().mcuSession().Generation(), generation);
    // Connections are numbered in the order they connect, starting at 1, so the client stays the
    // first one.
    EXPECT_EQ(f.links().mcuSession().Client(), std::optional<ServerPort::ConnectionId>(1));
    EXPECT_EQ(f.server.machine().GetTempRaw(), 0);
    EXPECT_EQ(f.view.tips,
              QStringList({"MCU: Meldungen von Verbindung 2 zählen nicht, sie ist nicht der Client"}));
    EXPECT_TRUE(f.view.errors.isEmpty());
    // A second such connection is named too.
    auto another = f.connectClient(f.mcuPort);
    f.deliver(*another, "CHECK;OK");
    EXPECT_EQ(f.view.tips.size(), 2);
}

INSTANTIATE_TEST_SUITE_P(Table, NotTheClient,
                         ::testing::Combine(::testing::ValuesIn(Transitions),
                                            ::testing::ValuesIn(StartStates)),
                         [](const auto& info) {
                             // Names such as Ready_CheckAnswered, from the transition and the
                             // start state.
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).name;
                         });

// Who becomes the client: the first to greet after a launch (whoever is the
// client then), or the first to greet while there is none; READY without a
// greeting only where no greeting comes (none since the last launch, and no
// launch waiting for one).
struct Admission {
    // before runs with the old connection (number 1) connected; message comes from a new
    // connection (number 2); becomesClient says whether that one then is the client.
    const char* name;
    std::function<void(LinkFixture&, ScriptedMemoryClient& old)> before;
    const char* message; // from a new connection
    bool becomesClient;
};

class Admissions : public ::testing::TestWithParam<Admission> {};

TEST_P(Admissions, DecideWhoIsTheClient) {
    const Admission& c = GetParam();
    LinkFixture f;
    auto old = f.connectClient(f.relPort);
    c.before(f, *old);
    // Read after before, so the check below sees only what the new connection's message did.
    const quint64 generation = f.links().relSession().Generation();
    auto next = f.connectClient(f.relPort);
    f.deliver(*next, c.message);
    const LinkSession& s = f.links().relSession();
    EXPECT_EQ(s.Client() == std::optional<ServerPort::ConnectionId>(2), c.becomesClient);
    // Each change of client starts exactly one new generation.
    EXPECT_EQ(s.Generation(), generation + (c.becomesClient ? 1 : 0));
    // A connection that is not taken on gets exactly one tip saying so.
    EXPECT_EQ(f.view.tips.filter("nicht der Client").size(), c.becomesClient ? 0 : 1);
}

// The old connection connects but never speaks.
const auto Nothing = [](LinkFixture&, ScriptedMemoryClient&) {};
// The old connection greets and becomes the client.
const auto Greeted = [](LinkFixture& f, ScriptedMemoryClient& old) {
    f.deliver(old, "WELCOME");
    f.deliver(old, "READY");
};
// The old client greets and closes; runDue lets the server handle the disconnection.
const auto GreetedAndGone = [](LinkFixture& f, ScriptedMemoryClient& old) {
    Greeted(f, old);
    old.port.close();
    f.clock.runDue();
};

// Each case gives the state before the new connection's single message.
INSTANTIATE_TEST_SUITE_P(
    Links, Admissions,
    ::testing::Values(
        Admission{"FirstGreeting", Nothing, "WELCOME", true},
        Admission{"ReadyWithoutAnyGreeting", Nothing, "READY", true},
        Admission{"CheckOkMakesNoClient", Nothing, "CHECK;OK", false},
        Admission{"ErrorMakesNoClient", Nothing, "ERROR", false},
        Admission{"SecondGreetingWhileTheClientIsThere", Greeted, "WELCOME", false},
        Admission{"ReadyWhileTheClientIsThere", Greeted, "READY", false},
        Admission{"GreetingAfterALaunchTakesOver",
                  [](LinkFixture& f, ScriptedMemoryClient& old) {
                      // After a launch the next greeting takes over, even from a client that is
                      // still there.
                      Greeted(f, old);
                      f.links().Launched(true);
                  },
                  "WELCOME", true},
        Admission{"OnlyTheFirstGreetingAfterALaunch",
                  [](LinkFixture& f, ScriptedMemoryClient& old) {
                      // The launch's one takeover is used up by the old connection's own greeting,
                      // so the new one's is the second.
                      f.links().Launched(true);
                      f.deliver(old, "WELCOME");
                  },
                  "WELCOME", false},
        Admission{"ReadyAfterALaunchWaitsForTheGreeting",
                  [](LinkFixture& f, ScriptedMemoryClient& old) {
                      // After a launch a READY without a greeting is refused; the link waits for
                      // the greeting.
                      GreetedAndGone(f, old);
                      f.links().Launched(true);
                  },
                  "READY", false},
        // Where the port can tell processes: only the launched one's.
        Admission{"GreetingAfterALaunchFromAnotherProcess",
                  [](LinkFixture& f, ScriptedMemoryClient& old) {
                      // The port reports connection 2 as process 7 while the launch gives 42, so
                      // its greeting is refused.
                      GreetedAndGone(f, old);
                      f.relPort.peers[2] = 7;
                      f.links().Launched(true, []() { return std::optional<qint64>(42); });
                  },
                  "WELCOME", false},
        Admission{"GreetingAfterALaunchFromItsProcess",
                  [](LinkFixture& f, ScriptedMemoryClient& old) {
                      // The port reports the launched process, 42, for connection 2, so its
                      // greeting takes over.
                      Greeted(f, old);
                      f.relPort.peers[2] = 42;
                      f.links().Launched(true, []() { return std::optional<qint64>(42); });
                  },
                  "WELCOME", true},
        Admission{"GreetingAfterALaunchWhoseProcessIsGone",
                  [](LinkFixture& f, ScriptedMemoryClient& old) {
                      // The launch gives no process id, so the port's peer is not compared and the
                      // greeting takes over.
                      GreetedAndGone(f, old);
                      f.relPort.peers[2] = 7;
                      f.links().Launched(true, []() { return std::optional<qint64>(); });
                  },
                  "WELCOME", true},
        // A client that connects again: the launched process's own.
        Admission{"ReconnectedClientGreets",
                  [](LinkFixture& f, ScriptedMemoryClient& old) {
                      // Both connections belong to the launched process 42; the first greets,
                      // closes, and the second, the same process connecting again, is accepted.
                      f.relPort.peers[1] = 42;
                      f.relPort.peers[2] = 42;
                      f.links().Launched(true, []() { return std::optional<qint64>(42); });
                      GreetedAndGone(f, old);
                  },
                  "WELCOME", true},
        // Gone: another greeting is no client until the next launch.
        Admission{"GreetingAfterTheClientIsGone", GreetedAndGone, "WELCOME", false},
        Admission{"GreetingFromAnotherProcessAfterTheClientIsGone",
                  [](LinkFixture& f, ScriptedMemoryClient& old) {
                      // The launched process 42 greeted on connection 1 and is gone; a greeting
                      // from process 7 is refused.
                      f.relPort.peers[1] = 42;
                      f.relPort.peers[2] = 7;
                      f.links().Launched(true, []() { return std::optional<qint64>(42); });
                      GreetedAndGone(f, old);
                  },
                  "WELCOME", false},
        Admission{"ReadyAfterTheClientWhoGreetedIsGone", GreetedAndGone, "READY", false},
        Admission{"CheckOkAfterTheClientIsGone", GreetedAndGone, "CHECK;OK", false},
        Admission{"GreetingAfterTheClientSaidGoodbyeAndWasStartedAgain",
                  [](LinkFixture& f, ScriptedMemoryClient& old) {
                      // The client says EXIT and is launched again; the new connection's greeting
                      // takes over.
                      Greeted(f, old);
                      f.deliver(old, "EXIT");
                      f.links().Launched(true);
                  },
                  "WELCOME", true}),
    [](const auto& info) { return std::string(info.param.name); });

// A client whose connection stays open but that leaves a CHECK unanswered
// and says nothing since is silent (hung); one that answers with an error,
// or says anything at all, is not.
TEST(Links, AClientThatLeavesACheckUnansweredAndSaysNothingIsSilent) {
    LinkFixture f;
    auto quint = f.connectClient(f.relPort);
    f.deliver(*quint, "WELCOME");
    f.deliver(*quint, "READY");
    const LinkSession& s = f.links().relSession();
    // The first check cycle sends a CHECK, the next one judges its answer.
    f.links().CheckLinks(); // CHECK sent
    f.deliver(*quint, "CHECK;ERROR");
    f.links().CheckLinks(); // judged: answered, with an error
    EXPECT_FALSE(s.Silent());
    f.links().CheckLinks();
    // Another CHECK goes out and the next tick finds it unanswered, with the client silent since.
    f.links().CheckLinks(); // unanswered
    EXPECT_TRUE(s.Silent());
    // Whatever it says ends it, another connection's answers do not.
    auto stray = f.connectClient(f.relPort);
    // Only the client's own messages end its silence.
    f.deliver(*stray, "CHECK;OK");
    EXPECT_TRUE(s.Silent());
    // Any message from the client ends it, here a relay acknowledgement.
    f.deliver(*quint, "SET_RELAIS;1;1;OK");
    EXPECT_FALSE(s.Silent());
    f.links().CheckLinks();
    f.links().CheckLinks();
    EXPECT_TRUE(s.Silent());
    quint->port.close();
    f.clock.runDue();
    // With no client left the session is no longer silent.
    EXPECT_FALSE(s.Silent()); // no client, nothing hangs
}

TEST(Links, AWriteWithoutClientsStillLogs) {
    LinkFixture f;
    f.links().RELServerSocketWrite("ZEROBYTE;1");
    f.links().MCUServerSocketWrite("RESET_IN");
    // Both writes are logged with no connection on either port.
    EXPECT_EQ(f.view.log, QStringList({"REL<-: ZEROBYTE;1", "MCU<-: RESET_IN"}));
    // The port records the broadcast anyway; sent() strips the frame, ":ZEROBYTE;1;" giving
    // "ZEROBYTE;1".
    EXPECT_EQ(f.relPort.sent(), QStringList({"ZEROBYTE;1"}));
}

// A client whose connection ends is no longer ready, whatever other
// connection stays; the operator is told, unless it said goodbye. The poll
// stops until a new client is ready.
TEST(Links, AClientWhoseConnectionEndsIsNoLongerReady) {
    // Runs once with an EXIT before the connection ends and once without; SCOPED_TRACE labels the
    // failures of each run.
    for (const bool saidExit : {false, true}) {
        SCOPED_TRACE(saidExit ? "after EXIT" : "without a word");
        LinkFixture f;
        // This connection stays open, so the session drops to Connected and not to Down when the
        // client closes.
        auto other = f.connectClient(f.mcuPort); // says nothing
        auto tarvo = f.connectClient(f.mcuPort);
        f.deliver(*tarvo, "WELCOME");
        f.deliver(*tarvo, "READY");
        EXPECT_EQ(f.links().mcuSession().State(), LinkState::Ready);
        if (saidExit) {
            f.deliver(*tarvo, "EXIT");
        }
        f.view.tips.clear();
        tarvo->port.close();
        f.clock.runDue();
        EXPECT_EQ(f.mcuPort.connectionCount(), 1);
        EXPECT_FALSE(f.links().MCUReady());
        EXPECT_EQ(f.links().mcuSession().State(), LinkState::Connected);
        // The loss is a tip only when the client did not say EXIT first.
        EXPECT_EQ(f.view.tips, saidExit ? QStringList() : QStringList{"MCU Verbindung verloren"});
        // With no ready client the poll sends nothing.
        f.links().MCUUpdate();
        EXPECT_TRUE(f.mcuPort.sent().isEmpty());
        other->port.close();
        f.clock.runDue();
        // Down only once the last connection has closed.
        EXPECT_EQ(f.links().mcuSession().State(), LinkState::Down);
    }
}

// The session's states and generations, as connections come and go.
TEST(Links, TheSessionFollowsConnectionsAndGreetings) {
    LinkFixture f;
    const LinkSession& s = f.links().relSession();
    EXPECT_EQ(s.State(), LinkState::Down);
    auto quint = f.connectClient(f.relPort);
    EXPECT_EQ(s.State(), LinkState::Connected);
    f.deliver(*quint, "WELCOME");
    EXPECT_EQ(s.State(), LinkState::Welcomed);
    EXPECT_EQ(s.Generation(), 1u);
    f.deliver(*quint, "READY");
    EXPECT_EQ(s.State(), LinkState::Ready);
    f.deliver(*quint, "SET_RELAIS;ERROR");
    // A reply with an error makes the link Faulty; CHECK;OK brings it back to Ready without a new
    // generation.
    EXPECT_EQ(s.State(), LinkState::Faulty);
    f.deliver(*quint, "CHECK;OK");
    EXPECT_EQ(s.State(), LinkState::Ready);
    EXPECT_EQ(s.Generation(), 1u);
    // The client started again greets while the old connection lingers.
    f.links().Launched(true);
    auto next = f.connectClient(f.relPort);
    f.deliver(*next, "WELCOME");
    EXPECT_EQ(s.Generation(), 2u);
    EXPECT_EQ(s.State(), LinkState::Welcomed);
    // The one before changes nothing of whose client it is any more.
    f.deliver(*quint, "READY");
    quint->port.close();
    f.clock.runDue();
    EXPECT_EQ(s.State(), LinkState::Welcomed);
    // "REL Fehler" comes from the earlier SET_RELAIS;ERROR; the other tip is for the former
    // client's READY.
    EXPECT_EQ(f.view.tips, QStringList({"REL Fehler", "REL: Meldungen von Verbindung 1 zählen "
                                                      "nicht, sie ist nicht der Client"}));
}

TEST(Links, SocketErrorsAndRejectedPeersAreReported) {
    LinkFixture f;
    // Called straight on the ports' callbacks: a socket error becomes an error line with the
    // link's prefix, a refused peer a tip.
    f.mcuPort.onError("Connection reset by peer");
    f.relPort.onPeerRejected("127.0.0.1:40000 (Benutzer 1001)");
    EXPECT_EQ(f.view.errors, QStringList({"MCU: Connection reset by peer"}));
    EXPECT_EQ(f.view.tips,
              QStringList({"REL Verbindung abgelehnt: 127.0.0.1:40000 (Benutzer 1001)"}));
    // Neither report changes a link's flags.
    EXPECT_FALSE(f.links().MCUReady());
    EXPECT_FALSE(f.links().RELError());
}

TEST(Polling, NothingWhileNotReadyAndTheIntervalKeepsItsValue) {
    LinkFixture f;
    // While no client is ready the interval stays 1000 and the 125 is not kept.
    f.links().SetMCUUpdateInterval(125);
    EXPECT_EQ(f.links().MCUUpdateTimer.interval(), 1000);
    // The timer's handler, called directly, sends nothing while the link is not ready.
    f.links().MCUUpdateTimerTimer();
    EXPECT_TRUE(f.mcuPort.sent().isEmpty());

    auto tarvo = f.connectClient(f.mcuPort);
    f.deliver(*tarvo, "READY");
    f.view.log.clear();
    // With a ready client the interval is taken, and setting it does not enable the timer.
    f.links().SetMCUUpdateInterval(125);
    EXPECT_EQ(f.links().MCUUpdateTimer.interval(), 125);
    EXPECT_FALSE(f.links().MCUUpdateTimer.enabled());
    // One poll sends the five queries in this order, each with a log line.
    f.links().MCUUpdateTimerTimer();
    EXPECT_EQ(f.mcuPort.sent(),
              QStringList({"GET_TEMP", "GET_IN", "GET_IN_SUM", "GET_WW_TIME", "GET_WW_STATE"}));
    EXPECT_EQ(f.view.log.size(), 5);
}

} // namespace
