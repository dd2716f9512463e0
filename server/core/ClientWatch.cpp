#include "server/core/ClientWatch.h"

#include "server/core/ServerLinks.h"

namespace brovik::server {

ClientWatch::ClientWatch(ProcessEnv& env, ClientLauncher& launcher,
                         const ClientPrograms& programs)
    : ClientWatchTimer(env.clock, [this]() { ClientWatchTimerTimer(); }), env_(env),
      launcher_(launcher), mcu_{programs.sensorClient, QStringLiteral("Sensor-Client")},
      rel_{programs.relayClient, QStringLiteral("Relais-Client")} {}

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
    // Only a client that greeted after the start is the one started.
    if (client.lockWhenReady && healthy && session.Generation() > client.launchedAt) {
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
    // Gone: no healthy session (another program's connection that says
    // nothing is no client), and no process that runs. A process that still
    // runs would refuse a second copy; it ends itself once it has lost its
    // link.
    if (healthy || launcher_.running(client.program)) {
        client.goneSince = -1;
        return;
    }
    if (client.goneSince < 0) {
        client.goneSince = now;
    }
    if (client.gaveUp || now - client.goneSince < GoneAfter) {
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
    client.recentStarts.push_back(now);
    ++client.starts;
    client.goneSince = now; // the new one has its time to connect
    client.lockWhenReady = true;
    client.launchedAt = session.Generation();
    launcher_.launch(client.program);
    // The check finds the link faulty as it always does (its CHECK reached
    // nobody, the new client says WELCOME): the fault stays the operator's.
    env_.report.AddTipEntry(client.name + QStringLiteral(" neu gestartet"));
}

} // namespace brovik::server
