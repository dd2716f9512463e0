#pragma once

// A program a test started, with its merged output kept; and a free
// loopback port. Every wait is on what the program says, with a bound
// against hangs only.

#include "tests/support/Wait.h"

#include <QHostAddress>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <string>

namespace brovik::test {

inline quint16 FreePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

class Program {
public:
    explicit Program(QString name) : name_(std::move(name)) {
        process.setProcessChannelMode(QProcess::MergedChannels);
    }
    ~Program() { kill(); }

    QString output() {
        text_ += QString::fromUtf8(process.readAll());
        return text_;
    }
    QStringList lines() { return output().split(u'\n', Qt::SkipEmptyParts); }
    bool waitFor(const QString& part, qsizetype from = 0, int ms = Patience) {
        return WaitFor([&]() { return output().indexOf(part, from) >= 0; }, ms);
    }
    int count(const QString& part) { return output().count(part); }
    bool running() const { return process.state() == QProcess::Running; }
    // Ends it without a word (SIGKILL).
    void kill() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    // Asks it to end (SIGTERM) and waits at most ms; whether it ended.
    bool end(int ms) {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(ms)) {
                return false;
            }
        }
        output();
        return true;
    }
    // Its name and output (the last tail characters of it, when given).
    std::string dump(qsizetype tail = -1) {
        const QString text = tail < 0 ? output() : output().right(tail);
        return (name_ + ":\n" + text).toStdString();
    }

    QProcess process;

private:
    QString name_;
    QString text_;
};

} // namespace brovik::test
