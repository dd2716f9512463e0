#pragma once

// Test doubles for the client cores: a recording view (and one for each
// client's own display), a recorded process end, a journal of what happened
// in order, and a test that plays the server over the in-memory link in
// virtual time.

#include "client_frame/core/ClientFrame.h"
#include "client_frame/core/ClientView.h"
#include "relay_client/core/RelayClient.h"
#include "relay_client/core/TRelaisboardDriver.h"
#include "sensor_client/core/SensorClient.h"
#include "sensor_client/core/SensorDisplay.h"
#include "shared/core/LinkProtocol.h"
#include "shared/core/MemoryLink.h"
#include "shared/core/ProcessEnd.h"
#include "shared/core/VirtualClock.h"

#include <QString>
#include <QStringList>
#include <map>
#include <ostream>
#include <vector>

// Readable texts in test failures.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace brovik::client::test {

// Everything observable, in the order it happened.
using Journal = QStringList;

struct Balloon {
    QString text;
    bool error = false;
    bool operator==(const Balloon&) const = default;
};

class RecordingView : public ClientView {
public:
    explicit RecordingView(Journal& journal) : journal_(journal) {}
    void StatusMessage(const QString& text) override {
        statuses.append(text);
        journal_.append(QStringLiteral("status:") + text);
    }
    void BalloonHint(const QString& text, bool error) override {
        balloons.push_back({text, error});
        journal_.append(QStringLiteral("balloon:") + text);
    }
    void ShowError(const QString& text) override {
        errors.append(text);
        journal_.append(QStringLiteral("error:") + text);
    }
    void HideMainWindow() override {
        ++hides;
        journal_.append(QStringLiteral("hide"));
    }

    QStringList statuses;
    std::vector<Balloon> balloons;
    QStringList errors;
    int hides = 0;

protected:
    Journal& journal_;
};

// The relay client's view: the panels it paints go into the journal.
class RelayRecorder : public RecordingView, public relay::RelaisboardReport {
public:
    using RecordingView::RecordingView;
    void StatusMessage(const QString& text) override { RecordingView::StatusMessage(text); }
    void SetRelaisGUIState(int board, int relay, int code) override {
        journal_.append(QStringLiteral("gui:%1,%2,%3").arg(board).arg(relay).arg(code));
    }
    void SetRelaisGUIStateZerobyte() override { journal_.append(QStringLiteral("gui:zerobyte")); }
};

// The sensor client's view: the values and the button panel it shows last.
class SensorRecorder : public RecordingView, public sensor::SensorDisplay {
public:
    using RecordingView::RecordingView;
    void StatusMessage(const QString& text) override { RecordingView::StatusMessage(text); }
    void ShowValue(sensor::SensorLabel label, qint64 value) override {
        shown[label] = sensor::SensorValueText(label, value);
    }
    void ShowWWTaster(bool pressed) override { taster = pressed; }
    std::map<sensor::SensorLabel, QString> shown;
    bool taster = false;
};

class RecordingEnd : public ProcessEnd {
public:
    explicit RecordingEnd(Journal& journal) : journal_(journal) {}
    void endProcess(int exitCode) override {
        ++calls;
        code = exitCode;
        journal_.append(QStringLiteral("end"));
    }
    int calls = 0;
    int code = -1;

private:
    Journal& journal_;
};

// The client's port, writing every sent message into the journal the moment
// it leaves.
class JournalingPort : public ClientPort {
public:
    JournalingPort(ClientPort& inner, Journal& journal) : inner_(inner), journal_(journal) {
        inner_.onConnected = [this]() { forward(onConnected); };
        inner_.onDisconnected = [this]() { forward(onDisconnected); };
        inner_.onError = [this](int code) {
            if (onError) {
                onError(code);
            }
        };
        inner_.onData = [this](const QByteArray& block) {
            if (onData) {
                onData(block);
            }
        };
    }
    void connectToServer() override { inner_.connectToServer(); }
    bool isActive() const override { return inner_.isActive(); }
    void write(const QByteArray& bytes) override {
        if (inner_.isActive()) {
            for (const QString& message : SplitBlock(bytes)) {
                journal_.append(QStringLiteral("sent:") + message);
            }
        }
        inner_.write(bytes);
    }
    void close() override { inner_.close(); }

private:
    static void forward(const std::function<void()>& fn) {
        if (fn) {
            fn();
        }
    }
    ClientPort& inner_;
    Journal& journal_;
};

// A connect that never completes.
class PendingPort : public ClientPort {
public:
    void connectToServer() override { ++connects; }
    bool isActive() const override { return false; }
    void write(const QByteArray&) override { ++writes; }
    void close() override {}
    int connects = 0;
    int writes = 0;
};

// Runs what is due, round after round: a blocking pause moves time on, so
// what was posted during a handler (a reply's delivery, say) falls due later
// and runs in a further round.
inline void Settle(VirtualClock& clock) {
    for (int round = 0; round < 16; ++round) {
        clock.runDue();
    }
}

// The test's side of the link.
class MemoryServer {
public:
    explicit MemoryServer(VirtualClock& clock, bool open = true) : port(clock), clock_(clock) {
        if (open) {
            port.open(nullptr);
        }
        port.onData = [this](auto, const QByteArray& block) {
            for (const QString& message : SplitBlock(block)) {
                received.append(message);
            }
        };
    }
    void send(const QString& message) { port.broadcast(FrameServerMessage(message)); }
    void sendBlock(const QByteArray& block) { port.broadcast(block); }
    // Sends the messages, runs what they set off, and returns the client's
    // replies to them.
    QStringList exchange(const QStringList& messages) {
        received.clear();
        for (const QString& message : messages) {
            send(message);
        }
        Settle(clock_);
        return received;
    }

    MemoryServerPort port;
    QStringList received;

private:
    VirtualClock& clock_;
};

// The settings of each client; the relay client's where a test needs one.
using relay::RelayProfile;
using sensor::SensorProfile;

} // namespace brovik::client::test
