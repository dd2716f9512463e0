// The server's handling of what its clients send: a server core on memory
// ports, with the machine model, the process functions, the wash program
// and the supervision behind it, in virtual time. The fuzzer plays both
// clients.
//
// Input: records, one a line (see FuzzSupport.h):
//   M<block>  the sensor client sends block (bytes as they are)
//   R<block>  the relay client sends block
//   T<ms>     time passes (at most 1 s an input), timers and slices run
//   C<n>      the operator clicks button n (see ButtonOf) if it is enabled
//             (the window lets nothing else be clicked)
// Other records are skipped. After the last one, what is due runs (the
// rest of a block's slices); time passes only through T records.
//
// The server is built once, started ("Bereit", both links ready) and then
// reused; it is built anew every RebuildEvery inputs, so that nothing grows
// without bound; the test mode is off and on by turns. BROVIK_FUZZ_FRESH=1
// builds it anew for every input, once with the test mode off and once with
// it on, so that an input found in a long run can be replayed by itself.

#include "fuzz/FuzzSupport.h"
#include "server/core/ServerMain.h"
#include "shared/core/LinkProtocol.h"
#include "shared/core/MemoryLink.h"
#include "shared/core/VirtualClock.h"

#include <QHash>
#include <memory>

namespace brovik::fuzz {
namespace {

using namespace brovik::server;

constexpr int RebuildEvery = 2000;

// The window, reduced to what the core asks back: the enabled state of
// each control as last shown and the edit fields' texts as the form has them.
class NullWindow : public OperatorView {
public:
    void appendLog(const QString&) override {}
    bool keepsLog() const override { return false; }
    void appendTip(const QString&) override {}
    void appendInfo(const QString&) override {}
    void showStatus(const QString&) override {}
    void showError(const QString&) override {}
    void showState(const ConsoleState& state) override { state_ = state; }
    QString inputText(Input field) const override {
        switch (field) {
        case Input::Startab:
            return QStringLiteral("0");
        case Input::HeizenSollwert:
            return QStringLiteral("40");
        case Input::FuellenSollwert:
            return QStringLiteral("2,5");
        case Input::Korb:
            return QStringLiteral("1");
        }
        return {};
    }
    void setInputText(Input, const QString&) override {}
    bool umwaelzenChecked() const override { return false; }

    bool isEnabled(Control control) const { return state_.enabled(control); }

private:
    ConsoleState state_;
};

class NoLauncher : public ClientLauncher {
public:
    bool launch(const QString&) override { return false; }
};

class NoEnd : public ProcessEnd {
public:
    void endProcess(int) override {}
};

// The buttons an input can click: the program's, the supervision's and the
// manual panel's.
constexpr Control Buttons[] = {
    Control::ProgrammStart,   Control::ProgrammStop,    Control::EStopButton,
    Control::ResetButton,     Control::ManFreigabe,     Control::ManHeizenBis,
    Control::ManHeizenStop,   Control::ManFuellenBis,   Control::ManAbpumpen,
    Control::ManReiniger,     Control::ManRegenerieren, Control::ManKorbwahl,
    Control::Man2Umwaelzen,   Control::Man2Korbwahl,    Control::Man2Reiniger,
    Control::Man2Regenerieren, Control::Man2Heizung,    Control::Man2Zulauf,
    Control::Man2Ablauf,
};

// The button a click record names: by its number in Buttons (leading
// digits), else by its first byte; both taken modulo the number of buttons.
Control ButtonOf(const QByteArray& payload) {
    const qint64 first = payload.isEmpty() ? 0 : static_cast<unsigned char>(payload.at(0));
    return Buttons[LeadingNumber(payload, 1000, first) % std::size(Buttons)];
}

struct ServerWorld {
    explicit ServerWorld(bool testMode)
        : server(clock, mcuPort, relPort, window, launcher, end, ServerConfig{testMode}),
          mcuClient(clock, mcuPort), relClient(clock, relPort) {
        mcuPort.setKeepWritten(false);
        relPort.setKeepWritten(false);
        mcuClient.setKeepWritten(false);
        relClient.setKeepWritten(false);
        server.FormCreate();
        // Both clients come up as the real ones do, and the server gets
        // through its start-up to "Bereit".
        for (MemoryClientPort* client : {&mcuClient, &relClient}) {
            client->connectToServer();
        }
        clock.runDue();
        for (MemoryClientPort* client : {&mcuClient, &relClient}) {
            client->write(FrameClientMessage(QStringLiteral("WELCOME")));
        }
        clock.advance(2000);
        for (MemoryClientPort* client : {&mcuClient, &relClient}) {
            client->write(FrameClientMessage(QStringLiteral("READY")));
        }
        clock.advance(2500);
        BROVIK_FUZZ_CHECK(server.links().MCUReady() && server.links().RELReady());
    }

    void run(const std::vector<Record>& records) {
        TimeBudget time;
        for (const Record& record : records) {
            switch (record.kind) {
            case 'M':
                mcuClient.write(record.payload);
                clock.runDue();
                break;
            case 'R':
                relClient.write(record.payload);
                clock.runDue();
                break;
            case 'T':
                clock.advance(time.take(record.payload));
                break;
            case 'C':
                click(ButtonOf(record.payload));
                clock.runDue();
                break;
            default:
                break;
            }
        }
        clock.runDue();
    }

    void click(Control control) {
        if (window.isEnabled(control)) {
            server.Click(control);
        }
    }

    VirtualClock clock;
    MemoryServerPort mcuPort{clock};
    MemoryServerPort relPort{clock};
    NullWindow window;
    NoLauncher launcher;
    NoEnd end;
    ServerMain server;
    MemoryClientPort mcuClient;
    MemoryClientPort relClient;
};

std::unique_ptr<ServerWorld> world;
int inputs = 0;
bool fresh = false;

} // namespace
} // namespace brovik::fuzz

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // Room for a message beyond the length limit and for more than a slice of
    // messages.
    brovik::fuzz::TargetDefaults(argc, argv, "-max_len=320", true);
    brovik::fuzz::QuietProcess();
    brovik::fuzz::fresh = qEnvironmentVariableIntValue("BROVIK_FUZZ_FRESH") != 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace brovik::fuzz;
    const std::vector<Record> records = Records(data, size);
    if (fresh) {
        for (const bool testMode : {false, true}) {
            ServerWorld once(testMode);
            once.run(records);
        }
        return 0;
    }
    if (!world || ++inputs >= RebuildEvery) {
        // Test mode off and on by turns: the loops wait for real readings,
        // or complete at once.
        static bool testMode = true;
        testMode = !testMode;
        world.reset();
        world = std::make_unique<ServerWorld>(testMode);
        inputs = 0;
    }
    world->run(records);
    return 0;
}
