// The fleet at the size of a large site: one broker (a throwaway
// mosquitto), the fleet's subscriber, logic and SQLite record as the
// program wires them, and a publisher that replays RUNS_PER_DAY runs a day
// for DAYS days of MACHINES machine ids, as fast as the broker takes them
// (at most 2,000 unacknowledged). Reports:
//   - messages a second, from the first run published to the last stored;
//   - the record's size afterwards;
//   - the window's table with every machine: a whole reload (sorted) and a
//     state change of each machine in turn (the row and its sorted place);
//   - the delay from a state change published to it stored and shown: the
//     fleet told of it (its row changed) and the batch committed.
// Usage: fleet_bench [machines] [days] [runs_per_day]   (default 1000 30 8)

#include "fleet/adapters/FleetDatabase.h"
#include "fleet/adapters/FleetFeed.h"
#include "fleet/adapters/MqttSubscriber.h"
#include "fleet/core/Fleet.h"
#include "fleet/ui/FleetTableModel.h"
#include "shared/adapters/QtClock.h"
#include "tests/fleet/FleetMessages.h"
#include "tests/fleet/FleetServers.h"

#include <QApplication>
#include <QDateTime>
#include <QDirIterator>
#include <QFileInfo>
#include <QLocale>
#include <QSortFilterProxyModel>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using namespace brovik::fleet;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

QString Id(int machine) { return QStringLiteral("spuele-%1").arg(machine, 4, 10, QLatin1Char('0')); }

// Publishes on a thread of its own, keeping at most `window` unacknowledged.
class Replayer {
public:
    Replayer(int port, int machines, int days, int perDay)
        : machines_(machines), days_(days), perDay_(perDay) {
        mosq_ = mosquitto_new("replayer", true, this);
        mosquitto_max_inflight_messages_set(mosq_, 0);
        mosquitto_publish_callback_set(mosq_, [](mosquitto*, void* self, int) {
            ++static_cast<Replayer*>(self)->acked_;
        });
        mosquitto_connect(mosq_, "127.0.0.1", port, 60);
        mosquitto_loop_start(mosq_);
    }
    ~Replayer() {
        if (thread_.joinable()) {
            thread_.join();
        }
        mosquitto_disconnect(mosq_);
        mosquitto_loop_stop(mosq_, false);
        mosquitto_destroy(mosq_);
    }
    qint64 total() const { return qint64(machines_) * days_ * perDay_; }
    void start() {
        thread_ = std::thread([this]() {
            const QDateTime first(QDate(2026, 1, 1), QTime(6, 0), Qt::UTC);
            qint64 sent = 0;
            for (int day = 0; day < days_; ++day) {
                for (int run = 0; run < perDay_; ++run) {
                    const QString start = first.addDays(day).addSecs(run * 5600).toString(Qt::ISODateWithMs);
                    for (int m = 0; m < machines_; ++m) {
                        while (sent - acked_ >= 2000) {
                            std::this_thread::yield();
                        }
                        const QByteArray payload = brovik::test::RunJson(
                            Id(m), day * perDay_ + run + 1, start,
                            (m + run) % 25 == 0 ? QStringLiteral("not-held") : QStringLiteral("held"));
                        const QByteArray topic = brovik::test::Topic(Id(m), "run");
                        mosquitto_publish(mosq_, nullptr, topic.constData(), int(payload.size()),
                                          payload.constData(), 1, false);
                        ++sent;
                    }
                }
            }
        });
    }
    void publish(const QByteArray& topic, const QByteArray& payload, int qos, bool retain) {
        mosquitto_publish(mosq_, nullptr, topic.constData(), int(payload.size()), payload.constData(),
                          qos, retain);
    }

private:
    mosquitto* mosq_;
    int machines_, days_, perDay_;
    std::atomic<qint64> acked_{0};
    std::thread thread_;
};

qint64 FolderBytes(const QString& dir) {
    qint64 bytes = 0;
    QDirIterator it(dir, QDir::Files);
    while (it.hasNext()) {
        bytes += QFileInfo(it.next()).size();
    }
    return bytes;
}

double Percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * (values.size() - 1) + 0.5))];
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const int machines = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int days = argc > 2 ? std::atoi(argv[2]) : 30;
    const int perDay = argc > 3 ? std::atoi(argv[3]) : 8;

    // The fleet's queue at the broker is not bounded here: a site's centre
    // broker keeps what its fleet has not taken yet (docs/mqtt.md).
    brovik::test::Broker broker(QStringLiteral("max_queued_messages 0\nmax_inflight_messages 0\n"));
    if (!broker.started()) {
        std::fprintf(stderr, "mosquitto did not start:\n%s\n", broker.log().constData());
        return 1;
    }
    QTemporaryDir dir;
    FleetDatabase db({dir.filePath("fleet.sqlite"), {}});
    QStringList log;
    Fleet fleet(db, [&](const QString& line) { log << line; });
    BrokerSettings settings;
    settings.port = broker.port();
    settings.clientId = QStringLiteral("fleet-bench");
    MqttSubscriber subscriber(settings);
    brovik::QtClock wall;
    FleetFeed feed(subscriber, fleet, db, wall);
    bool connected = false;
    QObject::connect(&subscriber, &MqttSubscriber::connectionChanged,
                     [&](bool up, const QString&) { connected = up; });
    QString error;
    if (!subscriber.start(&error) || !brovik::test::WaitFor([&]() { return connected; })) {
        std::fprintf(stderr, "no subscription: %s\n", qPrintable(error));
        return 1;
    }

    Replayer replayer(broker.port(), machines, days, perDay);
    std::printf("fleet_bench: %d machines, %d days, %d runs a day: %lld run messages\n", machines,
                days, perDay, static_cast<long long>(replayer.total()));
    const auto begin = Clock::now();
    replayer.start();
    const bool all = brovik::test::WaitFor(
        [&]() { return fleet.counts().runsStored + fleet.counts().runsDuplicate >= replayer.total(); },
        3600 * 1000);
    const double seconds = Ms(Clock::now() - begin) / 1000;
    std::printf("runs stored %lld of %lld (duplicates %lld, rejected %lld) in %.1f s: %.0f messages/s\n",
                static_cast<long long>(fleet.counts().runsStored),
                static_cast<long long>(replayer.total()),
                static_cast<long long>(fleet.counts().runsDuplicate),
                static_cast<long long>(fleet.counts().rejected), seconds,
                fleet.counts().received / seconds);
    if (!all || db.failure()) {
        std::fprintf(stderr, "not all runs arrived%s\n", db.failure() ? qPrintable(": " + *db.failure()) : "");
        return 1;
    }
    std::printf("record: %.1f MiB (SQLite with its journal), %lld runs, %.0f bytes a run\n",
                FolderBytes(dir.path()) / 1048576.0, static_cast<long long>(db.runCount()),
                double(FolderBytes(dir.path())) / db.runCount());

    // Every machine a state, so that each row is full.
    for (int m = 0; m < machines; ++m) {
        replayer.publish(brovik::test::Topic(Id(m), "availability"), "online", 1, true);
        replayer.publish(brovik::test::Topic(Id(m), "state"),
                         brovik::test::StateJson(Id(m), "2026-02-01T06:00:00.000Z", "heating", 15, 50 + m % 15),
                         0, true);
    }
    brovik::test::WaitFor([&]() { return fleet.counts().received >= replayer.total() + 2 * machines; });

    // The window's table: sorted by temperature, as an operator might.
    FleetTableModel model(fleet, [&wall]() { return wall.wallMs(); });
    QSortFilterProxyModel sorted;
    sorted.setSortRole(Qt::UserRole);
    sorted.setDynamicSortFilter(true);
    sorted.setSourceModel(&model);
    sorted.sort(FleetTableModel::Temperatur);
    auto t = Clock::now();
    model.reload();
    const double reloadMs = Ms(Clock::now() - t);
    // Each machine's row changed once (its view taken anew, the proxy's
    // order kept), as a state message does through the fleet.
    QList<QByteArray> states;
    for (int m = 0; m < machines; ++m) {
        states << brovik::test::StateJson(Id(m), "2026-02-01T06:00:01.000Z", "washing", 16, 80 - m % 30);
    }
    fleet.setChanged([&](int index) { model.machineChanged(index); });
    t = Clock::now();
    db.beginBatch();
    for (int m = 0; m < machines; ++m) {
        fleet.receive(brovik::test::Topic(Id(m), "state"), states[m], wall.wallMs());
    }
    db.endBatch();
    const double changesMs = Ms(Clock::now() - t);
    std::printf("table of %d machines: reload and sort %.1f ms; a state change of every machine "
                "(stored, row and order updated) %.1f ms, %.1f µs each\n",
                model.rowCount(), reloadMs, changesMs, changesMs * 1000 / machines);

    // The delay of one state change: published, stored and its row changed.
    std::vector<double> delays;
    int target = -1;
    Clock::time_point sentAt;
    bool seen = false;
    fleet.setChanged([&](int index) {
        model.machineChanged(index);
        if (index == target) {
            seen = true;
        }
    });
    QObject::connect(&feed, &FleetFeed::batchDone, [&](int) {
        if (seen && target >= 0) {
            delays.push_back(Ms(Clock::now() - sentAt));
            target = -1;
        }
    });
    for (int i = 0; i < 200; ++i) {
        const int m = (i * 37) % machines;
        seen = false;
        target = fleet.indexOf(Id(m));
        sentAt = Clock::now();
        replayer.publish(brovik::test::Topic(Id(m), "state"),
                         brovik::test::StateJson(
                             Id(m),
                             QDateTime(QDate(2026, 2, 1), QTime(7, 0), Qt::UTC)
                                 .addSecs(i)
                                 .toString(Qt::ISODateWithMs),
                             "heating", 17, 60 + i % 5),
                         0, true);
        brovik::test::WaitFor([&]() { return target < 0; }, 10000);
    }
    if (delays.size() < 2) {
        std::fprintf(stderr, "state changes not seen\n");
        return 1;
    }
    std::printf("state change published → stored and shown: p50 %.2f ms, p99 %.2f ms, worst %.2f ms (%zu)\n",
                Percentile(delays, 0.5), Percentile(delays, 0.99), Percentile(delays, 1.0), delays.size());
    if (!log.isEmpty()) {
        std::printf("log: %s\n", qPrintable(log.first()));
    }
    return 0;
}
