#include "server/core/ServerMain.h"

namespace brovik::server {

ServerMain::ServerMain(Clock& clock, ServerPort& mcuPort, ServerPort& relPort, OperatorView& view,
                       ClientLauncher& launcher, ProcessEnd& processEnd, ServerConfig config)
    : StartupTimer(clock, [this]() { StartupTimerTimer(); }),
      GUIUpdateTimer(clock, [this]() { GUIUpdateTimerTimer(); }), clock_(clock),
      launcher_(launcher), processEnd_(processEnd), config_(config), output_(view),
      machine_(
          clock, [this](const QString& message) { links_.MCUServerSocketWrite(message); },
          [this](const QString& message) { links_.RELServerSocketWrite(message); }),
      links_(clock, mcuPort, relPort, output_, machine_),
      env_(clock, machine_, output_, links_, config.testMode), functions_(env_),
      programm_(env_, functions_, supervision_), supervision_(env_, functions_, programm_),
      manualPanel_(env_, functions_), console_(env_, functions_, programm_, supervision_),
      clientWatch_(env_, launcher, ClientProgramsFor(config.testMode)) {
    clientWatch_.onBack = [this](bool relay) {
        if (relay) {
            // Its start switched every relay off: it is told every output
            // the model holds, changed or not (a drain against a flood, the
            // outputs the operator set during a held fault).
            machine_.SendAll();
        } else if (machine_.GetCounterEnabled()) {
            machine_.EnableIn();
        } else {
            machine_.DisableIn();
        }
    };
}

void ServerMain::FormCreate() {
    AddLogEntry(QStringLiteral("Starte Server"));
    StatusMessage(QStringLiteral("Starte..."));

    QString error;
    if (!links_.OpenMCU(&error) || !links_.OpenREL(&error)) {
        // No client is launched and the start-up never runs; the window
        // stays with its controls disabled.
        output_.ShowError(error);
        return;
    }

    AddLogEntry(QStringLiteral("Starte Clients"));
    StartupStep = 0;
    StartupTimer.setInterval(StartupInterval);
    StartupTimer.setEnabled(true);
}

void ServerMain::LaunchClients() {
    const ClientPrograms programs = ClientProgramsFor(config_.testMode);
    for (const bool relay : {false, true}) {
        const QString program = relay ? programs.relayClient : programs.sensorClient;
        if (launcher_.launch(program)) {
            links_.Launched(relay, [this, program]() { return launcher_.process(program); });
        }
    }
}

void ServerMain::StartupTimerTimer() {
    switch (StartupStep) {
    case 0:
        LaunchClients();
        StartupStep = 1;
        break;
    case 1:
        AddLogEntry(QStringLiteral("Clients gestartet"));
        links_.MCUServerSocketWrite(QStringLiteral("LOCK;1"));
        links_.RELServerSocketWrite(QStringLiteral("LOCK;1"));
        StartupStep = 2;
        break;
    case 2:
        StatusMessage(QStringLiteral("Initialisiere Programm"));
        GUIUpdateTimer.setInterval(GUIUpdateInterval);
        GUIUpdateTimer.setEnabled(true);
        links_.SetMCUUpdateInterval(MCUIntervalNormal);
        links_.MCUUpdateTimer.setEnabled(true);
        StartupStep = 3;
        break;
    default:
        StartupTimer.setEnabled(false);
        env_.latch.Reset();
        supervision_.StartCheck();
        functions_.zulaufwache.Start();
        clientWatch_.Start();
        console_.SetBedienbar();
        programm_.ProgrammInit();
        if (links_.MCUReady()) {
            machine_.DisableIn();
        }
        // A client that said ERROR during start-up found no device: the
        // operator learns it now, not from a "Bereit" that the first check
        // tick takes back. That tick latches the fault and reacts.
        if (links_.MCUError()) {
            AddTipEntry(QStringLiteral("MCU meldet Fehler beim Start, MCU angeschlossen?"));
        }
        if (links_.RELError()) {
            AddTipEntry(QStringLiteral("REL meldet Fehler beim Start, Relaisboard angeschlossen?"));
        }
        StatusMessage(links_.MCUError() || links_.RELError() ? QStringLiteral("Nicht bereit")
                                                             : QStringLiteral("Bereit"));
        if (onReady_) {
            onReady_();
        }
        break;
    }
}

void ServerMain::Click(Control control) {
    if (onClick_) {
        onClick_(control);
    }
    switch (control) {
    case Control::ProgrammStart:
        programm_.Programm_StartClick();
        break;
    case Control::ProgrammStop:
        programm_.Programm_StopClick();
        break;
    case Control::EStopButton:
        supervision_.EStopButtonClick();
        break;
    case Control::ResetButton:
        supervision_.ResetButtonClick();
        break;
    case Control::ManFreigabe:
        supervision_.BTN_Man_FreigabeClick();
        break;
    default:
        manualPanel_.Click(control);
        break;
    }
    // What the click changed shows at once, not on the next refresh.
    if (GUIUpdateTimer.enabled()) {
        GUIUpdate();
    }
}

void ServerMain::Shutdown() {
    if (console_.Ending()) {
        return;
    }
    console_.SetEnding();
    clientWatch_.Stop();
    AddLogEntry(QStringLiteral("Beende Programm"));
    StatusMessage(QStringLiteral("Beende Programm"));
    links_.MCUServerSocketWrite(QStringLiteral("LOCK;0"));
    links_.RELServerSocketWrite(QStringLiteral("LOCK;0"));
    links_.MCUServerSocketWrite(QStringLiteral("EXIT"));
    links_.RELServerSocketWrite(QStringLiteral("EXIT"));
    // Blocks: the clients' acknowledgements are never read.
    clock_.pause(ShutdownDelay);
    links_.Close();
    if (beforeEnd_) {
        beforeEnd_();
    }
    processEnd_.endProcess(0);
}

} // namespace brovik::server
