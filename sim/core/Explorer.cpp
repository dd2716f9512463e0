/*
 * Draws a whole simulated day from one seed with SplitMix64, writes it as one JSON line, runs it
 * under a PromiseChecker and, when a promise breaks, shrinks it to a smaller case that still
 * breaks the same promise. Explore drives the path: for each seed it calls DrawScenario, then
 * RunScenario, and on a violation calls ReduceScenario, runs the reduced case again and writes
 * both cases to out. Each draw takes the next values from the seed's stream, so the order of the
 * Draw* calls, and of the draws inside them, is what makes a seed replay exactly. Changing any of
 * them changes the days of all seeds.
 */
#include "sim/core/Explorer.h"

#include "shared/core/SplitMix.h"
#include "sim/core/SimReport.h"

#include <QElapsedTimer>
#include <cmath>

namespace brovik::sim {

namespace {

using server::Control;
using server::Input;

// A function of the manual panel: its button, and the field typed first
// with the texts to choose from.
struct ManualFunction {
    // Only the manual function with this control is clicked. The field, when present, is typed
    // first.
    Control button;
    // When absent, no text is typed and the action has no field.
    std::optional<Input> field;
    // When empty, DrawActions gives the action an empty QString as its text.
    std::vector<const char*> texts;
};

// Built once. Its order and size are part of every seed's draws, because DrawActions picks an
// entry by random.below(size()): adding or reordering entries changes every seed that clicks the
// manual panel.
const std::vector<ManualFunction>& ManualFunctions() {
    static const std::vector<ManualFunction> list = {
        {Control::ManHeizenBis, Input::HeizenSollwert, {"40", "60", "72"}},
        {Control::ManHeizenStop, std::nullopt, {}},
        {Control::ManFuellenBis, Input::FuellenSollwert, {"1", "2,5", "5"}},
        {Control::ManAbpumpen, std::nullopt, {}},
        {Control::ManReiniger, std::nullopt, {}},
        {Control::ManRegenerieren, std::nullopt, {}},
        {Control::ManKorbwahl, Input::Korb, {"1", "2", "3", "4"}},
        {Control::Man2Umwaelzen, std::nullopt, {}},
        {Control::Man2Korbwahl, std::nullopt, {}},
        {Control::Man2Reiniger, std::nullopt, {}},
        {Control::Man2Regenerieren, std::nullopt, {}},
        {Control::Man2Heizung, std::nullopt, {}},
        {Control::Man2Zulauf, std::nullopt, {}},
        {Control::Man2Ablauf, std::nullopt, {}},
    };
    return list;
}

// How a scenario names the buttons and fields: the console's captions.
const char* ClickName(Control control) {
    // Indexed by the Control's integer value, so the captions must follow the enum's order. The
    // static_assert checks only the count, not the order.
    static const char* const names[] = {
        "Fehlermeldung rücksetzen", "STOP", "Start", "Stop", "Freigabe", "Heizen bis",
        "Heizen Stop", "Füllen", "Abpumpen", "Reiniger", "Regenerieren", "Korbwahl",
        "Umwälzen (Ausgang)", "Wasserweiche (Ausgang)", "Reiniger (Ausgang)",
        "Regenerieren (Ausgang)", "Heizung (Ausgang)", "Zulauf (Ausgang)", "Ablauf (Ausgang)"};
    static_assert(std::size(names) == server::ControlCount);
    return names[static_cast<int>(control)];
}

const char* FieldName(Input field) {
    // Indexed by the Input's integer value, so the captions must follow the enum's order. Unlike
    // the click names, the count is not checked here.
    static const char* const names[] = {"Start ab", "Sollwert Heizen", "Sollwert Füllen",
                                         "Korb"};
    return names[static_cast<int>(field)];
}

void DrawMachine(SplitMix64& random, plant::PlantParams& p) {
    p.inflowLitresPerSecond = random.between(InflowMin, InflowMax);
    p.heaterWatts = random.between(HeaterMin, HeaterMax);
    // Scaled rather than replaced: with CapacitySpread 0.2, the heat capacity ends up between 0.8
    // and 1.2 times its given value.
    p.machineJoulesPerKelvin *= random.between(1 - CapacitySpread, 1 + CapacitySpread);
    // One machine in four gets the wide spread of 0.3, the others 0.03.
    const double spread = random.below(4) == 0 ? TravelSpreadWide : TravelSpreadNarrow;
    for (int& ms : p.travelMs) {
        // Each travel time is scaled and rounded on its own: 1000 ms with the wide spread becomes
        // between 700 and 1300 ms.
        ms = static_cast<int>(std::lround(ms * random.between(1 - spread, 1 + spread)));
    }
    // 0 to NoiseMax counts, NoiseMax included.
    p.readingNoise = static_cast<int>(random.below(NoiseMax + 1));
}

void DrawActions(SplitMix64& random, std::vector<OperatorAction>& actions) {
    // Counts groups, not actions: a manual group adds one release, one to three clicks and maybe a
    // lock. So a seed can have more than MaxActions actions.
    const quint64 count = random.below(MaxActions + 1);
    for (quint64 i = 0; i < count; ++i) {
        const auto at = static_cast<qint64>(random.below(EventsWithinMs));
        // Of twelve values: stop 2, emergency stop 1, reset 2, start 2, and the manual panel the
        // remaining 5.
        switch (random.below(12)) {
        case 0:
        case 1:
            actions.push_back({at, Control::ProgrammStop, {}, {}});
            break;
        case 2:
            actions.push_back({at, Control::EStopButton, {}, {}});
            break;
        case 3:
        case 4:
            actions.push_back({at, Control::ResetButton, {}, {}});
            break;
        case 5:
        case 6:
            // "Start ab" holds the step a stop interrupted.
            actions.push_back({at, Control::ProgrammStart, {}, {}});
            break;
        default: {
            // The manual panel: released (or released already by a fault),
            // then a few of its functions or outputs, often a single output
            // left on for long (the heater with water, the valve).
            actions.push_back({at, Control::ManFreigabe, {}, {}});
            qint64 then = at;
            const quint64 clicks = 1 + random.below(3);
            for (quint64 c = 0; c < clicks; ++c) {
                // Each click comes 1 to 120 s after the one before. Times pile up from at, so they
                // can pass EventsWithinMs; Horizon accounts for that.
                then += static_cast<qint64>(random.between(1000, 120000));
                const ManualFunction& f = ManualFunctions()[random.below(ManualFunctions().size())];
                const QString text = f.texts.empty()
                                         ? QString()
                                         : QString::fromLatin1(f.texts[random.below(f.texts.size())]);
                actions.push_back({then, f.button, f.field, text});
            }
            // Half the groups lock the panel again, 10 to 900 s after the last click.
            if (random.below(2) == 0) { // and locked again
                actions.push_back({then + static_cast<qint64>(random.between(10000, 900000)),
                                   Control::ManFreigabe, {}, {}});
            }
            break;
        }
        }
    }
    // Stable, so actions at the same time keep the order they were drawn in, and a seed replays
    // the same.
    std::stable_sort(actions.begin(), actions.end(),
                     [](const OperatorAction& a, const OperatorAction& b) { return a.atMs < b.atMs; });
}

// A fault of a kind at a time, with its duration and size drawn where it
// has them.
FaultInjection DrawFault(SplitMix64& random, FaultKind kind, qint64 at) {
    // Kinds with no case below keep DefaultFault's values unchanged.
    FaultInjection f = DefaultFault(kind, at);
    switch (kind) {
    case FaultKind::McuUnplugged:
    case FaultKind::RelaisboardUnplugged:
        // Mostly back after a while; one in ten for good.
        f.forMs = random.below(10) == 0 ? 0 : static_cast<qint64>(random.between(2000, 180000));
        break;
    case FaultKind::SensorStartWithoutMcu:
        f.forMs = static_cast<qint64>(random.between(1000, 15000));
        break;
    case FaultKind::LooseContact:
        f.forMs = static_cast<qint64>(random.between(500, 20000));
        // The sign is drawn apart from the size: -1 times a size of 12.3 gives -12.3 K.
        f.size = (random.below(2) == 0 ? -1 : 1) * random.between(LooseContactMin, LooseContactMax);
        break;
    case FaultKind::RecordLocked:
        // The time the caller drew is overwritten. It was still drawn, so the stream stays as it
        // was.
        f.atMs = 0; // held by another writer from the start
        break;
    case FaultKind::BrokerDrop:
    case FaultKind::BrokerSlow:
    case FaultKind::BrokerGone:
        f.forMs = static_cast<qint64>(random.between(BrokerFaultMinMs, BrokerFaultMaxMs));
        break;
    case FaultKind::ClientFrozen:
        // true names the relay client, false the sensor client, as DescribeScenario prints it.
        f.relay = random.below(2) == 0;
        f.forMs = random.below(4) == 0 ? 0 : static_cast<qint64>(random.between(1000, 30000));
        break;
    case FaultKind::ClientEnded:
        f.relay = random.below(2) == 0;
        break;
    case FaultKind::StrayConnection:
        f.relay = random.below(2) == 0;
        if (random.below(4) == 0) {
            f.atMs = StrayBeforeClientsMs; // there before the clients are started
        }
        break;
    default:
        break;
    }
    return f;
}

// The kinds a seed's faults come from, and how many: any kinds, a few
// (three faults of one kind are as likely as of three kinds), one kind many
// times, or a first fault early that is held when the others come.
void DrawFaults(SplitMix64& random, std::vector<FaultInjection>& faults) {
    // Rebuilt on each call in the order of AllFaultKinds. That order decides which kind each
    // random index picks.
    std::vector<FaultKind> kinds;
    for (FaultKind kind : AllFaultKinds()) {
        if (!IsBackground(kind)) {
            kinds.push_back(kind);
        }
    }
    // Each call draws a new time in the first EventsWithinMs.
    const auto at = [&random]() { return static_cast<qint64>(random.below(EventsWithinMs)); };
    switch (random.below(4)) {
    case 0: { // any kinds
        // 0 to 3 faults, so this case can leave a seed without faults.
        const quint64 count = random.below(4);
        for (quint64 i = 0; i < count; ++i) {
            faults.push_back(DrawFault(random, kinds[random.below(kinds.size())], at()));
        }
        break;
    }
    case 1: { // a swarm: some kinds, several faults among them
        std::vector<FaultKind> chosen;
        for (FaultKind kind : kinds) {
            if (random.below(3) == 0) {
                chosen.push_back(kind);
            }
        }
        // If no kind won its one-in-three draw, one is picked, so a swarm always has a kind.
        if (chosen.empty()) {
            chosen.push_back(kinds[random.below(kinds.size())]);
        }
        // 1 to 6 faults.
        const quint64 count = 1 + random.below(6);
        for (quint64 i = 0; i < count; ++i) {
            faults.push_back(DrawFault(random, chosen[random.below(chosen.size())], at()));
        }
        break;
    }
    case 2: { // one kind, many times
        const FaultKind kind = kinds[random.below(kinds.size())];
        // 2 to 6 faults of the same kind.
        const quint64 count = 2 + random.below(5);
        for (quint64 i = 0; i < count; ++i) {
            faults.push_back(DrawFault(random, kind, at()));
        }
        break;
    }
    default: { // a fault early, held when more come on top
        // The first fault comes in the first 600 s. The others come from 600 s up to
        // EventsWithinMs, so all of them come after it.
        faults.push_back(DrawFault(random, kinds[random.below(kinds.size())],
                                   static_cast<qint64>(random.below(600000))));
        const quint64 count = 1 + random.below(4);
        for (quint64 i = 0; i < count; ++i) {
            faults.push_back(
                DrawFault(random, kinds[random.below(kinds.size())],
                          600000 + static_cast<qint64>(random.below(EventsWithinMs - 600000))));
        }
        break;
    }
    }
}

// Conditions that must change nothing the control does, each drawn on its
// own: a silent extra connection, lost replies, slow starts, a record that
// fails.
void DrawBackground(SplitMix64& random, std::vector<FaultInjection>& faults) {
    for (FaultKind kind : BackgroundKinds) {
        // Broker faults are skipped here and drawn only by DrawBroker.
        if (!IsBrokerFault(kind) && random.below(BackgroundOneIn) == 0) {
            faults.push_back(DrawFault(random, kind, static_cast<qint64>(random.below(EventsWithinMs))));
        }
    }
}

// The broker's faults, from a stream of their own (so that a seed's other
// draws stay as they were without them): each kind one in BrokerOneIn, up
// to three times.
void DrawBroker(quint64 seed, std::vector<FaultInjection>& faults) {
    // A different constant from DrawScenario's gives a separate stream. Changing the broker draws
    // cannot shift any other draw of the seed.
    SplitMix64 random(SplitMixHash(seed) ^ 0xb40cULL);
    for (FaultKind kind : BackgroundKinds) {
        // A non-broker kind is always skipped. A broker kind is skipped unless its draw is 0,
        // which happens one time in BrokerOneIn.
        if (!IsBrokerFault(kind) || random.below(BrokerOneIn) != 0) {
            continue;
        }
        const quint64 count = 1 + random.below(3);
        for (quint64 i = 0; i < count; ++i) {
            faults.push_back(DrawFault(random, kind, static_cast<qint64>(random.below(EventsWithinMs))));
        }
    }
}

// Long enough for the last event's run to end within its bound.
double Horizon(const SimOptions& options) {
    // The latest event among faults and actions; an empty scenario starts from 0.
    qint64 last = 0;
    for (const FaultInjection& f : options.faults) {
        last = std::max(last, f.atMs);
    }
    for (const OperatorAction& a : options.actions) {
        last = std::max(last, a.atMs);
    }
    // Milliseconds turned into hours: a last event at 6000 s gives (6000000 + 10938290 +
    // RunSlackMs) / 3600000 hours.
    return (last + 2 * NominalRunMs + RunSlackMs) / 3600000.0;
}

// 812375 ms gives "812.375".
QByteArray Seconds(qint64 ms) { return QByteArray::number(ms / 1000.0, 'f', 3); }

} // namespace

Scenario DrawScenario(quint64 seed) {
    // Draws in this order: nominal, machine, start step, faults, actions, background, fresh-water
    // temperature, server end. A nominal seed skips the middle draws, so its later values differ
    // from a non-nominal seed's.
    SplitMix64 random(SplitMixHash(seed) ^ 0x5eedULL);
    Scenario scenario;
    scenario.seed = seed;
    SimOptions& options = scenario.options;
    options.seed = seed;
    // One seed in NominalOneIn (8) is nominal.
    scenario.nominal = random.below(NominalOneIn) == 0;
    if (!scenario.nominal) {
        DrawMachine(random, options.plant);
        if (random.below(10) < 3) {
            // Three seeds in ten start at a step from 1 to MaxStartStep - 1; the others keep the
            // default.
            options.startStep = 1 + static_cast<int>(random.below(SimOptions::MaxStartStep - 1));
        }
        DrawFaults(random, options.faults);
        DrawActions(random, options.actions);
    }
    // Every seed, the nominal ones too: what must change nothing.
    DrawBackground(random, options.faults);
    DrawBroker(seed, options.faults);
    // Sorted after DrawBroker has appended its faults, so all faults are in time order. Equal
    // times keep their draw order.
    std::stable_sort(options.faults.begin(), options.faults.end(),
                     [](const FaultInjection& a, const FaultInjection& b) { return a.atMs < b.atMs; });
    // Drawn last, so that it leaves the other draws of a seed as they were.
    options.plant.inflowCelsius = random.between(InflowCelsiusMin, InflowCelsiusMax);
    scenario.serverEndsInOrder = random.below(2) == 0;
    // Computed only after faults and actions are final, because it depends on the last of them.
    options.hours = Horizon(options);
    options.endWhenQuiet = true;
    return scenario;
}

QByteArray DescribeScenario(const Scenario& scenario) {
    const SimOptions& o = scenario.options;
    const plant::PlantParams& p = o.plant;
    QByteArray travel;
    for (int ms : p.travelMs) {
        // Each value after the first is joined with a comma.
        travel += (travel.isEmpty() ? "" : ",") + QByteArray::number(ms);
    }
    QByteArray faults;
    for (const FaultInjection& f : o.faults) {
        faults += (faults.isEmpty() ? "" : ",") + QByteArray("{\"kind\":") +
                  JsonString(FaultKindName(f.kind)) + ",\"at_s\":" + Seconds(f.atMs);
        // A duration of 0 (for good) and a size of 0 are left out, and the client appears only for
        // kinds NamesClient accepts.
        if (f.forMs > 0) {
            faults += ",\"for_s\":" + Seconds(f.forMs);
        }
        if (f.size != 0) {
            faults += ",\"size\":" + QByteArray::number(f.size, 'f', 1);
        }
        if (NamesClient(f.kind)) {
            faults += QByteArray(",\"client\":") + (f.relay ? "\"relay\"" : "\"sensor\"");
        }
        faults += "}";
    }
    QByteArray actions;
    for (const OperatorAction& a : o.actions) {
        actions += (actions.isEmpty() ? "" : ",") + QByteArray("{\"at_s\":") + Seconds(a.atMs) +
                   ",\"click\":" + JsonString(QString::fromUtf8(ClickName(a.control)));
        if (a.field) {
            actions += ",\"field\":" + JsonString(QString::fromUtf8(FieldName(*a.field))) +
                       ",\"text\":" + JsonString(a.text);
        }
        actions += "}";
    }
    // JSON built by hand with fixed decimals for each number, so the same scenario always gives
    // the same bytes.
    return "{\"seed\":" + QByteArray::number(scenario.seed) +
           ",\"nominal\":" + (scenario.nominal ? "true" : "false") +
           ",\"start_step\":" + QByteArray::number(o.startStep) +
           ",\"machine\":{\"inflow_l_s\":" + QByteArray::number(p.inflowLitresPerSecond, 'f', 4) +
           ",\"heater_w\":" + QByteArray::number(p.heaterWatts, 'f', 0) +
           ",\"machine_j_k\":" + QByteArray::number(p.machineJoulesPerKelvin, 'f', 0) +
           ",\"inflow_c\":" + QByteArray::number(p.inflowCelsius, 'f', 1) + ",\"travel_ms\":[" +
           travel + "],\"noise\":" + QByteArray::number(p.readingNoise) + "},\"faults\":[" +
           faults + "],\"actions\":[" + actions + "],\"hours\":" +
           QByteArray::number(o.hours, 'f', 3) + ",\"server_end\":" +
           (scenario.serverEndsInOrder ? "\"in order\"" : "\"killed\"") + "}";
}

ScenarioRun RunScenario(const Scenario& scenario, ConsoleCapture::Sink console,
                        std::function<void(const TraceRow&)> trace, record::RecordStore* record) {
    Simulation sim(scenario.options);
    // Always recorded: in memory, and into a file when one is given.
    sim.record(record);
    // The checker and the lambdas below take sim, checker and trace by reference. This works
    // because all of sim's callbacks run within this function.
    PromiseChecker checker(sim, scenario.nominal);
    sim.setConsole(std::move(console));
    sim.setObserver([&checker](qint64 t) { checker.afterEvent(t); });
    sim.setTrace([&checker, &trace](const TraceRow& row) {
        // The checker sees each row before the caller's trace does.
        checker.tick(row);
        if (trace) {
            trace(row);
        }
    });
    ScenarioRun run;
    run.result = sim.run();
    sim.endServer(scenario.serverEndsInOrder);
    // The verdict is taken only after the server has ended.
    checker.finish(run.result.endMs);
    run.violation = checker.violation();
    return run;
}

Scenario ReduceScenario(const Scenario& scenario, Promise broken) {
    Scenario best = scenario;
    // Only the same promise counts: a candidate that breaks another promise, or none, is rejected.
    const auto stillBreaks = [broken](const Scenario& candidate) {
        const std::optional<Violation> v = RunScenario(candidate).violation;
        return v && v->promise == broken;
    };
    // Goes from the back, so erasing index i leaves the indices still to try valid. Each try is a
    // full run, so a reduction costs up to one run per fault and per action. Faults are reduced
    // before actions, in one pass.
    for (std::size_t i = best.options.faults.size(); i-- > 0;) {
        Scenario candidate = best;
        candidate.options.faults.erase(candidate.options.faults.begin() + static_cast<long>(i));
        if (stillBreaks(candidate)) {
            best = candidate;
        }
    }
    for (std::size_t i = best.options.actions.size(); i-- > 0;) {
        Scenario candidate = best;
        candidate.options.actions.erase(candidate.options.actions.begin() + static_cast<long>(i));
        if (stillBreaks(candidate)) {
            best = candidate;
        }
    }
    return best;
}

QByteArray ViolationLine(quint64 seed, const Violation& violation) {
    return "violation: seed " + QByteArray::number(seed) + ", " +
           PromiseName(violation.promise).toUtf8() + " at " + Seconds(violation.atMs) +
           " s: " + violation.detail.toUtf8() + "\n";
}

ExploreSummary Explore(quint64 fromSeed, quint64 count,
                       const std::function<void(const QByteArray&)>& out,
                       const std::function<void(const ExploreSummary&)>& progress) {
    QElapsedTimer wall;
    wall.start();
    ExploreSummary summary;
    summary.fromSeed = fromSeed;
    // Every promise starts at 0, so the summary line lists each one even when nothing broke it.
    for (const PromiseText& p : Promises()) {
        summary.violations[p.promise] = 0;
    }
    // Counted by difference, so seeds wrap: fromSeed = max - 1 with count 3 runs max - 1, max,
    // then 0.
    for (quint64 seed = fromSeed; seed - fromSeed < count; ++seed) {
        const Scenario scenario = DrawScenario(seed);
        const ScenarioRun run = RunScenario(scenario);
        ++summary.seeds;
        // wallMs is updated before each report, on every thousandth seed.
        if (progress && summary.seeds % 1000 == 0) {
            summary.wallMs = wall.elapsed();
            progress(summary);
        }
        if (!run.violation) {
            continue;
        }
        ++summary.violations[run.violation->promise];
        summary.violatingSeeds.push_back(seed);
        const Scenario reduced = ReduceScenario(scenario, run.violation->promise);
        // Run again to report when the reduced case breaks the promise. If it has no violation,
        // the line shows -0.001 s and an empty detail.
        const std::optional<Violation> again = RunScenario(reduced).violation;
        out(ViolationLine(seed, *run.violation) + "  scenario: " + DescribeScenario(scenario) +
            "\n  reduced: " + DescribeScenario(reduced) + "\n  reduced breaks it at " +
            Seconds(again ? again->atMs : -1) + " s: " + (again ? again->detail.toUtf8() : "") +
            "\n");
    }
    summary.wallMs = wall.elapsed();
    return summary;
}

QByteArray ExploreSummaryLine(const ExploreSummary& summary) {
    QByteArray violations;
    // Listed in the order Promises() gives; a promise missing from the map is written as 0.
    for (const PromiseText& p : Promises()) {
        const auto it = summary.violations.find(p.promise);
        violations += (violations.isEmpty() ? "" : ",") + JsonString(QString::fromLatin1(p.name)) +
                      ":" + QByteArray::number(it == summary.violations.end() ? 0 : it->second);
    }
    QByteArray seeds;
    for (quint64 seed : summary.violatingSeeds) {
        seeds += (seeds.isEmpty() ? "" : ",") + QByteArray::number(seed);
    }
    return "{\"from_seed\":" + QByteArray::number(summary.fromSeed) +
           ",\"seeds\":" + QByteArray::number(summary.seeds) + ",\"violations\":{" + violations +
           "},\"violating_seeds\":[" + seeds + "],\"wall_ms\":" +
           QByteArray::number(summary.wallMs) + "}\n";
}

} // namespace brovik::sim
