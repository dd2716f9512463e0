// A machine for the whole-path test: the record and the publisher the
// server composes (the same classes, its own thread for the record, its own
// thread for the broker), writing a short finished run every interval until
// its record holds the number of runs asked for, and publishing them to the
// fleet. Its wall clock may be set off by an offset (a clock set back or
// ahead). Says on standard error what the server would tell the operator.
//
//   mqtt_machine_probe RECORD MACHINE_ID PORT RUNS INTERVAL_MS OFFSET_MS

#include "mqtt/adapters/MosquittoClient.h"
#include "record/adapters/RecordDatabase.h"
#include "record/adapters/ThreadedRecordStore.h"
#include "mqtt/core/MqttPublisher.h"
#include "shared/adapters/QtClock.h"
#include "shared/adapters/TerminationSignals.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QTimer>
#include <cstdio>

using namespace brovik;
using namespace brovik::mqtt;
using namespace brovik::record;

namespace {

void Say(const QString& line) {
    std::fprintf(stderr, "probe: %s\n", qPrintable(line));
    std::fflush(stderr);
}

RecordBatch ShortRun(qint64 startMs) {
    RecordBatch batch;
    batch.begin = RecordBatch::Begin{QStringLiteral("Normal 65°C"), startMs, 1, "probe", "probe"};
    batch.steps = {{startMs, 15}};
    for (int i = 0; i < 3; ++i) {
        RunSample s;
        s.tMs = startMs + 1000LL * i;
        s.step = 15;
        s.temperature = 65.0 + i;
        batch.samples.push_back(s);
    }
    batch.end = RecordBatch::End{startMs + 3000, RunEnd::Finished, {}, {}, {}, {}};
    return batch;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 7) {
        std::fprintf(stderr, "mqtt_machine_probe RECORD MACHINE_ID PORT RUNS INTERVAL_MS OFFSET_MS\n");
        return 2;
    }
    const QString path = args[1];
    const int runs = args[4].toInt();
    const int interval = args[5].toInt();
    const qint64 offset = args[6].toLongLong();

    int existing = 0;
    if (QFileInfo::exists(path)) {
        RecordDatabase view(path, RecordDatabase::Mode::View);
        existing = static_cast<int>(view.runs().size());
    }
    QtClock clock(offset); // a machine whose clock is set wrong by offset
    ThreadedRecordStore store(path, {}, [&clock](Task reply) { clock.post(std::move(reply)); });
    MqttSettings settings;
    settings.host = QStringLiteral("127.0.0.1");
    settings.port = args[3].toInt();
    settings.machineId = args[2];
    settings.keepaliveS = 5;
    settings.fleet = true;
    settings.resendS = 2;
    MosquittoClient client(settings,
                           [identity = store.identity()]() { return identity->wait(3000); });
    MqttPublisher publisher(clock, client, &store, settings,
                            MqttPublisher::Hooks{[]() { return MqttStateInput{}; },
                                                 [](const QString& t) { Say("tip: " + t); },
                                                 [](const QString& t) { Say("log: " + t); }});
    client.start(publisher);

    int written = existing;
    QTimer writer;
    QObject::connect(&writer, &QTimer::timeout, [&]() {
        for (const QString& notice : store.takeNews().notices) {
            Say("tip: " + notice);
        }
        if (written < runs) {
            store.write(ShortRun(clock.wallMs()));
            ++written;
            Say(QStringLiteral("run written %1").arg(written));
        }
    });
    writer.start(interval);
    TerminationSignals termination([&app]() { app.quit(); });
    const int status = app.exec();
    client.finish(1000);
    store.finish(2000);
    return status;
}
