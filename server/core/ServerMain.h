#pragma once

// The server's life cycle: window creation with both links, the timed
// start-up that launches, locks and polls the clients, and the orderly
// shutdown. Owns the links and the machine model; talks to the window only
// through OperatorView.

#include "server/core/ClientLauncher.h"
#include "server/core/ClientWatch.h"
#include "server/core/Console.h"
#include "server/core/Machine.h"
#include "server/core/ManualPanel.h"
#include "server/core/OperatorOutput.h"
#include "server/core/ProcessEnv.h"
#include "server/core/ProcessFunctions.h"
#include "server/core/Programm.h"
#include "server/core/ServerConstants.h"
#include "server/core/ServerLinks.h"
#include "server/core/Supervision.h"
#include "shared/core/Clock.h"
#include "shared/core/LinkPort.h"
#include "shared/core/ProcessEnd.h"

#include <functional>

namespace brovik::server {

// What the program chooses at its start.
struct ServerConfig {
    // Test mode: the simulation clients (TarvoSim, QuintSim) are launched
    // instead of the serial ones, and the heating, the fill and the diverter
    // complete at once instead of waiting for the machine (each loop says
    // how). BrovikServer runs so, BrovikServerHW not.
    bool testMode = true;
};

class ServerMain {
public:
    ServerMain(Clock& clock, ServerPort& mcuPort, ServerPort& relPort, OperatorView& view,
               ClientLauncher& launcher, ProcessEnd& processEnd, ServerConfig config = {});

    // Creation of the main window: opens both links, starts the start-up
    // sequence. A port that cannot be opened stops it here.
    void FormCreate();
    void StartupTimerTimer();
    // Unlocks and ends both clients, waits, closes the links, ends the
    // process. Runs once; a second call does nothing.
    void Shutdown();
    // Every way of closing the window ends the whole system.
    void FormClose() { Shutdown(); }

    void AddLogEntry(const QString& text) { output_.AddLogEntry(text); }
    void AddTipEntry(const QString& text) { output_.AddTipEntry(text); }
    void AddInfoEntry(const QString& text) { output_.AddInfoEntry(text); }
    void StatusMessage(const QString& text) { output_.StatusMessage(text); }

    void GUIUpdateTimerTimer() { GUIUpdate(); }
    // Refreshes the console's live display.
    void GUIUpdate() { output_.view().showState(console_.State()); }
    // What the console shows now.
    ConsoleState consoleState() const { return console_.State(); }

    ServerLinks& links() { return links_; }
    Machine& machine() { return machine_; }
    OperatorOutput& output() { return output_; }
    ProcessEnv& env() { return env_; }
    ProcessFunctions& functions() { return functions_; }
    FaultLatch& latch() { return env_.latch; }
    Programm& programm() { return programm_; }
    Supervision& supervision() { return supervision_; }
    ManualPanel& manualPanel() { return manualPanel_; }
    ClientWatch& clientWatch() { return clientWatch_; }

    // Runs once at the end of start-up, when the console may be used.
    void setOnReady(std::function<void()> onReady) { onReady_ = std::move(onReady); }
    // Runs in the shutdown right before the process ends (the run record
    // writes what it has).
    void setBeforeEnd(std::function<void()> beforeEnd) { beforeEnd_ = std::move(beforeEnd); }
    // Told of every button the operator presses, before it acts (the run
    // record).
    void setOnClick(std::function<void(Control)> onClick) { onClick_ = std::move(onClick); }

    // A click on a button of the window.
    void Click(Control control);
    const ServerConfig& config() const { return config_; }

    Timer StartupTimer;
    Timer GUIUpdateTimer;

private:
    void LaunchClients();

    // The start-up step the next StartupTimer tick performs.
    int StartupStep = 0;

    Clock& clock_;
    ClientLauncher& launcher_;
    ProcessEnd& processEnd_;
    ServerConfig config_;
    OperatorOutput output_;
    Machine machine_;
    ServerLinks links_;
    ProcessEnv env_;
    ProcessFunctions functions_;
    Programm programm_;
    Supervision supervision_;
    ManualPanel manualPanel_;
    Console console_;
    ClientWatch clientWatch_;
    std::function<void()> onReady_;
    std::function<void()> beforeEnd_;
    std::function<void(Control)> onClick_;
};

} // namespace brovik::server
