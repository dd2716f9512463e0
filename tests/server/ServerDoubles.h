#pragma once

// Test doubles for the server core: a view that records what it is told, a
// launcher and a process end that record their calls, and a memory port
// that time-stamps what the server does with it.

#include "server/core/ClientLauncher.h"
#include "server/core/OperatorView.h"
#include "shared/core/LinkProtocol.h"
#include "shared/core/MemoryLink.h"
#include "shared/core/ProcessEnd.h"
#include "tests/support/QtPrinters.h"

#include <QString>
#include <QStringList>
#include <map>
#include <utility>
#include <vector>

namespace brovik::server::test {

class RecordingView : public OperatorView {
public:
    void appendLog(const QString& text) override { log.append(text); }
    void appendTip(const QString& text) override { tips.append(text); }
    void appendInfo(const QString& text) override { info.append(text); }
    void showStatus(const QString& text) override { status.append(text); }
    void showError(const QString& text) override { errors.append(text); }
    void showState(const ConsoleState& shown) override {
        state = shown;
        ++states;
    }
    QString inputText(Input field) const override { return inputs.at(field); }
    void setInputText(Input field, const QString& text) override { inputs[field] = text; }
    bool umwaelzenChecked() const override { return umwaelzen; }

    QStringList log;
    QStringList tips;
    QStringList info;
    QStringList status; // every text shown, in order
    QStringList errors;
    ConsoleState state; // as last shown
    int states = 0;     // how often it was shown
    // The fields start with the form's texts.
    std::map<Input, QString> inputs{{Input::Startab, "0"},
                                    {Input::HeizenSollwert, "40"},
                                    {Input::FuellenSollwert, "2,5"},
                                    {Input::Korb, "1"}};
    bool umwaelzen = false;
};

// Records what it is asked to start and end; the programs it starts run
// until they are ended (force) or told to be gone.
class RecordingLauncher : public ClientLauncher {
public:
    bool launch(const QString& fileName) override {
        launched.append(fileName);
        return true;
    }
    bool running(const QString& fileName) const override { return runs.contains(fileName); }
    void end(const QString& fileName, bool force) override {
        ended.append(fileName + (force ? " SIGKILL" : " SIGTERM"));
    }
    QStringList launched;
    QStringList runs;  // the programs that run now (none unless a test says so)
    QStringList ended; // "Quint SIGTERM", "Quint SIGKILL"
};

// Records one line per event, with the clock's time, into a shared timeline.
using Timeline = QStringList;

class RecordingProcessEnd : public ProcessEnd {
public:
    RecordingProcessEnd(Clock& clock, Timeline& timeline) : clock_(clock), timeline_(timeline) {}
    void endProcess(int exitCode) override {
        ++calls;
        timeline_.append(QStringLiteral("%1 end %2").arg(clock_.now()).arg(exitCode));
    }
    int calls = 0;

private:
    Clock& clock_;
    Timeline& timeline_;
};

class TimelinePort : public MemoryServerPort {
public:
    TimelinePort(Clock& clock, QString name, Timeline& timeline)
        : MemoryServerPort(clock), clock_(clock), name_(std::move(name)), timeline_(timeline) {}

    void broadcast(const QByteArray& bytes) override {
        timeline_.append(
            QStringLiteral("%1 %2 %3").arg(clock_.now()).arg(name_, QString::fromUtf8(bytes)));
        MemoryServerPort::broadcast(bytes);
    }
    void close() override {
        timeline_.append(QStringLiteral("%1 %2 close").arg(clock_.now()).arg(name_));
        MemoryServerPort::close();
    }

    // A connection's peer process, where a test gives one.
    std::optional<bool> connectionOfProcess(ConnectionId connection, qint64 pid) const override {
        const auto it = peers.find(connection);
        return it == peers.end() ? std::nullopt : std::optional<bool>(it->second == pid);
    }
    std::map<ConnectionId, qint64> peers;

    // The messages broadcast so far, without their frame.
    QStringList sent() const {
        QStringList messages;
        for (const QByteArray& frame : written()) {
            messages.append(QString::fromUtf8(frame.mid(1, frame.size() - 2)));
        }
        return messages;
    }

private:
    Clock& clock_;
    QString name_;
    Timeline& timeline_;
};

// A client on a memory port that records what it receives.
class ScriptedMemoryClient {
public:
    ScriptedMemoryClient(Clock& clock, MemoryServerPort& server) : port(clock, server) {
        port.onData = [this](const QByteArray& block) {
            received.append(QString::fromUtf8(block));
        };
        port.onDisconnected = [this]() { disconnected = true; };
    }
    void connect() { port.connectToServer(); }
    void send(const QString& message) { port.write(FrameClientMessage(message)); }
    void sendRaw(const QByteArray& block) { port.write(block); }

    MemoryClientPort port;
    QStringList received; // one entry per block
    bool disconnected = false;
};

} // namespace brovik::server::test
