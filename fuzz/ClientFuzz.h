#pragma once

// What the two client targets share: a client (frame, command table and
// simulation driver) on a memory link in virtual time, the fuzzer playing
// the server.
//
// Input: records, one a line (see FuzzSupport.h):
//   S<block>  the server sends block (bytes as they are)
//   T<ms>     time passes (at most 1 s an input), timers and slices run
//   D         the server drops the connection
// Other records are skipped. After the last one, what is due runs (the
// rest of a block's slices); time passes only through T records.
//
// The client is built once, started ("Bereit") and then reused; it is built
// anew every RebuildEvery inputs, so that nothing grows without bound, and
// after an input that ended it (EXIT, a dropped connection). With
// BROVIK_FUZZ_FRESH=1 it is built anew for every input, so that an input
// found in a long run can be replayed by itself. Every frame the client
// sends must be one of the protocol's messages.

#include "client_frame/core/ClientFrame.h"
#include "fuzz/FuzzSupport.h"
#include "relay_client/core/TRelaisboardDriver.h"
#include "sensor_client/core/SensorDisplay.h"
#include "shared/core/LinkProtocol.h"
#include "shared/core/MemoryLink.h"
#include "shared/core/VirtualClock.h"

#include <QRegularExpression>
#include <memory>

namespace brovik::fuzz {

// The client's window, its value display and its relay display: nothing
// shown.
class NullClientWindow : public client::ClientView,
                         public client::sensor::SensorDisplay,
                         public client::relay::RelaisboardReport {
public:
    void StatusMessage(const QString&) override {}
    void BalloonHint(const QString&, bool) override {}
    void ShowError(const QString&) override {}
    void HideMainWindow() override {}
    void ShowValue(client::sensor::SensorLabel, qint64) override {}
    void ShowWWTaster(bool) override {}
    void SetRelaisGUIState(int, int, int) override {}
    void SetRelaisGUIStateZerobyte() override {}
};

class EndFlag : public ProcessEnd {
public:
    void endProcess(int) override { ++calls; }
    int calls = 0;
};

// Parts: the client's driver and command table, built from (clock, window),
// with hooks() and a static Profile().
template <typename Parts> class ClientWorld {
public:
    ClientWorld() {
        server.onData = [](auto, const QByteArray& block) { CheckReply(block); };
        server.open(nullptr);
        server.setKeepWritten(false);
        port.setKeepWritten(false);
        frame.FormCreate();
        // Connected, driver started, "READY" sent, window hidden.
        clock.advance(3000);
        BROVIK_FUZZ_CHECK(frame.startupStep() == 2 && !frame.startupTimerEnabled());
        BROVIK_FUZZ_CHECK(port.isActive() && !frame.ended());
    }

    void run(const std::vector<Record>& records) {
        TimeBudget time;
        for (const Record& record : records) {
            switch (record.kind) {
            case 'S':
                server.broadcast(record.payload);
                clock.runDue();
                break;
            case 'T':
                clock.advance(time.take(record.payload));
                break;
            case 'D':
                server.close();
                clock.runDue();
                // A client whose connection is lost ends.
                BROVIK_FUZZ_CHECK(frame.ended());
                break;
            default:
                break;
            }
        }
        clock.runDue();
        // A client ends once, and only through its orderly end.
        BROVIK_FUZZ_CHECK(end.calls <= 1);
        BROVIK_FUZZ_CHECK(frame.ended() == (end.calls == 1));
    }

    bool ended() const { return frame.ended(); }

    // Whatever it receives, a client sends only the protocol's messages, one
    // frame a write.
    static void CheckReply(const QByteArray& block) {
        static const QRegularExpression legal(
            QStringLiteral("^(WELCOME|READY|ERROR|EXIT|[A-Z_]+;(OK|ERROR|-?[0-9]+))$"));
        const TSTringdynarray messages = SplitBlock(block);
        BROVIK_FUZZ_CHECK(block.startsWith(MessageStart) && messages.size() == 1);
        BROVIK_FUZZ_CHECK(legal.match(messages.at(0)).hasMatch());
    }

private:
    VirtualClock clock;
    MemoryServerPort server{clock};
    MemoryClientPort port{clock, server};
    NullClientWindow window;
    EndFlag end;
    Parts parts{clock, window};
    client::ClientFrame frame{clock, port, window, parts.hooks(), end, Parts::Profile()};
};

// The whole of one client target's LLVMFuzzerTestOneInput.
template <typename Parts> int RunClientInput(const std::uint8_t* data, std::size_t size) {
    constexpr int RebuildEvery = 2000;
    static std::unique_ptr<ClientWorld<Parts>> world;
    static int inputs = 0;
    static const bool fresh = qEnvironmentVariableIntValue("BROVIK_FUZZ_FRESH") != 0;

    const std::vector<Record> records = Records(data, size);
    if (fresh) {
        ClientWorld<Parts>().run(records);
        return 0;
    }
    if (!world || world->ended() || ++inputs >= RebuildEvery) {
        world.reset();
        world = std::make_unique<ClientWorld<Parts>>();
        inputs = 0;
    }
    world->run(records);
    return 0;
}

} // namespace brovik::fuzz
