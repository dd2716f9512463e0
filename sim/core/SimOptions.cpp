/*
 * Maps each fault kind to and from its command-line name, gives each kind its default length and
 * size, derives the seeded plant and parses BrovikSim's arguments into a ParsedArguments. The
 * KindNames table drives naming, name lookup, the list of all kinds and the kinds in the usage
 * text, so a kind without a row has no name, cannot be parsed and is not listed. ParseArguments
 * reads the arguments once, storing each option's value as it goes, and then checks which options
 * may be combined. The first problem ends parsing and returns what was parsed so far, with error
 * set.
 */
#include "sim/core/SimOptions.h"

#include "shared/core/SplitMix.h"

#include <QSet>
#include <cmath>
#include <limits>

namespace brovik::sim {

namespace {

// One row of the name table: a kind and its command-line name, read as Latin-1.
struct KindName {
    FaultKind kind;
    const char* name;
};

// AllFaultKinds returns the kinds in this order and UsageText lists them in this order;
// FaultKindFromName returns the first row that matches, so each name must be unique.
constexpr KindName KindNames[] = {
    {FaultKind::TapClosed, "tap-closed"},
    {FaultKind::HeaterDead, "heater-dead"},
    {FaultKind::SensorOpen, "sensor-open"},
    {FaultKind::SensorShort, "sensor-short"},
    {FaultKind::DiverterStuck, "diverter-stuck"},
    {FaultKind::ValveStuckOpen, "valve-stuck-open"},
    {FaultKind::RelayClientCrash, "relay-client-crash"},
    {FaultKind::SensorClientCrash, "sensor-client-crash"},
    {FaultKind::DiverterJammed, "diverter-jammed"},
    {FaultKind::SensorExtraConnection, "sensor-extra-connection"},
    {FaultKind::ReplyLoss, "reply-loss"},
    {FaultKind::ValveLeaking, "valve-leaking"},
    {FaultKind::RelayClientCrashLoop, "relay-client-crash-loop"},
    {FaultKind::SensorDrift, "sensor-drift"},
    {FaultKind::McuUnplugged, "mcu-unplugged"},
    {FaultKind::RelaisboardUnplugged, "relay-cards-unplugged"},
    {FaultKind::SlowLaunch, "slow-launch"},
    {FaultKind::SensorStartWithoutMcu, "sensor-start-without-mcu"},
    {FaultKind::LooseContact, "loose-contact"},
    {FaultKind::RecordFull, "record-full"},
    {FaultKind::RecordLocked, "record-locked"},
    {FaultKind::RecordDamaged, "record-damaged"},
    {FaultKind::ClientFrozen, "client-frozen"},
    {FaultKind::ClientEnded, "client-ended"},
    {FaultKind::StrayConnection, "stray-connection"},
    {FaultKind::BrokerDrop, "broker-drop"},
    {FaultKind::BrokerSlow, "broker-slow"},
    {FaultKind::BrokerGone, "broker-gone"},
};

// Decimal digits only, no sign: "12", never "+12", "1e3" or " 12".
bool AllDigits(const QString& text) {
    // An empty part is not a number, so PlainNumber refuses ".5" (empty whole part) and "5."
    // (empty fraction).
    if (text.isEmpty()) {
        return false;
    }
    // Compares UTF-16 code units with the ASCII digit range, so digits from other scripts are
    // refused.
    for (QChar c : text) {
        if (c < u'0' || c > u'9') {
            return false;
        }
    }
    return true;
}

// A plain decimal number: digits with at most one point, "90", "1.5".
std::optional<double> PlainNumber(const QString& text) {
    // Splits at the first point: "1.5" gives whole "1" and fraction "5". "1.2.3" gives fraction
    // "2.3", which AllDigits refuses because it holds a point.
    const qsizetype point = text.indexOf(u'.');
    const QString whole = point < 0 ? text : text.left(point);
    const QString fraction = point < 0 ? QString() : text.mid(point + 1);
    if (!AllDigits(whole) || (point >= 0 && !AllDigits(fraction))) {
        return std::nullopt;
    }
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}


} // namespace

// Linear search of the table; a kind without a row yields an empty QString.
QString FaultKindName(FaultKind kind) {
    for (const KindName& k : KindNames) {
        if (k.kind == kind) {
            return QString::fromLatin1(k.name);
        }
    }
    return {};
}

// Exact, case-sensitive match, so "Tap-Closed" or a name with spaces yields nullopt.
std::optional<FaultKind> FaultKindFromName(const QString& name) {
    for (const KindName& k : KindNames) {
        if (name == QLatin1String(k.name)) {
            return k.kind;
        }
    }
    return std::nullopt;
}

// Built from the table on the first call and returned by reference afterwards; the language runs a
// function-local static's initialiser only once, even when first calls come at the same time.
const std::vector<FaultKind>& AllFaultKinds() {
    static const std::vector<FaultKind> kinds = [] {
        std::vector<FaultKind> all;
        for (const KindName& k : KindNames) {
            all.push_back(k.kind);
        }
        return all;
    }();
    return kinds;
}

// Lengths are in milliseconds. Only the unplugging, start-without-MCU, loose-contact and broker
// kinds get a nonzero length, and only the loose contact gets a size. For example, (LooseContact,
// 5000) gives {LooseContact, 5000, 10000, 10.0}. Every other kind gets length 0, which
// FaultInjection reads as lasting for good, and relay keeps its default of true.
FaultInjection DefaultFault(FaultKind kind, qint64 atMs) {
    switch (kind) {
    case FaultKind::McuUnplugged:
    case FaultKind::RelaisboardUnplugged:
        return {kind, atMs, 60000, 0};
    case FaultKind::SensorStartWithoutMcu:
        return {kind, atMs, 8000, 0};
    case FaultKind::LooseContact:
        return {kind, atMs, 10000, 10.0};
    case FaultKind::BrokerDrop:
    case FaultKind::BrokerSlow:
    case FaultKind::BrokerGone:
        return {kind, atMs, 60000, 0};
    default:
        return {kind, atMs, 0, 0};
    }
}

// Copies the options' plant and replaces only the diverter's start position. The hashed seed
// modulo 4, plus 1, always lies in 1 to 4: a remainder of 2 gives position 3. The same seed always
// gives the same position.
plant::PlantParams SeededPlant(const SimOptions& options) {
    plant::PlantParams params = options.plant;
    params.diverterStart = static_cast<int>(SplitMixHash(options.seed) % 4) + 1;
    return params;
}

// Builds one indented line per kind from the table and fills in the limits from SimOptions, so the
// ranges in the text follow the constants the parser checks against.
QString UsageText() {
    QString kinds;
    for (const KindName& k : KindNames) {
        kinds += QStringLiteral("                         %1\n").arg(QLatin1String(k.name));
    }
    return QStringLiteral(
               "Usage: BrovikSim [--start-step N] [--hours H] [--fault KIND@SECONDS]...\n"
               "                 [--trace FILE.csv] [--record FILE] [--seed N]\n"
               "       BrovikSim --explore N [--from-seed S] [--jobs J]\n"
               "       BrovikSim --replay SEED [--trace FILE.csv] [--record FILE]\n"
               "\n"
               "Runs the server and both clients against a simulated dishwasher, in\n"
               "virtual time, and presses \"Start\" one second after the server is ready.\n"
               "\n"
               "  --start-step N         start after step N (0 to %1; default 0)\n"
               "  --hours H              end after H hours of virtual time at the latest\n"
               "                         (above 0, up to %2; default 3)\n"
               "  --fault KIND[:CLIENT]@SECONDS[,FOR[,SIZE]]\n"
               "                         inject a fault SECONDS into the run, lasting FOR\n"
               "                         seconds where it can end (0: for good), of SIZE\n"
               "                         where it has one (a loose contact: kelvin); CLIENT\n"
               "                         is relay (the default) or sensor for client-frozen,\n"
               "                         client-ended and stray-connection; KIND is one of\n"
               "%3"
               "  --trace FILE.csv       write the machine every 125 ms to FILE.csv\n"
               "  --record FILE          add the run to the run record FILE (SQLite), as the\n"
               "                         server records its runs (BrovikServer --record-view)\n"
               "  --seed N               the diverter's start position and the probe's\n"
               "                         last digit (default 1)\n"
               "  --explore N            run N random days of the machine, each drawn from\n"
               "                         its seed, with the system's promises checked\n"
               "  --from-seed S          the first seed of --explore (default 1)\n"
               "  --jobs J               run the seeds of --explore in J worker processes\n"
               "                         (1 to %4; default 1, in this process), with the\n"
               "                         same output\n"
               "  --replay SEED          run one seed of --explore again, with its console\n"
               "  --help                 show this text\n"
               "\n"
               "Prints the programs' console lines, each after its virtual time, and ends\n"
               "with one line of JSON. Exit status: 0 when the program finished, 1 when\n"
               "it did not (stopped on a fault, or the hours ran out), 2 on bad arguments.\n"
               "--explore prints every broken promise with its seed and a reduced case, and\n"
               "ends with one line of JSON; --replay prints the seed's run, its scenario and\n"
               "what it broke. Both exit with 1 when a promise was broken, else 0; --jobs\n"
               "exits with 3 when a worker did not explore its seeds.\n")
        .arg(SimOptions::MaxStartStep)
        .arg(SimOptions::MaxHours)
        .arg(kinds)
        .arg(SimOptions::MaxJobs);
}

// Takes both "--opt value" and "--opt=value". --help only sets a flag and parsing goes on, so a
// bad argument after it still returns an error.
ParsedArguments ParseArguments(const QStringList& arguments) {
    ParsedArguments parsed;
    QSet<QString> given;
    bool fromSeedGiven = false;
    // Sets the error on parsed and returns a copy of parsed as it is at that moment.
    const auto fail = [&parsed](const QString& error) {
        parsed.error = error;
        return parsed;
    };
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        QString option = arguments[i];
        QString value;
        bool hasValue = false;
        // Only an argument that starts with "--" is split at '='. section(…, 1) keeps everything
        // after the first '=', so "--trace=a=b.csv" names the file "a=b.csv".
        if (option.startsWith(QLatin1String("--")) && option.contains(u'=')) {
            value = option.section(u'=', 1);
            option = option.section(u'=', 0, 0);
            hasValue = true;
        }
        if (option == QLatin1String("--help") || option == QLatin1String("-h")) {
            if (hasValue) {
                return fail(QStringLiteral("%1 takes no value").arg(option));
            }
            parsed.help = true;
            continue;
        }
        static const QStringList withValue = {"--start-step", "--hours", "--fault", "--trace",
                                              "--record", "--seed", "--explore", "--from-seed",
                                              "--replay", "--jobs"};
        // Any argument not in the list is unknown, including a bare value or "-x"; the message
        // quotes the whole argument, with any "=value".
        if (!withValue.contains(option)) {
            return fail(QStringLiteral("unknown argument '%1'").arg(arguments[i]));
        }
        // The next argument is always taken as the value, even one that starts with "--": "--trace
        // --help" names the trace file "--help".
        if (!hasValue) {
            if (i + 1 >= arguments.size()) {
                return fail(QStringLiteral("%1 needs a value").arg(option));
            }
            value = arguments[++i];
        }

        if (option == QLatin1String("--start-step")) {
            bool ok = false;
            const int step = value.toInt(&ok);
            // toInt alone would accept "+5" or " 5", hence AllDigits. ok fails for digit strings
            // beyond int, and digits alone cannot give a negative step, so only the upper bound is
            // checked.
            if (!AllDigits(value) || !ok || step > SimOptions::MaxStartStep) {
                return fail(QStringLiteral("--start-step needs a step from 0 to %1, not '%2'")
                                .arg(SimOptions::MaxStartStep)
                                .arg(value));
            }
            parsed.options.startStep = step;
        } else if (option == QLatin1String("--hours")) {
            const std::optional<double> hours = PlainNumber(value);
            // The negated comparison refuses 0 and 0.0. The upper bound is MaxHours, 500.
            if (!hours || !(*hours > 0) || *hours > SimOptions::MaxHours) {
                return fail(QStringLiteral("--hours needs a number above 0 and up to %1, not '%2'")
                                .arg(SimOptions::MaxHours)
                                .arg(value));
            }
            parsed.options.hours = *hours;
        } else if (option == QLatin1String("--fault")) {
            // Splits at the last '@', and the kind part may end in ":client".
            // "client-frozen:sensor@90,30" gives kind client-frozen, client "sensor" and parts
            // "90" and "30". Without '@' the kind name stays empty and the kind is unknown.
            const qsizetype at = value.lastIndexOf(u'@');
            QString kindName = at < 0 ? QString() : value.left(at);
            QString client;
            if (const qsizetype colon = kindName.indexOf(u':'); colon >= 0) {
                client = kindName.mid(colon + 1);
                kindName.truncate(colon);
            }
            const std::optional<FaultKind> kind =
                at < 0 ? std::nullopt : FaultKindFromName(kindName);
            if (!kind) {
                return fail(QStringLiteral("--fault needs KIND@SECONDS with a known KIND, not '%1'")
                                .arg(value));
            }
            // Checks the raw text for ':' rather than checking client for emptiness, so
            // "client-frozen:@90", with an empty client, is refused too.
            const bool clientNamed = value.left(at).contains(u':');
            if (clientNamed && (!NamesClient(*kind) || (client != QLatin1String("relay") &&
                                                        client != QLatin1String("sensor")))) {
                return fail(QStringLiteral("--fault names a client (:relay or :sensor) only for "
                                           "client-frozen, client-ended and stray-connection, "
                                           "not '%1'")
                                .arg(value));
            }
            // split always yields at least one part, so parts[0] exists; an empty SECONDS fails
            // PlainNumber.
            const QStringList parts = value.mid(at + 1).split(u',');
            const std::optional<double> seconds = PlainNumber(parts[0]);
            // The bound is the longest run, 500 h, which is 1 800 000 s. PlainNumber refuses
            // signs, so the time cannot be negative.
            if (!seconds || *seconds > SimOptions::MaxHours * 3600) {
                return fail(QStringLiteral("--fault needs SECONDS from 0 to %1, not '%2'")
                                .arg(SimOptions::MaxHours * 3600, 0, 'f', 0)
                                .arg(parts[0]));
            }
            // Rounds to the nearest millisecond: 1.5 s gives 1500 ms, 0.0004 s gives 0. Any client
            // but "sensor", no client included, means the relay client.
            FaultInjection fault = DefaultFault(*kind, std::llround(*seconds * 1000));
            fault.relay = client != QLatin1String("sensor");
            // The number of parts is checked only after the fault is built. With four or more
            // parts the whole option is refused.
            if (parts.size() > 3) {
                return fail(QStringLiteral("--fault takes at most KIND@SECONDS,FOR,SIZE, not '%1'")
                                .arg(value));
            }
            if (parts.size() > 1) {
                const std::optional<double> lasts = PlainNumber(parts[1]);
                if (!lasts || *lasts > SimOptions::MaxHours * 3600) {
                    return fail(QStringLiteral("--fault needs FOR from 0 to %1 seconds, not '%2'")
                                    .arg(SimOptions::MaxHours * 3600, 0, 'f', 0)
                                    .arg(parts[1]));
                }
                // A given FOR replaces the kind's default length, and 0 makes the fault last for
                // good.
                fault.forMs = std::llround(*lasts * 1000);
            }
            if (parts.size() > 2) {
                // Only SIZE may carry a sign. One leading '-' is stripped before the digit check
                // and applied afterwards, so "-7.5" gives -7.5, while "--7" and "+7" are refused.
                const bool negative = parts[2].startsWith(u'-');
                const std::optional<double> size = PlainNumber(parts[2].mid(negative ? 1 : 0));
                if (!size || *size > 100) {
                    return fail(QStringLiteral("--fault needs SIZE from -100 to 100, not '%1'")
                                    .arg(parts[2]));
                }
                fault.size = negative ? -*size : *size;
            }
            parsed.options.faults.push_back(fault);
        } else if (option == QLatin1String("--jobs")) {
            bool ok = false;
            const int jobs = value.toInt(&ok);
            // Allows 1 to MaxJobs (64) workers.
            if (!AllDigits(value) || !ok || jobs < 1 || jobs > SimOptions::MaxJobs) {
                return fail(
                    QStringLiteral("--jobs needs a number of workers from 1 to %1, not '%2'")
                        .arg(SimOptions::MaxJobs)
                        .arg(value));
            }
            parsed.jobs = jobs;
        } else if (option == QLatin1String("--trace")) {
            // The value can be empty only through "--trace=" or an empty next argument.
            if (value.isEmpty()) {
                return fail(QStringLiteral("--trace needs a file name"));
            }
            parsed.tracePath = value;
        } else if (option == QLatin1String("--record")) {
            if (value.isEmpty()) {
                return fail(QStringLiteral("--record needs a file name"));
            }
            parsed.recordPath = value;
        } else {
            // The remaining options, --seed, --explore, --from-seed and --replay, all take an
            // unsigned 64-bit number. ok catches digit strings beyond quint64 that pass AllDigits.
            bool ok = false;
            const quint64 number = value.toULongLong(&ok);
            if (!AllDigits(value) || !ok) {
                return fail(QStringLiteral("%1 needs a whole number from 0 to %2, not '%3'")
                                .arg(option)
                                .arg(std::numeric_limits<quint64>::max())
                                .arg(value));
            }
            if (option == QLatin1String("--seed")) {
                parsed.options.seed = number;
            } else if (option == QLatin1String("--explore")) {
                parsed.explore = number;
            } else if (option == QLatin1String("--from-seed")) {
                parsed.fromSeed = number;
                fromSeedGiven = true;
            } else {
                parsed.replay = number;
            }
        }
        // Used only by the checks after the loop. A repeated option overwrites its value, except
        // --fault, which adds another injection.
        given.insert(option);
    }
    // A seed of the explorer draws its whole run.
    if (parsed.explore || parsed.replay) {
        // Tests whether the optionals hold a value, so "--explore 0" or "--replay 0" also refuses
        // these options.
        for (const char* own : {"--start-step", "--hours", "--fault", "--seed"}) {
            if (given.contains(QLatin1String(own))) {
                return fail(QStringLiteral("%1 goes with neither --explore nor --replay: the seed "
                                           "draws the run")
                                .arg(QLatin1String(own)));
            }
        }
    }
    if (parsed.explore && parsed.replay) {
        return fail(QStringLiteral("--explore and --replay go one at a time"));
    }
    if (parsed.explore && !parsed.tracePath.isEmpty()) {
        return fail(QStringLiteral("--trace goes with one run, not with --explore"));
    }
    if (parsed.explore && !parsed.recordPath.isEmpty()) {
        return fail(QStringLiteral("--record goes with one run, not with --explore"));
    }
    // Uses fromSeedGiven rather than comparing with the default 1, so "--from-seed 1" without
    // --explore is still refused.
    if (fromSeedGiven && !parsed.explore) {
        return fail(QStringLiteral("--from-seed goes with --explore"));
    }
    if (given.contains(QLatin1String("--jobs")) && !parsed.explore) {
        return fail(QStringLiteral("--jobs goes with --explore"));
    }
    return parsed;
}

} // namespace brovik::sim
