/*
 * Keeps one machine's MQTT presence. On each connection it publishes availability, discovery and
 * state, resends fault events that are still unacknowledged, and asks the outbox for unsent runs.
 * At most RunWindow runs are in flight at once; acknowledged() marks them sent, and runsListed()
 * sends the next ones, skipping runs in flight or just acknowledged. Broker trouble is told once
 * per kind until a connection is up again.
 */
#include "server/core/MqttPublisher.h"

#include "server/core/ServerConstants.h"
#include "server/core/ServerMain.h"

#include <QJsonDocument>
#include <algorithm>

namespace brovik::server {

MqttPublisher::MqttPublisher(Clock& clock, MqttTransport& transport, RunOutbox* outbox,
                             const MqttSettings& settings, Hooks hooks)
    : StateTimer(clock, [this]() { tick(); }), clock_(clock), transport_(transport),
      outbox_(outbox), settings_(settings), topics_(settings.machineId), hooks_(std::move(hooks)) {
    if (outbox_) {
        // Through the weak pointer, a run stored after the publisher is gone calls nothing; the
        // destructor also removes the callback.
        outbox_->setOnRunStored([this, alive = std::weak_ptr<bool>(alive_)]() {
            if (alive.lock()) {
                requestRuns();
            }
        });
    }
    StateTimer.setInterval(StateInterval);
    StateTimer.setEnabled(true);
}

MqttPublisher::~MqttPublisher() {
    if (outbox_) {
        outbox_->setOnRunStored({});
    }
}

void MqttPublisher::connected() {
    connected_ = true;
    // The connection is logged the first time, and again only after trouble was told; a silent
    // reconnection stays unlogged.
    if (!everConnected_ || told_) {
        hooks_.log(QStringLiteral("MQTT: verbunden mit %1 als %2")
                       .arg(settings_.where(), settings_.machineId));
    }
    everConnected_ = true;
    told_.reset();
    transport_.subscribe(QString::fromLatin1(HomeAssistantStatusTopic));
    // Availability is retained with QoS 1, so a later subscriber sees the latest value; a server
    // that is already ending reports offline.
    transport_.send({topics_.availability, ending_ ? "offline" : "online", 1, true});
    publishDiscovery();
    publishState(true);
    // Faults that waited for the broker, in their order.
    for (std::size_t i = 0; i < faults_.size(); ++i) {
        sendFault(i);
    }
    requestRuns();
}

void MqttPublisher::disconnected(const MqttProblem& problem) {
    connected_ = false;
    lastState_.reset();
    // What the broker did not acknowledge goes again on the next connection.
    runsInFlight_.clear();
    for (WaitingFault& fault : faults_) {
        // Token 0 marks a fault as unsent, so connected() sends it again through sendFault.
        fault.token = 0;
    }
    tell(problem);
}

void MqttPublisher::connectFailed(const MqttProblem& problem) { tell(problem); }

void MqttPublisher::tell(const MqttProblem& problem) {
    using Kind = MqttProblem::Kind;
    // Once per kind of trouble until a connection is up again; a broker that
    // went away and is not back yet is the same trouble.
    if (told_ && (*told_ == problem.kind ||
                  (*told_ == Kind::Lost && problem.kind == Kind::Unreachable))) {
        return;
    }
    // For example, once Lost has been told, Unreachable on each retry stays silent, while Login is
    // told. A connection clears told_.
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
    }
}

void MqttPublisher::acknowledged(quint64 token) {
    const auto run = runsInFlight_.find(token);
    if (run != runsInFlight_.end()) {
        const qint64 id = run->second;
        runsInFlight_.erase(run);
        // The mark is the number of the next list request, because a list already asked for may
        // still hold this run. With requests_ at 3 the mark is 4: list 3 skips the run, and list 4
        // drops the mark.
        acknowledgedRuns_[id] = requests_ + 1;
        if (outbox_) {
            outbox_->markSent(id);
        }
        // A full list may have more runs behind it; that list is asked for once the window is
        // empty.
        if (runsInFlight_.empty() && moreWaiting_) {
            requestRuns();
        }
        return;
    }
    // A token that belongs to neither a run nor a waiting fault, such as a state or discovery
    // send, changes nothing.
    const auto fault = std::find_if(faults_.begin(), faults_.end(),
                                    [token](const WaitingFault& f) { return f.token == token; });
    if (fault != faults_.end()) {
        faults_.erase(fault);
    }
}

void MqttPublisher::received(const QString& topic, const QByteArray& payload) {
    // Home Assistant reports online on its status topic when it starts, so discovery is sent
    // again.
    if (connected_ && topic == QLatin1String(HomeAssistantStatusTopic) &&
        payload.trimmed() == "online") {
        publishDiscovery();
    }
}

void MqttPublisher::faultLatched(const QStringList& tips) {
    // The tips stay in the state message until faultReset() clears them.
    faultTips_.append(tips);
    faults_.push_back({{topics_.fault, FaultJson(FaultEvent::Latched, tips, settings_.machineId,
                                                 hooks_.wallMs()),
                        1, false},
                       0});
    // The queue is capped by dropping the oldest event, which keeps the new event at the back for
    // sendFault.
    if (faults_.size() > MaxWaitingFaults) {
        faults_.pop_front();
    }
    sendFault(faults_.size() - 1);
}

void MqttPublisher::faultReset() {
    faultTips_.clear();
    faults_.push_back(
        {{topics_.fault, FaultJson(FaultEvent::Reset, {}, settings_.machineId, hooks_.wallMs()), 1,
          false},
         0});
    if (faults_.size() > MaxWaitingFaults) {
        faults_.pop_front();
    }
    sendFault(faults_.size() - 1);
}

void MqttPublisher::sendFault(std::size_t index) {
    // A fault is sent only while connected and only while its token is 0, so a fault in flight is
    // not sent twice.
    if (connected_ && index < faults_.size() && faults_[index].token == 0) {
        faults_[index].token = transport_.send(faults_[index].message);
    }
}

void MqttPublisher::serverEnding() {
    ending_ = true;
    if (connected_) {
        // The state goes before availability, so the last retained state carries the ending flag.
        publishState(true);
        transport_.send({topics_.availability, "offline", 1, true});
    }
}

void MqttPublisher::tick() {
    if (connected_) {
        publishState(false);
    }
}

void MqttPublisher::publishState(bool always) {
    MqttStateInput input = hooks_.state();
    input.ending = input.ending || ending_;
    input.faultTips = faultTips_;
    QJsonObject body = StateBody(input, settings_.machineId);
    const qint64 now = clock_.now();
    // A forced call always sends. Otherwise the state is skipped when it is unchanged or was last
    // sent less than StateInterval ago, so a change waits for a later tick.
    if (!always && ((lastState_ && *lastState_ == body) ||
                    (lastState_ && now - lastStateAt_ < StateInterval))) {
        return;
    }
    lastState_ = body;
    lastStateAt_ = now;
    transport_.send({topics_.state, StateJson(std::move(body), hooks_.wallMs()), 0, true});
}

void MqttPublisher::publishDiscovery() {
    for (const DiscoveryConfig& c :
         DiscoveryConfigs(settings_.machineId, QString::fromUtf8(SoftwareVersion))) {
        transport_.send(
            {c.topic, QJsonDocument(c.config).toJson(QJsonDocument::Compact), 1, true});
    }
}

void MqttPublisher::requestRuns() {
    if (!outbox_ || !connected_) {
        return;
    }
    // Only one list runs at a time. A request that arrives during listing is remembered and made
    // once the list comes back.
    if (listing_) {
        listAgain_ = true;
        return;
    }
    listing_ = true;
    // The request number ages the acknowledgement marks in runsListed.
    const quint64 request = ++requests_;
    outbox_->unsentRuns(RunWindow, [this, request, alive = std::weak_ptr<bool>(alive_)](
                                       std::vector<RunSummary> runs) {
        if (alive.lock()) {
            runsListed(request, std::move(runs));
        }
    });
}

void MqttPublisher::runsListed(quint64 request, std::vector<RunSummary> runs) {
    listing_ = false;
    // Marks this list already reflects are no longer needed.
    std::erase_if(acknowledgedRuns_, [request](const auto& a) { return a.second <= request; });
    if (connected_) {
        std::size_t handed = 0;
        for (const RunSummary& run : runs) {
            const bool inFlight =
                std::any_of(runsInFlight_.begin(), runsInFlight_.end(),
                            [&run](const auto& f) { return f.second == run.id; });
            // A run that is in flight, or was acknowledged after this list was asked for, is not
            // sent again.
            if (inFlight || acknowledgedRuns_.contains(run.id)) {
                continue;
            }
            if (runsInFlight_.size() >= std::size_t(RunWindow)) {
                break;
            }
            const quint64 token = transport_.send({topics_.run, RunJson(run, settings_.machineId),
                                                   1, false});
            runsInFlight_.emplace(token, run.id);
            ++handed;
        }
        // A full list may have more behind it: asked again when these are in.
        moreWaiting_ = runs.size() >= std::size_t(RunWindow);
        // A full list with nothing new and nothing in flight holds only runs that were just
        // marked. No acknowledgement will ask again, so the list is asked for now.
        if (moreWaiting_ && handed == 0 && runsInFlight_.empty()) {
            moreWaiting_ = false; // nothing new in a full list: only what was just marked
            listAgain_ = true;
        }
    }
    // This also runs while disconnected; requestRuns then returns at once.
    if (std::exchange(listAgain_, false)) {
        requestRuns();
    }
}

MqttStateInput MqttStateOf(ServerMain& server, bool ending) {
    // faultTips is left empty here; publishState fills it and also combines the ending flag with
    // its own.
    MqttStateInput input;
    input.console = server.consoleState();
    input.programmLaeuft = server.programm().ProgrammRunning();
    input.schritt = input.programmLaeuft ? server.programm().ProgrammSchritt() : 0;
    input.schritte = Programm::ProgrammSchritte;
    // Before the end of start-up the latch is open without a fault.
    input.faultLatched = server.latch().Faults() > 0 ||
                         (input.console.bedienbar && !server.latch().SystemOK());
    input.ending = ending;
    return input;
}

} // namespace brovik::server
