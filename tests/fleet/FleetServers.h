#pragma once

// Throwaway servers for the fleet's tests: a mosquitto broker and a
// PostgreSQL cluster, each on a free loopback port with its configuration
// and data in a temporary folder of its own, ended with the test; and a
// small publisher that plays a machine. Every wait is on what the server
// says or sends, with a generous bound.

#include "tests/support/Broker.h"
#include "tests/support/Program.h"
#include "tests/support/Wait.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <atomic>
#include <mosquitto.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace brovik::test {

// A machine at a broker: publishes and waits until the broker has each
// QoS 1 message. kill() ends it without a goodbye, so that the broker
// sends its last will.
class Publisher {
public:
    Publisher(int port, const QString& clientId, const QByteArray& willTopic = {},
              const QByteArray& will = {}) {
        mosquitto_lib_init();
        mosq_ = mosquitto_new(clientId.toUtf8().constData(), true, this);
        mosquitto_publish_callback_set(mosq_, [](mosquitto*, void* self, int) {
            ++static_cast<Publisher*>(self)->acked_;
        });
        mosquitto_connect_callback_set(mosq_, [](mosquitto*, void* self, int rc) {
            if (rc == 0) {
                static_cast<Publisher*>(self)->connected_ = true;
            }
        });
        if (!willTopic.isEmpty()) {
            mosquitto_will_set(mosq_, willTopic.constData(), int(will.size()), will.constData(),
                               1, true);
        }
        connected_ = false;
        ok_ = mosquitto_connect(mosq_, "127.0.0.1", port, 30) == MOSQ_ERR_SUCCESS &&
              mosquitto_loop_start(mosq_) == MOSQ_ERR_SUCCESS &&
              WaitFor([this]() { return connected_.load(); });
    }
    ~Publisher() {
        if (mosq_) {
            mosquitto_disconnect(mosq_);
            mosquitto_loop_stop(mosq_, false);
            mosquitto_destroy(mosq_);
        }
    }
    bool ok() const { return ok_; }

    // Returns once the broker has it (QoS 1).
    bool publish(const QByteArray& topic, const QByteArray& payload, bool retain = false) {
        const int before = acked_;
        const int rc = mosquitto_publish(mosq_, nullptr, topic.constData(), int(payload.size()),
                                         payload.constData(), 1, retain);
        return rc == MOSQ_ERR_SUCCESS && WaitFor([&]() { return acked_ > before; });
    }

    // Many at once; returns once the broker has all of them.
    bool publishAll(const QByteArray& topic, const std::vector<QByteArray>& payloads) {
        const int before = acked_;
        for (const QByteArray& payload : payloads) {
            if (mosquitto_publish(mosq_, nullptr, topic.constData(), int(payload.size()),
                                  payload.constData(), 1, false) != MOSQ_ERR_SUCCESS) {
                return false;
            }
        }
        return WaitFor([&]() { return acked_ >= before + int(payloads.size()); });
    }

    void kill() {
        mosquitto_loop_stop(mosq_, true);
        mosquitto_destroy(mosq_); // the socket closes without DISCONNECT
        mosq_ = nullptr;
    }

private:
    mosquitto* mosq_ = nullptr;
    std::atomic<int> acked_{0};
    std::atomic<bool> connected_{false};
    bool ok_ = false;
};

// A PostgreSQL cluster of its own (trust on loopback, user "brovik"). As
// root, initdb runs as "nobody"; skipped() says why when it cannot run.
class PgCluster {
public:
    PgCluster() {
        const QString bin = QStringLiteral("/usr/lib/postgresql/15/bin/");
        if (!QFile::exists(bin + "initdb")) {
            why_ = "PostgreSQL 15 is not installed (/usr/lib/postgresql/15/bin/initdb)";
            return;
        }
        QStringList prefix;
        if (geteuid() == 0) {
            const QString runuser = QStandardPaths::findExecutable(QStringLiteral("runuser"));
            if (runuser.isEmpty()) {
                why_ = "running as root without runuser: initdb refuses root";
                return;
            }
            prefix = {runuser, QStringLiteral("-u"), QStringLiteral("nobody"), QStringLiteral("--")};
            if (QProcess::execute(QStringLiteral("chown"),
                                  {QStringLiteral("nobody"), dir_.path()}) != 0) {
                why_ = "cannot hand the cluster's folder to nobody";
                return;
            }
        }
        port_ = FreePort();
        const QString data = dir_.filePath("data");
        if (!run(prefix, bin + "initdb",
                 {"-D", data, "-A", "trust", "-U", "brovik", "--no-sync", "-E", "UTF8",
                  "--locale=C"})) {
            why_ = "initdb failed: " + output_.toStdString();
            return;
        }
        if (!run(prefix, bin + "pg_ctl",
                 {"-D", data, "-w", "-t", "60", "-l", dir_.filePath("log"), "-o",
                  QStringLiteral("-p %1 -k %2 -c listen_addresses=127.0.0.1 -c fsync=off")
                      .arg(port_)
                      .arg(dir_.path()),
                  "start"})) {
            why_ = "pg_ctl start failed: " + output_.toStdString();
            return;
        }
        prefix_ = prefix;
        bin_ = bin;
        running_ = true;
    }
    ~PgCluster() {
        if (running_) {
            run(prefix_, bin_ + "pg_ctl", {"-D", dir_.filePath("data"), "-w", "-m", "immediate", "stop"});
        }
    }
    bool running() const { return running_; }
    const std::string& why() const { return why_; }
    QString connection() const {
        return QStringLiteral("host=127.0.0.1 port=%1 dbname=postgres user=brovik").arg(port_);
    }

private:
    bool run(const QStringList& prefix, const QString& program, const QStringList& args) {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.setWorkingDirectory(dir_.path());
        QStringList all = prefix;
        all << program << args;
        process.start(all.takeFirst(), all);
        const bool ok = process.waitForStarted(Patience) && process.waitForFinished(120000) &&
                        process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
        output_ = QString::fromUtf8(process.readAll());
        return ok;
    }

    QTemporaryDir dir_;
    QStringList prefix_;
    QString bin_;
    QString output_;
    std::string why_;
    int port_ = 0;
    bool running_ = false;
};

} // namespace brovik::test
