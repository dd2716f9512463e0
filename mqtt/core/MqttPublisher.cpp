/*
 * Drives the MQTT publishing of one machine. The transport reports connection changes,
 * acknowledgements, refused subscriptions and incoming messages through the public methods. A
 * state timer calls tick to republish state, resend faults, send due discovery and retry runs.
 * Finished runs come from the record outbox in asynchronous listings. Each sent run is kept under
 * its transport token until the broker acknowledges it, then either waits in awaitingFleet_ for
 * the fleet's confirmation or is marked delivered. Fault events wait in faults_ until
 * acknowledged, and callbacks given to the outbox check a weak pointer to alive_, so they do
 * nothing once the publisher is gone.
 */
#include "mqtt/core/MqttPublisher.h"

#include "shared/core/Version.h"

#include <QJsonDocument>
#include <algorithm>

namespace brovik::mqtt {

// The outbox calls back when a run is stored. Because the lambda holds only a weak pointer to
// alive_, a call that arrives after this publisher is destroyed finds nothing to lock and does
// nothing.
MqttPublisher::MqttPublisher(Clock& clock, MqttTransport& transport, record::RunOutbox* outbox,
                             const MqttSettings& settings, Hooks hooks)
    : StateTimer(clock, [this]() { tick(); }), clock_(clock), transport_(transport),
      outbox_(outbox), settings_(settings), topics_(settings.machineId), hooks_(std::move(hooks)) {
    if (outbox_) {
        outbox_->setOnRunStored([this, alive = std::weak_ptr<bool>(alive_)]() {
            if (alive.lock()) {
                requestRuns();
            }
        });
    }
    StateTimer.setInterval(StateInterval);
    StateTimer.setEnabled(true);
}

// Clears the callback so the outbox keeps no closure that points at this destroyed publisher.
MqttPublisher::~MqttPublisher() {
    if (outbox_) {
        outbox_->setOnRunStored({});
    }
}

// The connection is logged on the first connect and after a reported trouble, not on each quiet
// reconnect. Clearing told_ lets the next trouble be told again.
void MqttPublisher::connected() {
    connected_ = true;
    if (!everConnected_ || told_) {
        hooks_.log(QStringLiteral("MQTT: verbunden mit %1 als %2")
                       .arg(settings_.where(), settings_.machineId));
    }
    everConnected_ = true;
    told_.reset();
    transport_.subscribe(QString::fromLatin1(HomeAssistantStatusTopic));
    if (settings_.fleet) {
        transport_.subscribe(topics_.ack);
    }
    // Availability is retained with QoS 1. A publisher that is already ending announces "offline"
    // at once.
    transport_.send({topics_.availability, ending_ ? "offline" : "online", 1, true});
    publishDiscovery();
    // Forced, because lastState_ was dropped on the disconnect and the broker's retained state may
    // be old.
    publishState(true);
    // Faults that waited for the broker, in their order.
    for (std::size_t i = 0; i < faults_.size(); ++i) {
        sendFault(i);
    }
    requestRuns();
}

// Handles a disconnect. The tokens of the old connection will never be acknowledged, so everything
// waiting on them is reset to be handed over again on the next connection.
void MqttPublisher::disconnected(const MqttProblem& problem) {
    connected_ = false;
    // Without a remembered state, the next tick sends the state instead of comparing it with one
    // the broker may never have received.
    lastState_.reset();
    // What the broker did not acknowledge goes again on the next connection,
    // and so does what the fleet did not confirm.
    runsInFlight_.clear();
    awaitingFleet_.clear();
    // Forgetting Home Assistant's status makes its next "online" count as a change, which brings
    // discovery again.
    homeAssistantStatus_.reset();
    // A zero token marks the fault as not handed over, so sendFault sends it again from connected
    // and tick.
    for (WaitingFault& fault : faults_) {
        fault.token = 0;
    }
    tell(problem);
}

void MqttPublisher::connectFailed(const MqttProblem& problem) { tell(problem); }

// Reports each kind of trouble once. After Lost is told, a following Unreachable stays silent.
// After Unreachable, a Lost or a Login problem is told again. Only connected clears told_.
void MqttPublisher::tell(const MqttProblem& problem) {
    using Kind = MqttProblem::Kind;
    // Once per kind of trouble until a connection is up again; a broker that
    // went away and is not back yet is the same trouble.
    if (told_ && (*told_ == problem.kind ||
                  (*told_ == Kind::Lost && problem.kind == Kind::Unreachable))) {
        return;
    }
    told_ = problem.kind;
    const QString where = settings_.where();
    const QString detail =
        problem.detail.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(problem.detail);
    switch (problem.kind) {
    case Kind::Unreachable:
        hooks_.tip(QStringLiteral("MQTT: Broker %1 nicht erreichbar%2, Läufe werden "
                                  "nachgesendet, sobald er da ist")
                       .arg(where, detail));
        break;
    case Kind::Login:
        hooks_.tip(QStringLiteral("MQTT: Broker %1 lehnt die Anmeldung ab%2, Benutzer (user) "
                                  "und Passwort (password_file) prüfen")
                       .arg(where, detail));
        break;
    case Kind::Certificate:
        hooks_.tip(QStringLiteral("MQTT: Zertifikat des Brokers %1 nicht anerkannt%2, ca_file "
                                  "prüfen")
                       .arg(where, detail));
        break;
    case Kind::Refused:
        hooks_.tip(QStringLiteral("MQTT: Broker %1 lehnt die Verbindung ab%2").arg(where, detail));
        break;
    case Kind::Lost:
        hooks_.tip(QStringLiteral("MQTT: Verbindung zum Broker %1 verloren%2, Läufe werden "
                                  "nachgesendet")
                       .arg(where, detail));
        break;
    case Kind::Insecure:
        hooks_.tip(QStringLiteral("MQTT: keine Verbindung zum Broker %1%2; ohne TLS geht kein "
                                  "Passwort hinaus")
                       .arg(where, detail));
        break;
    }
}

// A token belongs to a run or a fault, and runs are looked up first. The mark requests_ + 1
// outlives listings already under way. For example, with requests_ at 4 the mark is 5. The answer
// to request 4 may still list the run from before it was marked, and it keeps the mark, because 5
// <= 4 is false, so the run is skipped. The answer to request 5 erases the mark.
void MqttPublisher::acknowledged(quint64 token) {
    const auto run = runsInFlight_.find(token);
    if (run != runsInFlight_.end()) {
        const InFlight sent = run->second;
        runsInFlight_.erase(run);
        if (outbox_) {
            outbox_->markSent(sent.id);
        }
        if (settings_.fleet) {
            // The broker has it; delivered once the fleet confirms it.
            awaitingFleet_[sent.id] = {sent.seal, clock_.now()};
        } else {
            acknowledgedRuns_[sent.id] = requests_ + 1;
        }
        // Asks for more only when the window has drained and the last listing was full.
        if (runsInFlight_.empty() && moreWaiting_) {
            requestRuns();
        }
        return;
    }
    const auto fault = std::find_if(faults_.begin(), faults_.end(),
                                    [token](const WaitingFault& f) { return f.token == token; });
    if (fault != faults_.end()) {
        faults_.erase(fault);
    }
}

// Each refused topic is told once; later refusals of the same topic stay silent. The ack topic
// gets an extra note, because without it no run is confirmed by the fleet.
void MqttPublisher::subscriptionRefused(const QString& topic) {
    if (refusedTold_.contains(topic)) {
        return;
    }
    refusedTold_.insert(topic);
    const QString consequence =
        topic == topics_.ack ? QStringLiteral(", Läufe gelten nicht als von der Flotte bestätigt "
                                              "und werden wiederholt gesendet")
                             : QString();
    hooks_.tip(QStringLiteral("MQTT: Broker %1 verweigert das Abonnement von %2%3, Rechte "
                              "des Benutzers am Broker prüfen")
                   .arg(settings_.where(), topic, consequence));
}

// Messages that arrive while not connected are dropped.
void MqttPublisher::received(const QString& topic, const QByteArray& payload) {
    if (!connected_) {
        return;
    }
    if (topic == QLatin1String(HomeAssistantStatusTopic)) {
        // Discovery again when Home Assistant comes back, not for every
        // repeat of its status, and at most once per interval.
        const QByteArray status = payload.trimmed();
        const bool change = homeAssistantStatus_ != status;
        homeAssistantStatus_ = status;
        if (change && status == "online") {
            // Discovery goes out at most once per DiscoveryInterval. When it comes too soon,
            // discoveryDue_ leaves it to tick.
            if (!discoveryAt_ || clock_.now() - *discoveryAt_ >= DiscoveryInterval) {
                publishDiscovery();
            } else {
                discoveryDue_ = true;
            }
        }
        return;
    }
    if (settings_.fleet && topic == topics_.ack) {
        fleetConfirmed(payload);
    }
}

void MqttPublisher::fleetConfirmed(const QByteArray& payload) {
    // Only the first 1 << 20 bytes (1 MiB) of the payload are parsed.
    const std::optional<FleetAck> ack = ParseFleetAck(payload.left(1 << 20));
    if (!ack || !outbox_) {
        return;
    }
    // Only runs this publisher sent, by their id and their own seal: an ack
    // of another record, or an old one, confirms nothing, and the network
    // cannot make the record write for it.
    bool confirmed = false;
    for (const auto& entry : ack->runs) {
        const qint64 id = entry.first;
        const QString& seal = entry.second;
        // The fleet can confirm a run before the broker acknowledges it. The run is then found
        // among the runs in flight by its id and seal, and removed there.
        const auto awaiting = awaitingFleet_.find(id);
        if (awaiting != awaitingFleet_.end() && awaiting->second.seal == seal) {
            awaitingFleet_.erase(awaiting);
        } else {
            const auto flying =
                std::find_if(runsInFlight_.begin(), runsInFlight_.end(),
                             [&](const auto& f) { return f.second.id == id && f.second.seal == seal; });
            if (flying == runsInFlight_.end()) {
                continue;
            }
            runsInFlight_.erase(flying);
        }
        outbox_->confirm(id, seal);
        // The same request mark as in acknowledged, so listings already under way do not send the
        // confirmed run again.
        acknowledgedRuns_[id] = requests_ + 1;
        confirmed = true;
    }
    // The next listing is requested only when no run is in flight, so the window is not refilled
    // while sends are still open.
    if (confirmed && runsInFlight_.empty()) {
        requestRuns();
    }
}

// Tips add up until a reset. The event waits in faults_ with token 0. Past MaxWaitingFaults the
// oldest waiting event is dropped, and the new one is tried at once.
void MqttPublisher::faultLatched(const QStringList& tips) {
    faultTips_.append(tips);
    faults_.push_back({{topics_.fault, FaultJson(FaultEvent::Latched, tips, settings_.machineId,
                                                 clock_.wallMs()),
                        1, false},
                       0});
    if (faults_.size() > MaxWaitingFaults) {
        faults_.pop_front();
    }
    sendFault(faults_.size() - 1);
}

// Clears the tips, so the next state shows none, and queues a reset event in the same way as a
// latched one.
void MqttPublisher::faultReset() {
    faultTips_.clear();
    faults_.push_back(
        {{topics_.fault, FaultJson(FaultEvent::Reset, {}, settings_.machineId, clock_.wallMs()), 1,
          false},
         0});
    if (faults_.size() > MaxWaitingFaults) {
        faults_.pop_front();
    }
    sendFault(faults_.size() - 1);
}

// Sends only unsent events. A send that returns 0 leaves the token at 0, so the event is tried
// again later.
void MqttPublisher::sendFault(std::size_t index) {
    if (connected_ && index < faults_.size() && faults_[index].token == 0) {
        faults_[index].token = transport_.send(faults_[index].message); // 0: again on the tick
    }
}

// When not connected, nothing goes out now. connected later announces "offline" because ending_ is
// set.
void MqttPublisher::serverEnding() {
    ending_ = true;
    if (connected_) {
        publishState(true);
        transport_.send({topics_.availability, "offline", 1, true});
    }
}

// Does nothing while disconnected, because connected does all of this itself.
void MqttPublisher::tick() {
    if (!connected_) {
        return;
    }
    publishState(false);
    // What the connection did not take goes again.
    for (std::size_t i = 0; i < faults_.size(); ++i) {
        sendFault(i);
    }
    if (discoveryDue_ && discoveryAt_ && clock_.now() - *discoveryAt_ >= DiscoveryInterval) {
        publishDiscovery();
    }
    // Runs the fleet has not confirmed in time go again.
    const qint64 now = clock_.now();
    const std::size_t before = awaitingFleet_.size();
    // For example, a resendS of 30 gives 30000 ms. Erasing the expired entries makes the next
    // listing send those runs again, since runsListed skips only runs that are in flight or
    // awaiting the fleet.
    const qint64 resendAfter = qint64(settings_.resendS) * 1000;
    std::erase_if(awaitingFleet_, [now, resendAfter](const auto& a) {
        return now - a.second.sinceMs >= resendAfter;
    });
    if (std::exchange(retryRuns_, false) || awaitingFleet_.size() != before) {
        requestRuns();
    }
}

// Sends the state unless always is false and either the body equals the last one sent, or the last
// send was less than StateInterval ago. A changed state thus goes out at most once per interval.
// When send returns 0, the last state stays as it was, so the next tick tries again.
void MqttPublisher::publishState(bool always) {
    MqttStateInput input = hooks_.state();
    if (ending_) {
        input.phase = ServerPhase::ShuttingDown; // told before the control shows it
    }
    input.faultTips = faultTips_;
    QJsonObject body = StateBody(input, settings_.machineId);
    const qint64 now = clock_.now();
    if (!always && ((lastState_ && *lastState_ == body) ||
                    (lastState_ && now - lastStateAt_ < StateInterval))) {
        return;
    }
    if (transport_.send({topics_.state, StateJson(body, clock_.wallMs()), 0, true}) != 0) {
        lastState_ = std::move(body);
        lastStateAt_ = now;
    }
}

// Stamps the time first, so the interval check in received and tick counts from this send. The
// configs go out retained with QoS 1.
void MqttPublisher::publishDiscovery() {
    discoveryAt_ = clock_.now();
    discoveryDue_ = false;
    for (const DiscoveryConfig& c :
         DiscoveryConfigs(settings_.machineId, QString::fromUtf8(SoftwareVersion))) {
        transport_.send(
            {c.topic, QJsonDocument(c.config).toJson(QJsonDocument::Compact), 1, true});
    }
}

// Only one listing runs at a time. A request made during a listing sets listAgain_, and runsListed
// starts one more listing when the current one ends. Each request gets a number that runsListed
// uses to drop marks.
void MqttPublisher::requestRuns() {
    if (!outbox_ || !connected_) {
        return;
    }
    if (listing_) {
        listAgain_ = true;
        return;
    }
    listing_ = true;
    const quint64 request = ++requests_;
    outbox_->unsentRuns(RunWindow, delivery(),
                        [this, request, alive = std::weak_ptr<bool>(alive_)](
                            std::vector<record::OutgoingRun> runs) {
                            if (alive.lock()) {
                                runsListed(request, std::move(runs));
                            }
                        });
}

// Clears listing_ first, so the requestRuns calls below can start a new listing.
void MqttPublisher::runsListed(quint64 request, std::vector<record::OutgoingRun> runs) {
    listing_ = false;
    // Marks this list already reflects are no longer needed.
    std::erase_if(acknowledgedRuns_, [request](const auto& a) { return a.second <= request; });
    if (connected_) {
        std::size_t handed = 0;
        std::size_t stale = 0; // marked delivered, not yet in the record's answer
        for (const record::OutgoingRun& outgoing : runs) {
            const record::RunSummary& run = outgoing.summary;
            const bool inFlight =
                std::any_of(runsInFlight_.begin(), runsInFlight_.end(),
                            [&run](const auto& f) { return f.second.id == run.id; });
            // A marked run counts as stale and is not sent again.
            if (acknowledgedRuns_.contains(run.id)) {
                ++stale;
                continue;
            }
            if (inFlight || awaitingFleet_.contains(run.id)) {
                continue;
            }
            // Stops when RunWindow runs are in flight, and the rest wait for acknowledgements.
            if (runsInFlight_.size() >= std::size_t(RunWindow)) {
                break;
            }
            const quint64 token = transport_.send(
                {topics_.run, RunJson(outgoing, settings_.machineId), 1, false});
            if (token == 0) {
                retryRuns_ = true; // not taken: listed again on the tick
                break;
            }
            runsInFlight_.emplace(token, InFlight{run.id, run.hash});
            ++handed;
        }
        // A full list may have more behind it: asked again when these are in.
        moreWaiting_ = runs.size() >= std::size_t(RunWindow);
        // When a full list held only stale runs, nothing is in flight whose acknowledgement would
        // ask again. So another listing is started right away, and the marks this answer erased no
        // longer hide any run in it.
        if (moreWaiting_ && handed == 0 && runsInFlight_.empty() && stale > 0) {
            moreWaiting_ = false; // nothing new in a full list: only what was just marked
            listAgain_ = true;
        }
    }
    if (std::exchange(listAgain_, false)) {
        requestRuns();
    }
}

} // namespace brovik::mqtt
