// BrovikSim: the server and both clients against a simulated dishwasher,
// in virtual time, headless.

#include "record/adapters/RecordDatabase.h"
#include "shared/core/ConsoleMirror.h"
#include "sim/adapters/ExploreWorkers.h"
#include "sim/core/Explorer.h"
#include "sim/core/SimReport.h"
#include "sim/core/Simulation.h"

#include <QCoreApplication>
#include <QFile>
#include <QLocale>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>

namespace {

// Writes the bytes to standard output without flushing, so console lines collect in the stdio
// buffer until a flush.
void Write(const QByteArray& bytes) {
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
}

// Standard error: the output stays the same for the same seeds.
void Progress(const brovik::sim::ExploreSummary& so) {
    // Wall time is cut to whole seconds by integer division: 2999 ms prints as 2 s.
    std::fprintf(stderr, "BrovikSim: %llu seeds explored, %zu broke a promise, %lld s\n",
                 static_cast<unsigned long long>(so.seeds), so.violatingSeeds.size(),
                 static_cast<long long>(so.wallMs / 1000));
}

// Flushes after each write so that exploration output appears as each piece is ready; the explorer
// and the worker merge both get this as their writer.
void WriteNow(const QByteArray& text) {
    Write(text);
    std::fflush(stdout);
}

// Random days of the machine; the broken promises and a summary. With more
// than one job in worker processes, the same bytes.
int Explore(const brovik::sim::ParsedArguments& parsed) {
    brovik::sim::ExploreSummary summary;
    // With more than one job the work runs in worker processes started from this same executable,
    // and the result is either a failure text or the merged summary.
    if (parsed.jobs > 1) {
        auto merged =
            brovik::sim::ExploreInWorkers(QCoreApplication::applicationFilePath(), parsed.fromSeed,
                                          *parsed.explore, parsed.jobs, WriteNow, Progress);
        // A worker failure ends with status 3 and no summary line on standard output.
        if (const QString* failure = std::get_if<QString>(&merged)) {
            std::fprintf(stderr, "BrovikSim: %s\n", qPrintable(*failure));
            return 3;
        }
        summary = std::get<brovik::sim::ExploreSummary>(merged);
    } else {
        // One job: the seeds are explored in this process, with the same writer and progress
        // callbacks.
        summary = brovik::sim::Explore(parsed.fromSeed, *parsed.explore, WriteNow, Progress);
    }
    // The summary line comes last on both paths; status 1 when any seed broke a promise, 0 when
    // none did.
    WriteNow(brovik::sim::ExploreSummaryLine(summary));
    return summary.violatingSeeds.empty() ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    brovik::SetConsoleSource("brovik.server");
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("BrovikSim"));
    // The server's console speaks German, as in the real program.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));

    // mid(1) drops the program's own name.
    const brovik::sim::ParsedArguments parsed =
        brovik::sim::ParseArguments(QCoreApplication::arguments().mid(1));
    // The error is checked before help, so a command line with both fails with status 2 and the
    // usage text on standard error.
    if (!parsed.error.isEmpty()) {
        std::fprintf(stderr, "BrovikSim: %s\n\n%s", qPrintable(parsed.error),
                     qPrintable(brovik::sim::UsageText()));
        return 2;
    }
    if (parsed.help) {
        std::fputs(qPrintable(brovik::sim::UsageText()), stdout);
        return 0;
    }

    // Exploration returns here, before any trace or record file is opened.
    if (parsed.explore) {
        return Explore(parsed);
    }

    // The file object exists even without a path; whether it was opened later decides whether
    // trace rows are written at all.
    QFile trace(parsed.tracePath);
    // Truncate replaces an earlier trace at the same path. A trace that cannot be opened is status
    // 2 before anything runs.
    if (!parsed.tracePath.isEmpty() &&
        !trace.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        std::fprintf(stderr, "BrovikSim: cannot write the trace to '%s': %s\n\n%s",
                     qPrintable(parsed.tracePath), qPrintable(trace.errorString()),
                     qPrintable(brovik::sim::UsageText()));
        return 2;
    }

    // A record that cannot be written is a bad argument, said before the run.
    std::unique_ptr<brovik::record::RecordDatabase> record;
    if (!parsed.recordPath.isEmpty()) {
        // A file size limit makes a write fail, not end the process.
        std::signal(SIGXFSZ, SIG_IGN);
        // The record is opened with the default record settings and RecordEpochMs, the epoch from
        // which the simulation stamps what it records.
        record = std::make_unique<brovik::record::RecordDatabase>(
            parsed.recordPath, brovik::record::RecordDatabase::Mode::Record,
            brovik::record::RecordDatabase::Migrations(),
            brovik::server::Composition::RecordSettingsFor({}), brovik::sim::RecordEpochMs);
        // A record that fails to open ends with status 2 before any run.
        if (!record->ok()) {
            std::fprintf(stderr, "BrovikSim: cannot record into '%s': %s\n\n%s",
                         qPrintable(parsed.recordPath), qPrintable(*record->failure()),
                         qPrintable(brovik::sim::UsageText()));
            return 2;
        }
    }

    // Stays empty without a trace file, and the simulation or scenario then gets an empty
    // function. The lambda holds trace by reference; trace lives until main returns, past the run.
    std::function<void(const brovik::sim::TraceRow&)> traceRow;
    if (trace.isOpen()) {
        // The header goes out before the first row.
        trace.write(brovik::sim::TraceHeader());
        traceRow = [&trace](const brovik::sim::TraceRow& row) {
            trace.write(brovik::sim::TraceLine(row));
        };
    }

    // Only the run itself is timed, not argument parsing or opening files.
    const auto wallStart = std::chrono::steady_clock::now();
    brovik::sim::SimResult result;
    int status = 0;
    // With a replay, the status comes from whether the scenario broke a promise, not from whether
    // the program finished.
    if (parsed.replay) {
        // One seed of the explorer, with its console and what it broke.
        const brovik::sim::Scenario scenario = brovik::sim::DrawScenario(*parsed.replay);
        const brovik::sim::ScenarioRun run =
            brovik::sim::RunScenario(scenario, Write, traceRow, record.get());
        result = run.result;
        Write("scenario: " + brovik::sim::DescribeScenario(scenario) + "\n");
        if (run.violation) {
            Write(brovik::sim::ViolationLine(scenario.seed, *run.violation));
        } else {
            Write("promises kept\n");
        }
        status = run.violation ? 1 : 0;
    } else {
        // A plain run's status is exitStatus(): 0 only when the program ran to its end.
        brovik::sim::Simulation simulation(parsed.options);
        simulation.setConsole(Write);
        simulation.setTrace(traceRow);
        // Passed only when a record was opened, and before run() as record() requires.
        if (record) {
            simulation.record(record.get());
        }
        result = simulation.run();
        status = result.exitStatus();
    }
    const auto wallMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - wallStart)
                            .count();

    // Every run in the record is marked with the same chain check; when verifyChain yields
    // nothing, the chain counts as not intact.
    if (record && record->ok()) {
        // What the record keeps of each run: its hygiene figures and seal.
        const auto chain = record->verifyChain();
        for (const brovik::record::RunSummary& run : record->runs()) {
            Write(brovik::sim::RecordLine(run, chain && chain->intact));
        }
    }
    // The summary is written and stdout flushed before any stderr warnings, so standard output is
    // complete whatever follows.
    Write(brovik::sim::SummaryLine(result, wallMs));
    std::fflush(stdout);
    // A record that failed during the run only warns; it does not change the exit status.
    if (record && !record->ok()) {
        std::fprintf(stderr, "BrovikSim: the record '%s' is incomplete: %s\n",
                     qPrintable(parsed.recordPath), qPrintable(*record->failure()));
    }
    // Closing flushes the file, so write errors show in error() only after close; they are
    // reported but leave the status as it is.
    if (trace.isOpen()) {
        trace.close();
        if (trace.error() != QFileDevice::NoError) {
            std::fprintf(stderr, "BrovikSim: the trace '%s' is incomplete: %s\n",
                         qPrintable(parsed.tracePath), qPrintable(trace.errorString()));
        }
    }
    return status;
}
