#include "server/core/ClientWatch.h"

#include "server/core/ServerLinks.h"

namespace brovik::server {

ClientWatch::ClientWatch(ProcessEnv& env, ClientLauncher& launcher,
                         const ClientPrograms& programs)
    : ClientWatchTimer(env.clock, [this]() { ClientWatchTimerTimer(); }), env_(env),
      launcher_(launcher), mcu_(programs.sensorClient, QStringLiteral("Sensor-Client")),
      rel_(programs.relayClient, QStringLiteral("Relais-Client")) {}

void ClientWatch::Start() {
    ClientWatchTimer.setInterval(Interval);
    ClientWatchTimer.setEnabled(true);
}

void ClientWatch::ClientWatchTimerTimer() {
    watch(mcu_, false);
    watch(rel_, true);
}

void ClientWatch::watch(Watched& client, bool relay) {
    const qint64 now = env_.clock.now();
    const LinkSession& session = env_.links.session(relay);
    const bool healthy = session.Healthy();
    const bool recovered = healthy && !client.healthy && client.wasHealthy;
    client.healthy = healthy;
    client.wasHealthy = client.wasHealthy || healthy;
    // Only a client that greeted after the start is the one started, and
    // only once it reported its own start done (which switches its device
    // off) may it be told anything: before, its start would undo it.
    if (client.lockWhenReady && healthy && session.StartDone() &&
        session.Generation() > client.launchedAt) {
        // Locked as at start-up, so that its user cannot end it.
        client.lockWhenReady = false;
        ServerLinks& links = env_.links;
        if (relay) {
            links.RELServerSocketWrite(QStringLiteral("LOCK;1"));
        } else {
            links.MCUServerSocketWrite(QStringLiteral("LOCK;1"));
        }
        if (onBack) {
            onBack(relay);
        }
    } else if (recovered && !client.lockWhenReady && onBack) {
        // Its device may have missed commands while the link was faulty.
        onBack(relay);
    }
    // Gone: no healthy session (another program's connection is no
    // client), and no process that runs, or one that hangs. A process that
    // still runs would refuse a second copy; it ends itself once it has
    // lost its link.
    const bool hung = !healthy && session.Silent();
    const bool runs = launcher_.running(client.program);
    if (healthy || (runs && !hung)) {
        client.goneSince = -1;
        client.endingSince = -1;
        client.killed = false;
        return;
    }
    if (client.goneSince < 0) {
        client.goneSince = now;
    }
    if (now - client.goneSince < GoneAfter) {
        return;
    }
    if (runs) {
        end(client, now);
        return;
    }
    if (client.gaveUp) {
        return;
    }
    while (!client.recentStarts.empty() && now - client.recentStarts.front() >= StartWindow) {
        client.recentStarts.pop_front();
    }
    if (static_cast<int>(client.recentStarts.size()) >= MaxStarts) {
        client.gaveUp = true;
        env_.report.AddTipEntry(QStringLiteral("%1 nicht mehr neu gestartet: %2 Starts in %3 Minuten, "
                                        "er endet immer wieder")
                             .arg(client.name)
                             .arg(MaxStarts)
                             .arg(StartWindow / 60000));
        return;
    }
    client.endingSince = -1;
    client.killed = false;
    client.recentStarts.push_back(now);
    ++client.starts;
    client.goneSince = now; // the new one has its time to connect
    client.lockWhenReady = true;
    client.launchedAt = session.Generation();
    if (launcher_.launch(client.program)) {
        env_.links.Launched(relay, [this, program = client.program]() {
            return launcher_.process(program);
        });
    }
    // The check finds the link faulty as it always does (its CHECK reached
    // nobody, the new client says WELCOME): the fault stays the operator's.
    env_.report.AddTipEntry(client.name + QStringLiteral(" neu gestartet"));
}

void ClientWatch::end(Watched& client, qint64 now) {
    if (client.endingSince < 0) {
        client.endingSince = now;
        launcher_.end(client.program, false);
        env_.report.AddTipEntry(client.name +
                                QStringLiteral(" antwortet nicht mehr und wird beendet"));
    } else if (!client.killed && now - client.endingSince >= KillAfter) {
        client.killed = true;
        launcher_.end(client.program, true);
        env_.report.AddTipEntry(client.name +
                                QStringLiteral(" endet nicht von selbst und wird abgebrochen"));
    }
}

} // namespace brovik::server
