// BrovikSim's command line: what it accepts, and a clear word for what it
// does not.

#include "sim/core/SimOptions.h"
#include "tests/support/QtPrinters.h"

#include <gtest/gtest.h>

using namespace brovik::sim;

namespace {

// Pins the values a run gets when nothing is given: start step 0, three hours, no faults, seed 1
// and no trace file, with no error and no help request; a changed default in the parser shows up
// here first.
TEST(SimArguments, NoneGiveTheDefaults) {
    const ParsedArguments p = ParseArguments({});
    EXPECT_TRUE(p.error.isEmpty());
    EXPECT_FALSE(p.help);
    EXPECT_EQ(p.options.startStep, 0);
    EXPECT_EQ(p.options.hours, 3.0);
    EXPECT_TRUE(p.options.faults.empty());
    EXPECT_EQ(p.options.seed, 1u);
    EXPECT_TRUE(p.tracePath.isEmpty());
}

// Mixes the separate-value form ("--start-step 14") and the joined form ("--hours=1.5") to show
// both spellings are parsed alike. A fault's seconds become milliseconds: 40.25 gives atMs 40250,
// and 0 stays 0. The seed 18446744073709551615 is the largest 64-bit unsigned value and must come
// through exactly, which a double or a signed 64-bit integer could not hold.
TEST(SimArguments, AllOfThemInBothForms) {
    const ParsedArguments p = ParseArguments({"--start-step", "14", "--hours=1.5", "--fault",
                                              "heater-dead@0", "--fault=tap-closed@40.25",
                                              "--trace", "run.csv", "--seed=18446744073709551615"});
    ASSERT_TRUE(p.error.isEmpty()) << p.error.toStdString();
    EXPECT_EQ(p.options.startStep, 14);
    EXPECT_EQ(p.options.hours, 1.5);
    ASSERT_EQ(p.options.faults.size(), 2u);
    EXPECT_EQ(p.options.faults[0].kind, FaultKind::HeaterDead);
    EXPECT_EQ(p.options.faults[0].atMs, 0);
    EXPECT_EQ(p.options.faults[1].kind, FaultKind::TapClosed);
    EXPECT_EQ(p.options.faults[1].atMs, 40250);
    EXPECT_EQ(p.tracePath, "run.csv");
    EXPECT_EQ(p.options.seed, 18446744073709551615u);
    EXPECT_TRUE(ParseArguments({"--help"}).help);
}

// Without --from-seed the explorer starts at seed 1, and without --jobs it uses one worker.
// "--jobs=64" before "--explore" is accepted just like "--jobs 2" after it, so the rule that
// --jobs needs --explore has to be checked against the whole argument list, not only against what
// came before.
TEST(SimArguments, TheExplorerTakesItsSeeds) {
    const ParsedArguments explore = ParseArguments({"--explore", "300", "--from-seed=151"});
    ASSERT_TRUE(explore.error.isEmpty()) << explore.error.toStdString();
    EXPECT_EQ(explore.explore, 300u);
    EXPECT_EQ(explore.fromSeed, 151u);
    EXPECT_FALSE(explore.replay);
    const ParsedArguments replay = ParseArguments({"--replay", "17", "--trace", "r.csv"});
    ASSERT_TRUE(replay.error.isEmpty()) << replay.error.toStdString();
    EXPECT_EQ(replay.replay, 17u);
    EXPECT_FALSE(replay.explore);
    EXPECT_EQ(replay.tracePath, "r.csv");
    EXPECT_EQ(ParseArguments({"--explore", "3"}).fromSeed, 1u);
    EXPECT_EQ(ParseArguments({"--explore", "3"}).jobs, 1);
    EXPECT_EQ(ParseArguments({"--jobs=64", "--explore", "3"}).jobs, 64);
    EXPECT_EQ(ParseArguments({"--explore", "3", "--jobs", "2"}).jobs, 2);
}

// Walks AllFaultKinds, so every kind listed there must be parsed back from its FaultKindName; "@1"
// is just a valid time. A kind the parser does not know fails here, with its name in the message.
TEST(SimArguments, EveryFaultKindByItsName) {
    for (FaultKind kind : AllFaultKinds()) {
        const ParsedArguments p = ParseArguments({"--fault", FaultKindName(kind) + "@1"});
        ASSERT_EQ(p.options.faults.size(), 1u) << FaultKindName(kind).toStdString();
        EXPECT_EQ(p.options.faults[0].kind, kind);
    }
}

// A ":sensor" or ":relay" suffix picks the client. "client-ended" without a suffix gets relay set,
// so the relay is the client when none is named. In "@12,3" the part after the comma is a
// duration: atMs 12000 and forMs 3000. Fractions work here too: "@0.5" gives 500 ms.
TEST(SimArguments, AClientsFaultNamesItsClientTheRelayClientWithout) {
    const ParsedArguments p =
        ParseArguments({"--fault", "client-frozen:sensor@12,3", "--fault", "client-ended@5",
                        "--fault=stray-connection:relay@0.5"});
    ASSERT_TRUE(p.error.isEmpty()) << p.error.toStdString();
    ASSERT_EQ(p.options.faults.size(), 3u);
    EXPECT_EQ(p.options.faults[0].kind, FaultKind::ClientFrozen);
    EXPECT_FALSE(p.options.faults[0].relay);
    EXPECT_EQ(p.options.faults[0].atMs, 12000);
    EXPECT_EQ(p.options.faults[0].forMs, 3000);
    EXPECT_TRUE(p.options.faults[1].relay);
    EXPECT_EQ(p.options.faults[2].kind, FaultKind::StrayConnection);
    EXPECT_TRUE(p.options.faults[2].relay);
    EXPECT_EQ(p.options.faults[2].atMs, 500);
}

// One refused command line and the exact error text it must produce; the arguments stay as UTF-8 C
// strings so the table below stays short.
struct BadCase {
    std::vector<const char*> arguments;
    const char* error;
};

// Parametrised over the BadCase table below, so each entry runs and fails as its own test case.
class SimBadArguments : public ::testing::TestWithParam<BadCase> {};

TEST_P(SimBadArguments, AreRefusedWithAClearWord) {
    const BadCase c = GetParam();
    QStringList arguments;
    for (const char* a : c.arguments) {
        arguments.append(QString::fromUtf8(a));
    }
    // The whole message is compared, so rewording an error in the parser means updating the
    // matching entry of the table.
    EXPECT_EQ(ParseArguments(arguments).error, QString::fromUtf8(c.error));
}

// The entries cover unknown words, missing or unwanted values, out-of-range numbers, fault syntax
// and options that do not go together. Some edges worth keeping: "nan" and "." must be refused
// rather than read as numbers; "99999999999" must give the range message for --start-step and
// --jobs instead of overflowing; "18446744073709551616" is one past the largest 64-bit unsigned
// value; "+2" shows a leading sign is not accepted for --jobs; and an empty time after "@" is
// reported as ''.
INSTANTIATE_TEST_SUITE_P(
    Table, SimBadArguments,
    ::testing::Values(
        BadCase{{"--steps", "3"}, "unknown argument '--steps'"},
        BadCase{{"3"}, "unknown argument '3'"}, BadCase{{"--hours"}, "--hours needs a value"},
        BadCase{{"--help=1"}, "--help takes no value"},
        BadCase{{"--start-step", "47"}, "--start-step needs a step from 0 to 46, not '47'"},
        BadCase{{"--start-step", "-1"}, "--start-step needs a step from 0 to 46, not '-1'"},
        BadCase{{"--start-step", "1.5"}, "--start-step needs a step from 0 to 46, not '1.5'"},
        BadCase{{"--start-step", "99999999999"},
                "--start-step needs a step from 0 to 46, not '99999999999'"},
        BadCase{{"--hours", "0"}, "--hours needs a number above 0 and up to 500, not '0'"},
        BadCase{{"--hours", "-2"}, "--hours needs a number above 0 and up to 500, not '-2'"},
        BadCase{{"--hours", "1e3"}, "--hours needs a number above 0 and up to 500, not '1e3'"},
        BadCase{{"--hours", "nan"}, "--hours needs a number above 0 and up to 500, not 'nan'"},
        BadCase{{"--hours", "501"}, "--hours needs a number above 0 and up to 500, not '501'"},
        BadCase{{"--hours", "."}, "--hours needs a number above 0 and up to 500, not '.'"},
        BadCase{{"--fault", "heater-dead"},
                "--fault needs KIND@SECONDS with a known KIND, not 'heater-dead'"},
        BadCase{{"--fault", "fire@10"},
                "--fault needs KIND@SECONDS with a known KIND, not 'fire@10'"},
        BadCase{{"--fault", "tap-closed@-5"}, "--fault needs SECONDS from 0 to 1800000, not '-5'"},
        BadCase{{"--fault", "tap-closed:relay@5"},
                "--fault names a client (:relay or :sensor) only for client-frozen, client-ended "
                "and stray-connection, not 'tap-closed:relay@5'"},
        BadCase{{"--fault", "client-frozen:both@5"},
                "--fault names a client (:relay or :sensor) only for client-frozen, client-ended "
                "and stray-connection, not 'client-frozen:both@5'"},
        BadCase{{"--fault", "client-frozen:@5"},
                "--fault names a client (:relay or :sensor) only for client-frozen, client-ended "
                "and stray-connection, not 'client-frozen:@5'"},
        BadCase{{"--fault", "tap-closed@"}, "--fault needs SECONDS from 0 to 1800000, not ''"},
        BadCase{{"--fault", "tap-closed@1800001"},
                "--fault needs SECONDS from 0 to 1800000, not '1800001'"},
        BadCase{{"--trace="}, "--trace needs a file name"},
        BadCase{{"--seed", "-1"},
                "--seed needs a whole number from 0 to 18446744073709551615, not '-1'"},
        BadCase{{"--seed", "18446744073709551616"},
                "--seed needs a whole number from 0 to 18446744073709551615, not "
                "'18446744073709551616'"},
        BadCase{{"--explore", "x"},
                "--explore needs a whole number from 0 to 18446744073709551615, not 'x'"},
        BadCase{{"--explore", "3", "--fault", "tap-closed@1"},
                "--fault goes with neither --explore nor --replay: the seed draws the run"},
        BadCase{{"--replay", "3", "--seed", "4"},
                "--seed goes with neither --explore nor --replay: the seed draws the run"},
        BadCase{{"--explore", "3", "--replay", "4"}, "--explore and --replay go one at a time"},
        BadCase{{"--explore", "3", "--trace", "t.csv"},
                "--trace goes with one run, not with --explore"},
        BadCase{{"--from-seed", "3"}, "--from-seed goes with --explore"},
        BadCase{{"--jobs", "2"}, "--jobs goes with --explore"},
        BadCase{{"--replay", "3", "--jobs", "2"}, "--jobs goes with --explore"},
        BadCase{{"--explore", "3", "--jobs"}, "--jobs needs a value"},
        BadCase{{"--explore", "3", "--jobs", "0"},
                "--jobs needs a number of workers from 1 to 64, not '0'"},
        BadCase{{"--explore", "3", "--jobs", "65"},
                "--jobs needs a number of workers from 1 to 64, not '65'"},
        BadCase{{"--explore", "3", "--jobs=+2"},
                "--jobs needs a number of workers from 1 to 64, not '+2'"},
        BadCase{{"--explore", "3", "--jobs", "99999999999"},
                "--jobs needs a number of workers from 1 to 64, not '99999999999'"}));

// Only checks that each name appears somewhere in the usage text as a substring. An option or
// fault kind added without being mentioned in UsageText fails here.
TEST(SimArguments, TheUsageNamesEveryOptionAndFaultKind) {
    const QString usage = UsageText();
    for (const char* option : {"--start-step", "--hours", "--fault", "--trace", "--seed",
                               "--explore", "--from-seed", "--replay", "--jobs"}) {
        EXPECT_TRUE(usage.contains(option)) << option;
    }
    for (FaultKind kind : AllFaultKinds()) {
        EXPECT_TRUE(usage.contains(FaultKindName(kind)));
    }
}

} // namespace
