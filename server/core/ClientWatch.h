#pragma once

// Starts a client again that is gone: for GoneAfter its session has not
// been healthy (the client ready, without fault, its connection open) and
// its process (as far as the launcher knows) has ended. It is started as at
// start-up, and locked once a client of a generation after that start has
// reported its own start done (READY, or ERROR without its device) and is
// healthy: only then can the lock reach it, and its start no longer undo
// what it is told. A client that died has left the
// machine as it was: its start switches every relay off, and it is given
// the machine's whole state back; the fault it caused stays latched for the
// operator. At most MaxStarts starts within StartWindow; a client that dies
// again after those is given up, with one tip.
//
// A client that hangs (its session silent: its connection open, a CHECK
// unanswered and not a word since) for GoneAfter is ended first, so that it
// is not left behind next to the new one (it would hold the single-instance
// guard): asked to end in order, and killed KillAfter later if it still
// runs. Each with one tip; a hung client is ended also once it is given up.

#include "server/core/ClientLauncher.h"
#include "server/core/ProcessEnv.h"
#include "server/core/ServerConstants.h"

#include <deque>
#include <functional>

namespace brovik::server {

class ClientWatch {
public:
    static constexpr int Interval = 500;     // ms
    static constexpr int GoneAfter = 3000;   // ms without a connection
    static constexpr int MaxStarts = 3;
    static constexpr int StartWindow = 600000; // ms
    // From the request to end in order (SIGTERM) to the kill (SIGKILL): a
    // client's orderly end takes its shutdown pause, 1 s.
    static constexpr int KillAfter = 3000; // ms

    ClientWatch(ProcessEnv& env, ClientLauncher& launcher, const ClientPrograms& programs);

    // End of start-up: both clients have been started and locked.
    void Start();
    // The server shuts down: nothing is started any more.
    void Stop() { ClientWatchTimer.setEnabled(false); }
    void ClientWatchTimerTimer();

    // A client started again is ready (after its lock), or one whose link
    // failed is healthy again: the server brings it the state it keeps
    // (every output; the counting gate), for what it may have missed.
    std::function<void(bool relay)> onBack;

    // Starts so far, of the sensor and the relay client.
    int Starts(bool relay) const { return relay ? rel_.starts : mcu_.starts; }
    bool GaveUp(bool relay) const { return relay ? rel_.gaveUp : mcu_.gaveUp; }

    Timer ClientWatchTimer;

private:
    struct Watched {
        Watched(QString program, QString name) : program(std::move(program)), name(std::move(name)) {}
        QString program;
        QString name; // "Sensor-Client", "Relais-Client"
        qint64 goneSince = -1;
        qint64 endingSince = -1; // a hung one was asked to end
        bool killed = false;
        bool lockWhenReady = false;
        quint64 launchedAt = 0; // the session's generation when it was started
        bool healthy = false;   // as the last tick found it
        bool wasHealthy = false; // it has been healthy since the watch began
        bool gaveUp = false;
        int starts = 0;
        std::deque<qint64> recentStarts;
    };

    void watch(Watched& client, bool relay);
    // A hung client's process, gone for GoneAfter: asked to end, then
    // killed.
    void end(Watched& client, qint64 now);

    ProcessEnv& env_;
    ClientLauncher& launcher_;
    Watched mcu_;
    Watched rel_;
};

} // namespace brovik::server
