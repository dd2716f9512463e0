#pragma once

// A throwaway mosquitto broker for tests: on a free loopback port, with its
// configuration in a temporary folder of its own, ended with the test.
// Every wait is on what the broker says, with a generous bound.

#include "tests/support/Program.h"
#include "tests/support/Wait.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <pwd.h>
#include <unistd.h>

namespace brovik::test {

// A mosquitto of its own: anonymous, loopback only, no persistence; extra
// lines of configuration may name files in the test's folders.
class Broker {
public:
    explicit Broker(const QString& extraConfig = {}) {
        port_ = FreePort();
        QFile config(dir_.filePath("mosquitto.conf"));
        config.open(QIODevice::WriteOnly);
        // As the test's own user: a broker started by root would otherwise
        // become the user "mosquitto", who may not read the test's files.
        config.write(QStringLiteral("listener %1 127.0.0.1\nallow_anonymous true\n"
                                    "user %2\nlog_dest stderr\nlog_type all\n")
                         .arg(port_)
                         .arg(QString::fromLocal8Bit(::getpwuid(::geteuid())->pw_name))
                         .toUtf8());
        config.write(extraConfig.toUtf8());
        config.close();
        process_.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&process_, &QProcess::readyRead,
                         [this]() { log_ += process_.readAll(); });
        process_.start(QStringLiteral("/usr/sbin/mosquitto"),
                       {QStringLiteral("-c"), config.fileName()});
        started_ = process_.waitForStarted(Patience) &&
                   WaitFor([this]() {
                       return log_.contains(QStringLiteral("listen socket on port %1")
                                                .arg(port_)
                                                .toUtf8()) ||
                              process_.state() == QProcess::NotRunning;
                   }) &&
                   process_.state() == QProcess::Running;
    }
    ~Broker() {
        process_.terminate();
        if (!process_.waitForFinished(Patience)) {
            process_.kill();
            process_.waitForFinished(Patience);
        }
    }
    bool started() const { return started_; }
    int port() const { return port_; }
    const QByteArray& log() const { return log_; }

private:
    QTemporaryDir dir_;
    QProcess process_;
    QByteArray log_;
    int port_ = 0;
    bool started_ = false;
};

} // namespace brovik::test
