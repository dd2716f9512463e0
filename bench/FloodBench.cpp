// What a flooding peer costs each program: its resident memory before a
// flood and a while after it, how long its rhythm on the wire stalls
// during the flood (the server: the longest gap between two polls on the
// other link, normally 2000 ms; a client: the longest wait between two
// answers while it works a flood off), and for a client how long a CHECK
// waits for its answer once the flood is over. (tests/system/FloodTest.cpp
// checks what the programs do in a flood; the times are measured here.)
//
// Usage: flood_bench [seconds of flood, default 60]
// Run from the build folder's bench directory; uses the fixed ports, so
// nothing else may use them meanwhile.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>
#include <utility>

namespace {

qint64 RssKiB(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').first().toLongLong();
        }
    }
    return -1;
}

void RunEvents(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}

QByteArray FloodBlock(const QByteArray& valid) {
    QByteArray flood = ':' + QByteArray(1 << 20, 'X');
    for (int i = 0; i < 100000; ++i) {
        flood += ':' + valid;
    }
    return flood;
}

// Arrivals of message starts on a socket, and the longest gap between them.
struct Wire {
    // answerChecks: the peer plays a healthy client of the server.
    Wire(QTcpSocket* s, QByteArray watched, bool answerChecks)
        : socket(s), watched(std::move(watched)) {
        clock.start();
        QObject::connect(socket, &QTcpSocket::readyRead, [this, answerChecks]() {
            const QByteArray bytes = socket->readAll();
            // The last bytes before these, so that a reply split between two
            // reads is still found.
            recent = recent.right(16) + bytes;
            if (bytes.contains(this->watched)) {
                ++arrivals;
                const qint64 now = clock.elapsed();
                if (measuring && last >= 0) {
                    longest = std::max(longest, now - last);
                }
                last = now;
            }
            if (answerChecks && bytes.contains(":CHECK;")) {
                socket->write(":CHECK;OK");
            }
            if (!answerChecks && recent.contains(":CHECK;OK")) {
                checkAnswered = true;
            }
            seen += bytes.size();
        });
    }
    void keepFull(const QByteArray& block) {
        // Another block whenever the last has gone out.
        if (socket->bytesToWrite() < block.size() / 4) {
            socket->write(block);
        }
    }
    QTcpSocket* socket;
    QByteArray watched;
    QElapsedTimer clock;
    bool measuring = false;
    qint64 last = -1;
    qint64 longest = 0;
    qint64 seen = 0;
    int arrivals = 0;
    QByteArray recent;
    bool checkAnswered = false;
};

struct Result {
    const char* program;
    qint64 start, before, after, longestMs;
    qint64 checkMs; // -1: not measured
};

// A CHECK to a client, and the time until its answer (-1: none in 15 s).
qint64 CheckTime(Wire& wire) {
    wire.checkAnswered = false;
    QElapsedTimer asked;
    asked.start();
    wire.socket->write(":CHECK");
    while (!wire.checkAnswered && asked.elapsed() < 15000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return wire.checkAnswered ? asked.elapsed() : -1;
}

std::unique_ptr<QProcess> Start(const QString& program, const QString& runtime) {
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_RUNTIME_DIR", runtime);
    env.insert("QT_LOGGING_RULES", "brovik.*=false");
    process->setProcessEnvironment(env);
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    process->start(program, {});
    process->waitForStarted();
    return process;
}

// A first 5 s flood brings what is bounded up to its bounds (the error box,
// the buffers, the server's log list, as about 35 minutes of polling do);
// then the measured flood, during which `measured` keeps its longest gap.
// Returns the resident memory before the measured flood and 5 s after it:
// what it adds would stay.
std::pair<qint64, qint64> FloodTwice(const QProcess& process, Wire& flooder, Wire& measured,
                                     const QByteArray& block, int seconds) {
    QElapsedTimer flood;
    flood.start();
    while (flood.elapsed() < 5000) {
        flooder.keepFull(block);
        RunEvents(20);
    }
    RunEvents(3000);
    const qint64 before = RssKiB(process.processId());
    flood.start();
    measured.last = -1;
    measured.measuring = true;
    while (flood.elapsed() < seconds * 1000) {
        flooder.keepFull(block);
        RunEvents(20);
    }
    measured.measuring = false;
    RunEvents(5000);
    return {before, RssKiB(process.processId())};
}

Result FloodClient(const char* name, const QString& program, quint16 port, const QByteArray& valid,
                   const QByteArray& answer, int seconds, const QString& runtime) {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, port);
    auto process = Start(program, runtime);
    server.waitForNewConnection(15000);
    Wire wire(server.nextPendingConnection(), answer, false);
    RunEvents(4000); // started, ready
    const qint64 start = RssKiB(process->processId());
    const auto [before, after] = FloodTwice(*process, wire, wire, FloodBlock(valid), seconds);
    const qint64 checkMs = CheckTime(wire);
    process->kill(); // an EXIT would wait behind what is still queued
    process->waitForFinished(10000);
    return {name, start, before, after, wire.longest, checkMs};
}

Result FloodServer(const QString& program, int seconds) {
    QTemporaryDir folder;
    const QString copy = folder.filePath("BrovikServer");
    QFile::copy(program, copy);
    QDir().mkdir(folder.filePath("run"));
    auto process = Start(copy, folder.filePath("run"));
    QTcpSocket mcuSocket, relSocket;
    QElapsedTimer starting;
    starting.start();
    while (starting.elapsed() < 15000) {
        mcuSocket.abort();
        mcuSocket.connectToHost(QHostAddress::LocalHost, 10020);
        if (mcuSocket.waitForConnected(200)) {
            break;
        }
        RunEvents(100);
    }
    relSocket.connectToHost(QHostAddress::LocalHost, 10021);
    relSocket.waitForConnected(5000);
    Wire mcu(&mcuSocket, ":GET_TEMP;", true), rel(&relSocket, ":CHECK;", true);
    mcuSocket.write(":WELCOME:READY");
    relSocket.write(":WELCOME:READY");
    RunEvents(8000); // ready, polling
    const qint64 start = RssKiB(process->processId());
    const auto [before, after] = FloodTwice(*process, rel, mcu, FloodBlock("READY"), seconds);
    process->terminate();
    process->waitForFinished(10000);
    return {"BrovikServer", start, before, after, mcu.longest, -1};
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    const QString bin = QCoreApplication::applicationDirPath() + QStringLiteral("/../bin/");
    QTemporaryDir runtime;
    const Result results[] = {
        FloodServer(bin + "BrovikServer", seconds),
        FloodClient("TarvoSim", bin + "TarvoSim", 10020, "GET_TEMP", ":GET_TEMP;", seconds,
                    runtime.path()),
        FloodClient("QuintSim", bin + "QuintSim", 10021, "LOCK;1", ":LOCK;OK", seconds,
                    runtime.path()),
    };
    std::printf("%d s of flood (1 MB message + 100,000 valid messages per block, without end)\n",
                seconds);
    std::printf("%-14s %13s %18s %13s %10s %14s %12s\n", "program", "RSS at start",
                "after a 5 s flood", "after", "growth", "longest stall", "CHECK after");
    for (const Result& r : results) {
        std::printf("%-14s %9lld KiB %14lld KiB %9lld KiB %6lld KiB %11lld ms", r.program, r.start,
                    r.before, r.after, r.after - r.before, r.longestMs);
        if (r.checkMs >= 0) {
            std::printf(" %9lld ms\n", r.checkMs);
        } else {
            std::printf(" %12s\n", "-");
        }
    }
    std::printf("(growth: from after the first flood, which fills what is bounded, to 5 s after\n"
                " the measured one)\n");
    std::printf("(server: between two polls on the other link, 2000 ms when nothing stalls;\n"
                " clients: between two answers while a flood is worked off)\n");
    std::printf("(CHECK after: a client's answer to a CHECK sent 5 s after the flood)\n");
    return 0;
}
