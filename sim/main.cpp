// BrovikSim: the server and both clients against a simulated dishwasher,
// in virtual time, headless.

#include "shared/core/ConsoleMirror.h"
#include "sim/core/SimReport.h"
#include "sim/core/Simulation.h"

#include <QCoreApplication>
#include <QFile>
#include <QLocale>
#include <chrono>
#include <cstdio>

int main(int argc, char** argv) {
    brovik::SetConsoleSource("brovik.server");
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("BrovikSim"));
    // The server's console speaks German, as in the real program.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));

    const brovik::sim::ParsedArguments parsed =
        brovik::sim::ParseArguments(QCoreApplication::arguments().mid(1));
    if (!parsed.error.isEmpty()) {
        std::fprintf(stderr, "BrovikSim: %s\n\n%s", qPrintable(parsed.error),
                     qPrintable(brovik::sim::UsageText()));
        return 2;
    }
    if (parsed.help) {
        std::fputs(qPrintable(brovik::sim::UsageText()), stdout);
        return 0;
    }

    QFile trace(parsed.tracePath);
    if (!parsed.tracePath.isEmpty() &&
        !trace.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        std::fprintf(stderr, "BrovikSim: cannot write the trace to '%s': %s\n\n%s",
                     qPrintable(parsed.tracePath), qPrintable(trace.errorString()),
                     qPrintable(brovik::sim::UsageText()));
        return 2;
    }

    brovik::sim::Simulation simulation(parsed.options);
    simulation.setConsole([](const QByteArray& line) {
        std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    });
    if (trace.isOpen()) {
        trace.write(brovik::sim::TraceHeader());
        simulation.setTrace([&trace](const brovik::sim::TraceRow& row) {
            trace.write(brovik::sim::TraceLine(row));
        });
    }

    const auto wallStart = std::chrono::steady_clock::now();
    const brovik::sim::SimResult result = simulation.run();
    const auto wallMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - wallStart)
                            .count();

    const QByteArray summary = brovik::sim::SummaryLine(result, wallMs);
    std::fwrite(summary.constData(), 1, static_cast<size_t>(summary.size()), stdout);
    std::fflush(stdout);
    if (trace.isOpen()) {
        trace.close();
        if (trace.error() != QFileDevice::NoError) {
            std::fprintf(stderr, "BrovikSim: the trace '%s' is incomplete: %s\n",
                         qPrintable(parsed.tracePath), qPrintable(trace.errorString()));
        }
    }
    return result.exitStatus();
}
