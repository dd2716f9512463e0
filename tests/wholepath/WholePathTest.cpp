// The whole path of a run, from each machine's record through the broker
// into the fleet's record, with real parts: a mosquitto, the fleet with
// SQLite, and three machines (the server's record and publisher,
// mqtt_machine_probe). Each seed draws faults and when they strike: the
// broker killed and started again, the fleet killed and started again, the
// fleet's database locked by another program, a machine killed, a
// machine's clock set back or ahead, a flood of Home Assistant's status.
// At the end, every sealed run of every machine is in the fleet exactly
// once, with its seal; each record's chain holds; the fleet witnesses each
// record file; no run was removed.
//
// Two seeds in the test command; more with --seeds N (and --from S).

#include "record/adapters/RecordDatabase.h"
#include "shared/core/SplitMix.h"
#include "tests/support/Program.h"
#include "tests/support/Wait.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <set>

using namespace brovik;
using brovik::record::RecordDatabase;

namespace {

constexpr int Machines = 3;
// Each probe writes until its record holds this many runs, counting what the record already holds,
// so a restarted probe goes on from there; all machines together reach 3 × 6 = 18 sealed runs.
constexpr int RunsEach = 6;
constexpr int IntervalMs = 400;
// One 365-day year in milliseconds, 31,536,000,000; the clock offsets in strike() are multiples of
// it.
constexpr qint64 Year = 365LL * 24 * 3600 * 1000;
constexpr int Long = 120000; // ms: a bound against hangs only

// The programs, from the build (or from BROVIK_FLEET / MACHINE_PROBE in the
// environment, for a long run beside a build that goes on).
QString FleetProgram() { return qEnvironmentVariable("BROVIK_FLEET", BROVIK_FLEET); }
QString ProbeProgram() { return qEnvironmentVariable("MACHINE_PROBE", MACHINE_PROBE); }

using brovik::test::FreePort;
using brovik::test::Program;

// Returns the number after --seeds, or 2 when the flag is absent or last; a value that is not a
// number gives 0 from toInt, and then no seed runs.
int Seeds() {
    const QStringList args = QCoreApplication::arguments();
    const qsizetype at = args.indexOf("--seeds");
    return at >= 0 && at + 1 < args.size() ? args[at + 1].toInt() : 2;
}

// Returns the number after --from, or 1; with --from 7 --seeds 3 the test runs seeds 7, 8 and 9.
quint64 FirstSeed() {
    const QStringList args = QCoreApplication::arguments();
    const qsizetype at = args.indexOf("--from");
    return at >= 0 && at + 1 < args.size() ? args[at + 1].toULongLong() : 1;
}

class Path {
public:
    // HOME and the XDG directories point into the temporary directory, so the fleet and the probes
    // read and write no settings outside it. The runtime directory is made owner-only, as that
    // variable requires. The broker listens on loopback at the free port. It logs
    // information-level lines to stderr, which startBroker waits on, and its per-client queue
    // bound is raised to 100000.
    explicit Path(quint64 seed) : random_(seed) {
        port_ = FreePort();
        env_ = QProcessEnvironment::systemEnvironment();
        env_.insert("QT_QPA_PLATFORM", "offscreen");
        env_.insert("HOME", dir_.path());
        env_.insert("XDG_CONFIG_HOME", dir_.filePath("config"));
        env_.insert("XDG_DATA_HOME", dir_.filePath("data"));
        env_.insert("XDG_RUNTIME_DIR", dir_.filePath("run"));
        QDir().mkpath(dir_.filePath("run"));
        QFile::setPermissions(dir_.filePath("run"), QFile::ReadOwner | QFile::WriteOwner |
                                                        QFile::ExeOwner);
        QFile config(dir_.filePath("mosquitto.conf"));
        config.open(QIODevice::WriteOnly);
        config.write(QStringLiteral("listener %1 127.0.0.1\nallow_anonymous true\n"
                                    "log_dest stderr\nlog_type error\nlog_type warning\nlog_type notice\n"
                                    "log_type information\n"
                                    "max_queued_messages 100000\n")
                         .arg(port_)
                         .toUtf8());
    }

    // One record file per machine in the temporary directory, named like the machine id.
    QString record(int machine) const {
        return dir_.filePath(QStringLiteral("spuele-%1.sqlite").arg(machine));
    }
    QString machineId(int machine) const { return QStringLiteral("spuele-%1").arg(machine); }
    QString fleetDb() const { return dir_.filePath("fleet.sqlite"); }

    // Replaces any earlier broker Program and waits for the log line that names this port.
    bool startBroker() {
        broker_ = std::make_unique<Program>("mosquitto");
        broker_->process.start("/usr/sbin/mosquitto", {"-c", dir_.filePath("mosquitto.conf")});
        return broker_->waitFor(QStringLiteral("listen socket on port %1").arg(port_));
    }
    // The fleet is taken as up once it prints "verbunden".
    bool startFleet() {
        fleet_ = std::make_unique<Program>("BrovikFleet");
        fleet_->process.setProcessEnvironment(env_);
        fleet_->process.start(FleetProgram(), {"--host", "127.0.0.1", "--port",
                                             QString::number(port_), "--db", fleetDb()});
        return fleet_->waitFor("verbunden");
    }
    // Replaces the Program in the machine's slot without waiting for it; an offset of 0 gives the
    // machine the right time.
    void startMachine(int machine, qint64 offsetMs = 0) {
        auto& m = machines_[machine];
        m = std::make_unique<Program>(machineId(machine));
        m->process.setProcessEnvironment(env_);
        m->process.start(ProbeProgram(),
                         {record(machine), machineId(machine), QString::number(port_),
                          QString::number(RunsEach), QString::number(IntervalMs),
                          QString::number(offsetMs)});
    }
    // Runs written by the machines so far (by what their records hold).
    int written() {
        // Counts sealed runs only, those with a non-empty hash (a NULL hash also fails <>). A
        // missing record adds 0, and a failed query adds -1, so a read error only delays waits on
        // this count.
        int total = 0;
        for (int i = 0; i < Machines; ++i) {
            total += Count(record(i), "SELECT COUNT(*) FROM runs WHERE hash <> ''");
        }
        return total;
    }
    int unconfirmed() {
        int total = 0;
        for (int i = 0; i < Machines; ++i) {
            const int n = Count(record(i), "SELECT COUNT(*) FROM runs WHERE fleet_confirmed = 0"
                                           " OR hash IS NULL OR hash = ''");
            // A failed query counts as 1000, so a read error can never make unconfirmed() reach 0;
            // a missing record still counts 0.
            total += n < 0 ? 1000 : n;
        }
        return total;
    }
    // Reads through the sqlite3 shell in a separate process with a 5 s busy timeout, so a record a
    // probe holds locked is waited on rather than failed. The output must parse as one integer,
    // else -1.
    static int Count(const QString& file, const QString& sql) {
        if (!QFileInfo::exists(file)) {
            return 0;
        }
        QProcess tool;
        tool.start("sqlite3", {"-cmd", ".timeout 5000", file, sql});
        tool.waitForFinished(30000);
        bool ok = false;
        const int n = tool.readAllStandardOutput().trimmed().toInt(&ok);
        return ok ? n : -1;
    }

    // One fault, drawn.
    QString strike() {
        // Kinds 0 to 5 are the cases below and 6 is the flood. A machine is drawn even when
        // unused, so every strike takes exactly two draws and a seed's sequence of draws stays
        // fixed.
        const int kind = int(random_.below(7));
        const int machine = int(random_.below(Machines));
        switch (kind) {
        case 0:
            broker_->kill();
            // EXPECT rather than ASSERT: a failed restart is recorded, and the run goes on to show
            // what followed.
            EXPECT_TRUE(startBroker()) << broker_->dump(6000);
            return "broker killed and started again";
        case 1:
            fleet_->kill();
            EXPECT_TRUE(startFleet()) << fleet_->dump(6000);
            return "fleet killed and started again";
        case 2: {
            // Held until the fleet says its record failed (or a bound).
            QProcess lock;
            // A second sqlite3 shell takes an exclusive lock on the fleet's database; the echoed
            // 'held' proves the lock is taken before the wait starts.
            lock.start("sqlite3", {"-cmd", ".timeout 5000", fleetDb()});
            lock.waitForStarted();
            lock.write("BEGIN EXCLUSIVE;\nSELECT 'held';\n");
            test::WaitFor([&]() { return lock.readAllStandardOutput().contains("held"); });
            // Marks how much fleet output exists, so only an "ausgefallen" printed after the lock
            // is matched.
            const qsizetype from = fleet_->output().size();
            // The result is not checked: after 12 s the lock is released whether or not the fleet
            // reported its failure.
            fleet_->waitFor("ausgefallen", from, 12000);
            lock.write("COMMIT;\n.quit\n");
            lock.closeWriteChannel();
            lock.waitForFinished(10000);
            return "fleet's database locked";
        }
        case 3:
            // Killed, then restarted with the right clock; it resumes from the runs its record
            // holds, and a run cut off unsealed stays unsealed.
            machines_[machine]->kill();
            startMachine(machine);
            return QStringLiteral("machine %1 killed and started again").arg(machine);
        case 4:
            machines_[machine]->end(Long);
            // Ended within the Long bound rather than killed, then restarted 819,936,000,000 ms
            // behind.
            startMachine(machine, -26 * Year);
            return QStringLiteral("machine %1's clock set back 26 years").arg(machine);
        case 5:
            machines_[machine]->end(Long);
            // 9 years ahead is 283,824,000,000 ms.
            startMachine(machine, 9 * Year);
            return QStringLiteral("machine %1's clock set ahead 9 years").arg(machine);
        default: {
            QProcess flood;
            // With -l, mosquitto_pub publishes each stdin line as one message to
            // homeassistant/status.
            flood.start("mosquitto_pub", {"-h", "127.0.0.1", "-p", QString::number(port_), "-t",
                                          "homeassistant/status", "-l"});
            flood.waitForStarted();
            QByteArray lines;
            // 20,000 messages: every hundredth (i % 100 == 50) is "offline", 200 in all, the other
            // 19,800 "online".
            for (int i = 0; i < 20000; ++i) {
                lines += (i % 100 == 50) ? "offline\n" : "online\n";
            }
            flood.write(lines);
            flood.closeWriteChannel();
            flood.waitForFinished(Long);
            return "a flood of Home Assistant's status";
        }
        }
    }

    void run() {
        // Broker, then fleet, must be up before any machine starts; an ASSERT failure returns from
        // run() at once.
        ASSERT_TRUE(startBroker()) << broker_->dump(6000);
        ASSERT_TRUE(startFleet()) << fleet_->dump(6000);
        for (int i = 0; i < Machines; ++i) {
            startMachine(i);
        }
        // Three faults, each once the machines have written a drawn number
        // of runs.
        QStringList faults;
        for (int f = 0; f < 3; ++f) {
            // A count from 0 to 17. The three counts come in any order, and a count already
            // reached strikes at once; the wait's result is ignored, so after Long the fault
            // strikes anyway.
            const int at = int(random_.below(Machines * RunsEach));
            test::WaitFor([&]() { return written() >= at; }, Long);
            faults << strike();
        }
        // Builds the failure message; gtest evaluates what is streamed into an assertion only when
        // it fails.
        const auto story = [&]() {
            return faults.join("; ").toStdString() + "\n" + fleet_->dump(6000) + "\n" +
                   machines_[0]->dump(6000) + "\n" + machines_[1]->dump(6000) + "\n" +
                   machines_[2]->dump(6000);
        };
        // Every machine back to its right time, and every run confirmed.
        for (int i = 0; i < Machines; ++i) {
            // Only machines not running are started again, with offset 0; a machine still running
            // after a clock fault keeps its offset.
            if (!machines_[i]->running()) {
                startMachine(i);
            }
        }
        ASSERT_TRUE(test::WaitFor([&]() { return written() >= Machines * RunsEach; }, Long))
            << story();
        // Sealed first, then confirmed: every run in every record must have a seal and
        // fleet_confirmed set.
        ASSERT_TRUE(test::WaitFor([&]() { return unconfirmed() == 0; }, Long)) << story();
        // All programs are ended before their databases are read, so none holds a lock during
        // check().
        for (auto& m : machines_) {
            EXPECT_TRUE(m->end(Long));
        }
        EXPECT_TRUE(fleet_->end(Long));
        check(story);
        // Set only when run() gets this far; an earlier ASSERT leaves it empty.
        faults_ = faults;
    }
    const QStringList& faults() const { return faults_; }

    template <typename Story>
    void check(const Story& story) {
        // What the fleet holds.
        std::map<std::tuple<QString, QString, qint64>, std::vector<QString>> held;
        int variants = -1;
        {
            // A named connection in an inner scope: db and both queries are destroyed before
            // removeDatabase, which Qt requires.
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "fleet-check");
            db.setDatabaseName(fleetDb());
            ASSERT_TRUE(db.open());
            QSqlQuery q(db);
            ASSERT_TRUE(q.exec("SELECT machine_id, record_id, run_id, seal FROM runs"));
            while (q.next()) {
                held[{q.value(0).toString(), q.value(1).toString(), q.value(2).toLongLong()}]
                    .push_back(q.value(3).toString());
            }
            QSqlQuery v(db);
            ASSERT_TRUE(v.exec("SELECT COUNT(*) FROM run_variants") && v.next());
            variants = v.value(0).toInt();
        }
        QSqlDatabase::removeDatabase("fleet-check");
        // The fleet must hold no row in run_variants.
        EXPECT_EQ(variants, 0) << story();
        std::size_t sealed = 0;
        for (int i = 0; i < Machines; ++i) {
            RecordDatabase file(record(i), RecordDatabase::Mode::View);
            ASSERT_TRUE(file.ok()) << file.failure()->toStdString();
            const auto chain = file.verifyChain();
            ASSERT_TRUE(chain);
            EXPECT_TRUE(chain->intact) << machineId(i).toStdString() << ": "
                                       << chain->why.toStdString() << "\n" << story();
            std::vector<record::RunSummary> runs = file.runs();
            std::set<qint64> ids;
            for (const record::RunSummary& run : runs) {
                ids.insert(run.id);
                // An unsealed run, such as one cut off by a kill, is not looked for in the fleet,
                // but its id still counts toward the gap check below.
                if (run.hash.isEmpty()) {
                    continue;
                }
                ++sealed;
                const auto it = held.find({machineId(i), run.recordId, run.id});
                ASSERT_TRUE(it != held.end())
                    << machineId(i).toStdString() << " run " << run.id << " not in the fleet\n"
                    << story();
                // Exactly one seal, equal to the record's hash: this catches both duplicates and a
                // differing seal.
                EXPECT_EQ(it->second, std::vector<QString>{run.hash}) << story();
            }
            // Nothing removed: the runs from 1 on, each there.
            ASSERT_FALSE(ids.empty());
            EXPECT_EQ(*ids.begin(), 1);
            // Together with the line above, ids form 1..n without a gap; {1, 2, 4} gives size 3
            // against a largest id of 4.
            EXPECT_EQ(qint64(ids.size()), *ids.rbegin()) << story();
            EXPECT_GE(ids.size(), std::size_t(RunsEach));
            // The fleet witnesses the file.
            QProcess witness;
            witness.setProcessEnvironment(env_);
            witness.setProcessChannelMode(QProcess::MergedChannels);
            // The fleet program in witness mode checks this record file against its database;
            // channels are merged so its output reaches the message.
            witness.start(FleetProgram(), {"--db", fleetDb(), "--witness", machineId(i), record(i)});
            ASSERT_TRUE(witness.waitForFinished(Long));
            EXPECT_EQ(witness.exitCode(), 0) << witness.readAll().toStdString() << story();
        }
        // Every sealed run matched a distinct key, so equal sizes mean the fleet holds no run that
        // is not sealed in some record.
        EXPECT_EQ(held.size(), sealed) << story();
    }

private:
    // Declared first, so it exists before the constructor body uses it and is removed last, after
    // every Program member is destroyed.
    QTemporaryDir dir_;
    // Every draw comes from here, so a seed repeats the same fault kinds, machines and counts,
    // though not their timing.
    SplitMix64 random_;
    int port_ = 0;
    QProcessEnvironment env_;
    std::unique_ptr<Program> broker_;
    std::unique_ptr<Program> fleet_;
    std::unique_ptr<Program> machines_[Machines];
    QStringList faults_;
};

// Each seed gets its own Path, with its own temporary directory, port and processes; the loop
// stops at the first seed that fails.
TEST(WholePath, EveryRunReachesTheFleetOnceWithItsSealThroughEveryFault) {
    const quint64 first = FirstSeed();
    const int seeds = Seeds();
    for (quint64 seed = first; seed < first + quint64(seeds); ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        Path path(seed);
        path.run();
        if (HasFatalFailure() || HasFailure()) {
            std::fprintf(stderr, "whole path: seed %llu broke\n",
                         static_cast<unsigned long long>(seed));
            return;
        }
        std::fprintf(stderr, "whole path: seed %llu held (%s)\n",
                     static_cast<unsigned long long>(seed), qPrintable(path.faults().join("; ")));
    }
}

} // namespace
