// The relay client's time from a relay command's send to its
// acknowledgement, beyond the 10 ms the board is given after each switch.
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
    std::vector<double> overhead;
    for (int i = 0; i < count; ++i) {
        const QByteArray command = QByteArray(":SET_RELAIS;1;1;") + (i % 2 ? "0" : "1") + ";";
        QElapsedTimer t;
        t.start();
        link->write(command);
        link->flush();
        QByteArray reply;
        while (!reply.contains(":SET_RELAIS;OK")) {
            link->waitForReadyRead(1000);
            reply += link->readAll();
        }
        overhead.push_back(t.nsecsElapsed() / 1e6 - 10.0);
    }
    link->write(":EXIT");
    link->flush();
    quint.waitForFinished(10000);
    std::sort(overhead.begin(), overhead.end());
    const auto at = [&](double q) { return overhead[std::size_t(q * (overhead.size() - 1))]; };
    std::printf("%d relay commands: send -> acknowledgement beyond the 10 ms pause\n", count);
    std::printf("min %.3f ms  p50 %.3f ms  p99 %.3f ms  max %.3f ms\n", overhead.front(), at(0.5),
                at(0.99), overhead.back());
    return 0;
}
