// The relay client's time from a relay command's send to its
// acknowledgement, beyond the 10 ms the board is given after each switch.
// This end polls its socket without blocking while it waits, so that its own
// wake-up from an idle core (about 0.1 ms on a virtual machine) is not
// counted as the client's.
//
// Usage: relay_ack_bench [commands, default 500]   (uses port 10021)

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::max(10, std::atoi(argv[1])) : 500;
    QTemporaryDir runtime;
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 10021)) {
        std::fprintf(stderr, "port 10021 is taken\n");
        return 2;
    }
    QProcess quint;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_RUNTIME_DIR", runtime.path());
    env.insert("QT_LOGGING_RULES", "brovik.*=false");
    quint.setProcessEnvironment(env);
    quint.start(QCoreApplication::applicationDirPath() + "/../bin/QuintSim", {});
    server.waitForNewConnection(15000);
    QTcpSocket* link = server.nextPendingConnection();
    QByteArray seen;
    while (!seen.contains(":READY")) {
        link->waitForReadyRead(5000);
        seen += link->readAll();
    }
    // Each command's time from its send to its acknowledgement, less pause.
    const auto measure = [&](const char* word, double pause) {
        std::vector<double> times;
        const QByteArray ack = QByteArray(":") + word + ";OK";
        for (int i = 0; i < count; ++i) {
            const QByteArray command = QByteArray(":") + word + ";1;1;" + (i % 2 ? "0" : "1") + ";";
            QElapsedTimer t;
            t.start();
            link->write(command);
            link->flush();
            QByteArray reply;
            while (!reply.contains(ack)) {
                link->waitForReadyRead(0);
                reply += link->readAll();
            }
            times.push_back(t.nsecsElapsed() / 1e6 - pause);
        }
        std::sort(times.begin(), times.end());
        return times;
    };
    const auto report = [&](const std::vector<double>& times) {
        const auto at = [&](double q) { return times[std::size_t(q * (times.size() - 1))]; };
        std::printf("min %.3f ms  p50 %.3f ms  p99 %.3f ms  max %.3f ms\n", times.front(), at(0.5),
                    at(0.99), times.back());
    };
    const std::vector<double> overhead = measure("SET_RELAIS", 10.0);
    // The dummy switch has no pause: its round trip is the floor that the
    // link and the two processes' wake-ups set.
    const std::vector<double> floor = measure("SET_RELAIS_DUMMY", 0.0);
    link->write(":EXIT");
    link->flush();
    quint.waitForFinished(10000);
    std::printf("%d relay commands: send -> acknowledgement beyond the 10 ms pause\n", count);
    report(overhead);
    std::printf("%d dummy switches (no pause): send -> acknowledgement\n", count);
    report(floor);
    return 0;
}
