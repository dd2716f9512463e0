/*
 * Runs seed chunks in child processes of this program: ExploreChunks hands out chunks, each runs
 * in a new QProcess, and as each ends its output is checked, merged in chunk order and written,
 * and the next chunk is started. A local event loop runs until every chunk is released or the
 * first failure, which kills the remaining workers. The processes are children of a local QObject,
 * so any still there are destroyed with it on return.
 */
#include "sim/adapters/ExploreWorkers.h"

#include "sim/core/ExploreChunks.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QObject>
#include <QProcess>
#include <memory>

#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/prctl.h>
#endif

namespace brovik::sim {

std::variant<ExploreSummary, QString>
ExploreInWorkers(const QString& program, quint64 fromSeed, quint64 count, int jobs,
                 const std::function<void(const QByteArray&)>& out,
                 const std::function<void(const ExploreSummary&)>& progress) {
    QElapsedTimer wall;
    wall.start();
    ExploreChunks chunks(fromSeed, count, jobs);
    QEventLoop loop;
    QObject workers; // the processes; what still runs at the end is killed with it
    QString failure;

    // Only the first failure is kept. Each process is disconnected before it is killed, so its
    // finished handler cannot run during the kill and report again.
    const auto fail = [&](const QString& error) {
        if (!failure.isEmpty()) {
            return;
        }
        failure = error + QStringLiteral("; stopped, the output holds the seeds before %1 only")
                              .arg(chunks.firstUnreleasedSeed());
        for (QProcess* process : workers.findChildren<QProcess*>()) {
            process->disconnect();
            process->kill();
            process->waitForFinished();
        }
        loop.quit();
    };

    std::function<bool()> startNext = [&]() {
        const std::optional<SeedChunk> chunk = chunks.next();
        if (!chunk) {
            return false;
        }
        // The parent lets fail reach every live process through findChildren.
        auto* process = new QProcess(&workers);
        process->setProgram(program);
        process->setArguments({QStringLiteral("--explore"), QString::number(chunk->count),
                               QStringLiteral("--from-seed"), QString::number(chunk->fromSeed)});
        // A worker's own word on standard error (a failed assertion, say)
        // goes to ours.
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->setStandardInputFile(QProcess::nullDevice());
#ifdef Q_OS_LINUX
        // A worker does not outlive us when we are killed.
        process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
#endif
        // Shared by both handlers, so what was read in pieces is still there when the process
        // finishes.
        auto output = std::make_shared<QByteArray>();
        QObject::connect(process, &QProcess::readyReadStandardOutput, process,
                         [process, output]() { *output += process->readAllStandardOutput(); });
        // The handler uses this call's locals by reference; they stay alive because the event loop
        // runs inside this call.
        QObject::connect(
            process, &QProcess::finished, process,
            [&, process, output, index = chunk->index](int exitCode, QProcess::ExitStatus status) {
                *output += process->readAllStandardOutput();
                // deleteLater, because the process is still emitting this signal.
                process->deleteLater();
                const QString error =
                    chunks.finish(index, *output, status == QProcess::NormalExit, exitCode);
                if (!error.isEmpty()) {
                    fail(error);
                    return;
                }
                // Writes every chunk that is now next in order, several at once or none when an
                // earlier chunk still runs.
                out(chunks.release([&](const ExploreSummary& so) {
                    ExploreSummary timed = so;
                    timed.wallMs = wall.elapsed();
                    if (progress) {
                        progress(timed);
                    }
                }));
                // Replaces the finished worker, so up to jobs keep running until the chunks run
                // out.
                startNext();
                if (chunks.done()) {
                    loop.quit();
                }
            });
        QObject::connect(process, &QProcess::errorOccurred, process,
                         [&, process, what = DescribeChunk(*chunk)](QProcess::ProcessError e) {
                             // Only a failed start counts here; a crash reaches finish through the
                             // finished signal as an abnormal exit.
                             if (e == QProcess::FailedToStart) {
                                 fail(QStringLiteral("the worker for %1 did not start (%2): %3")
                                          .arg(what, process->program(), process->errorString()));
                             }
                         });
        process->start();
        return true;
    };

    // Starts up to jobs workers, fewer when there are fewer chunks, and stops early once a start
    // has failed.
    for (int j = 0; j < jobs && failure.isEmpty() && startNext(); ++j) {
    }
    // A worker that failed to start may have said so already.
    if (failure.isEmpty() && !chunks.done()) {
        loop.exec();
    }
    if (!failure.isEmpty()) {
        return failure;
    }
    // Reached only when every chunk was released, so the merged summary covers all count seeds.
    ExploreSummary summary = chunks.summary();
    summary.wallMs = wall.elapsed();
    return summary;
}

} // namespace brovik::sim
