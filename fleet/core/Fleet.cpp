/*
 * Keeps the fleet's picture of each machine from its subscription's messages. receive() parses a
 * message, finds or adds the machine's MachineRecord, applies availability, state, run or fault to
 * it, saves it through the FleetStore when more than lastSeenMs changed and then calls the change
 * callback with the machine's index. Runs go through takeRun(), which stores the run, watches the
 * record ids a machine reports, gathers acknowledgements per machine and record for takeAcks(),
 * and checks the chain of seals against the neighbouring runs the store holds. ViewOf turns a
 * record into the values a window shows, and the Text functions word them for the operator.
 */
#include "fleet/core/Fleet.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>

namespace brovik::fleet {

namespace {

// Compact JSON is what records keep and acks send.
QByteArray Compact(const QJsonObject& json) {
    return QJsonDocument(json).toJson(QJsonDocument::Compact);
}

QByteArray Compact(const QJsonArray& json) {
    return QJsonDocument(json).toJson(QJsonDocument::Compact);
}

QJsonObject Object(const QByteArray& text) {
    // Empty text gives an empty object; text that is not a JSON object also gives one, as fromJson
    // then yields a document without an object.
    return text.isEmpty() ? QJsonObject() : QJsonDocument::fromJson(text).object();
}

std::optional<double> Number(const QJsonObject& json, const char* name) {
    const QJsonValue value = json.value(QLatin1String(name));
    // Only JSON numbers count: a string such as "72" or null gives no value.
    if (!value.isDouble()) {
        return std::nullopt;
    }
    return value.toDouble();
}

std::optional<int> Integer(const QJsonObject& json, const char* name) {
    const std::optional<double> value = Number(json, name);
    if (!value) {
        return std::nullopt;
    }
    // The fraction is cut off: 3.9 gives 3.
    return static_cast<int>(*value);
}

// A seal in a line for the operator: its start is enough to tell two apart.
QString Short(const QString& seal) {
    // A 20-character seal shows as its first 12 characters and an ellipsis; an empty one as a
    // word.
    return seal.isEmpty() ? QStringLiteral("(leer)")
                          : seal.size() > 12 ? seal.left(12) + QStringLiteral("…") : seal;
}

// An empty record id is the record of an older server, which sends none.
QString RecordText(const QString& recordId) {
    return recordId.isEmpty() ? QStringLiteral("ohne Kennung") : Short(recordId);
}

} // namespace

QByteArray AckTopic(const QString& machineId) {
    return QStringLiteral("brovik/%1/ack").arg(machineId).toUtf8();
}

QByteArray AckPayload(const Ack& ack, qint64 nowMs) {
    QJsonArray runs;
    // At most MaxAckRuns entries go out, the last ones in the container's order: MaxAckRuns + 3
    // entries skip the first 3.
    const qsizetype skip = std::max<qsizetype>(0, ack.runs.size() - MaxAckRuns);
    qsizetype i = 0;
    for (auto it = ack.runs.cbegin(); it != ack.runs.cend(); ++it, ++i) {
        if (i < skip) {
            continue;
        }
        runs.append(QJsonObject{{QStringLiteral("run_id"), it.key()},
                                {QStringLiteral("seal"), it.value()}});
    }
    const QJsonObject json{
        {QStringLiteral("record_id"), ack.recordId},
        {QStringLiteral("time"), QDateTime::fromMSecsSinceEpoch(nowMs, Qt::UTC)
                                     .toString(Qt::ISODateWithMs)},
        {QStringLiteral("runs"), runs},
    };
    return Compact(json);
}

// index_ maps each machine id to its place in machines_, and records_ is seeded from the store so
// record ids known before a restart are not reported as new.
Fleet::Fleet(FleetStore& store, Log log) : store_(store), log_(std::move(log)) {
    machines_ = store_.machines();
    for (int i = 0; i < static_cast<int>(machines_.size()); ++i) {
        index_.insert(machines_[i].machineId, i);
    }
    for (const auto& [machineId, recordId] : store_.records()) {
        records_[machineId].insert(recordId);
    }
}

// Each pending acknowledgement goes out once, then the map is empty until new runs come.
std::vector<Ack> Fleet::takeAcks() {
    std::vector<Ack> acks;
    acks.reserve(acks_.size());
    for (auto it = acks_.begin(); it != acks_.end(); ++it) {
        acks.push_back(std::move(it.value()));
    }
    acks_.clear();
    return acks;
}

// A machine not seen before gets an empty set here.
QSet<QString>& Fleet::knownRecords(const QString& machineId) {
    return records_[machineId];
}

// A new warning replaces the record's previous one and is also logged.
void Fleet::warn(MachineRecord& record, const QString& text) {
    record.warning = text;
    log_(text);
}

// A run: kept once per machine, record and number; a run under a key held
// with another seal is kept apart and named; the chain of seals is checked
// against the neighbours the record holds.
void Fleet::takeRun(const FleetMessage& message, MachineRecord& record, qint64 nowMs) {
    RunEntry entry;
    entry.machineId = message.machineId;
    entry.recordId = message.recordId;
    entry.runId = message.runId;
    entry.startMs = message.timeMs;
    entry.receivedMs = nowMs;
    entry.seal = message.seal;
    entry.prevSeal = message.prevSeal;
    // With a checkpoint, the link to the run before is the checkpoint's prevSeal; otherwise the
    // message's own prev_seal. Neighbours are checked against this value.
    entry.chainPrev = message.checkpoint ? message.checkpoint->prevSeal : message.prevSeal;
    if (message.checkpoint) {
        entry.checkpoint = message.json.value(QLatin1String("checkpoint")).toObject();
    }
    entry.payload = message.json;
    const RunAdded added = store_.addRun(entry);
    // A run the store could not take changes no counts, record ids, acknowledgement or chain.
    if (added == RunAdded::Failed) {
        return;
    }

    const QString machine = message.machineId;
    QSet<QString>& known = knownRecords(machine);
    if (!known.contains(message.recordId)) {
        if (!known.isEmpty()) {
            // Only the empty id known so far means the same machine now names its record.
            const bool wasAnonymous = known.size() == 1 && known.contains(QString());
            if (wasAnonymous) {
                // An older server, brought up to date: the same record, now named.
                log_(QStringLiteral("Maschine %1 nennt jetzt die Kennung ihrer Aufzeichnung (%2)")
                         .arg(machine, message.recordId));
            } else {
                warn(record, QStringLiteral("Maschine %1 meldet eine andere Aufzeichnung "
                                            "(%2, bisher %3): neu angelegt, oder zwei Maschinen "
                                            "unter derselben Kennung")
                                 .arg(machine, RecordText(message.recordId),
                                      RecordText(record.recordId)));
            }
        }
        // Added either way, so each new id is reported only the first time it appears.
        known.insert(message.recordId);
    }

    switch (added) {
    case RunAdded::Stored:
        ++counts_.runsStored;
        // The window shows the run received last, whatever its number: a
        // record started anew counts from 1 again.
        record.lastRun = Compact(message.json);
        // A run whose time lies more than AheadBoundMs past the fleet's clock is marked as ahead.
        record.runAhead = message.timeMs > nowMs + AheadBoundMs;
        record.recordId = message.recordId;
        break;
    case RunAdded::Duplicate: ++counts_.runsDuplicate; break;
    case RunAdded::OtherSeal:
        ++counts_.runsOtherSeal;
        // Named only when the store has the held run's link; otherwise counted alone.
        if (const std::optional<RunLink> held =
                store_.runLink(machine, message.recordId, message.runId)) {
            warn(record, QStringLiteral("Lauf %1 der Maschine %2 kam mit einem anderen Siegel: "
                                        "%3 statt %4 (Aufzeichnung %5); beide sind aufbewahrt")
                             .arg(message.runId)
                             .arg(machine, Short(message.seal), Short(held->seal),
                                  RecordText(message.recordId)));
        }
        break;
    // The same other seal again is counted but not warned about a second time.
    case RunAdded::OtherSealAgain: ++counts_.runsOtherSeal; break;
    case RunAdded::Failed: break;
    }

    // Duplicates are acknowledged again, so a machine that missed the ack can stop resending; runs
    // without a seal get none.
    if ((added == RunAdded::Stored || added == RunAdded::Duplicate) && !message.seal.isEmpty()) {
        Ack& ack = acks_[qMakePair(machine, message.recordId)];
        ack.machineId = machine;
        ack.recordId = message.recordId;
        ack.runs.insert(message.runId, message.seal);
        // Erasing from the start keeps each pending acknowledgement to MaxAckRuns runs.
        while (ack.runs.size() > MaxAckRuns) {
            ack.runs.erase(ack.runs.begin());
        }
    }

    // The chain, once per run stored: an older server (no record id) sends
    // no chain. Runs not received yet are no break: they may come later.
    if (added != RunAdded::Stored || message.recordId.isEmpty() || message.seal.isEmpty() ||
        !message.json.contains(QLatin1String("prev_seal"))) {
        return;
    }
    QStringList breaks;
    // With a checkpoint, the run must follow the checkpoint's own seal.
    if (message.checkpoint && message.prevSeal != message.checkpoint->seal) {
        breaks << QStringLiteral("Lauf %1 folgt nicht auf seinen Prüfpunkt (prev_seal %2, "
                                 "Prüfpunkt %3)")
                      .arg(message.runId)
                      .arg(Short(message.prevSeal), Short(message.checkpoint->seal));
    }
    // Run 5 compares its chainPrev with run 4's seal; run 0 has no run before it.
    if (message.runId > 0) {
        const std::optional<RunLink> before =
            store_.runLink(machine, message.recordId, message.runId - 1);
        if (before && before->seal != entry.chainPrev) {
            breaks << QStringLiteral("Lauf %1 folgt nicht auf Lauf %2 (erwartet %3, gemeldet %4)")
                          .arg(message.runId)
                          .arg(message.runId - 1)
                          .arg(Short(before->seal), Short(entry.chainPrev));
        }
    }
    // Run 6, already held, must name run 5's seal as its chainPrev; this finds a break when runs
    // arrive out of order.
    const std::optional<RunLink> after =
        store_.runLink(machine, message.recordId, message.runId + 1);
    if (after && after->chainPrev != message.seal) {
        breaks << QStringLiteral("Lauf %1 folgt nicht auf Lauf %2 (erwartet %3, gemeldet %4)")
                      .arg(message.runId + 1)
                      .arg(message.runId)
                      .arg(Short(message.seal), Short(after->chainPrev));
    }
    if (!breaks.isEmpty()) {
        // One count per run, however many breaks it shows.
        ++counts_.chainBreaks;
        warn(record, QStringLiteral("Kette der Maschine %1 gebrochen (Aufzeichnung %2): %3")
                         .arg(machine, RecordText(message.recordId), breaks.join(QStringLiteral("; "))));
    }
}

// A machine not known yet is appended with only its id, and index gives its place; the reference
// points into machines_ and holds only until the next machine is added.
MachineRecord& Fleet::machine(const QString& id, int* index) {
    auto found = index_.constFind(id);
    if (found != index_.cend()) {
        *index = *found;
        return machines_[*found];
    }
    *index = static_cast<int>(machines_.size());
    index_.insert(id, *index);
    MachineRecord record;
    record.machineId = id;
    machines_.push_back(record);
    return machines_.back();
}

// Without a change callback set, nothing is told.
void Fleet::tell(int index) {
    if (changed_) {
        changed_(index);
    }
}

void Fleet::receive(const QByteArray& topic, const QByteArray& payload, qint64 nowMs,
                    qsizetype size) {
    ++counts_.received;
    const FleetMessage message = ParseFleetMessage(topic, payload);
    // The log shows the topic cut to 120 bytes and the size as it came when size is given, since
    // payload may be cut.
    if (message.kind == FleetMessage::Kind::Rejected) {
        ++counts_.rejected;
        log_(QStringLiteral("Nachricht verworfen (%1, %2 Bytes): %3")
                 .arg(QString::fromUtf8(topic.left(120)))
                 .arg(size >= 0 ? size : payload.size())
                 .arg(message.why));
        return;
    }
    if (message.kind == FleetMessage::Kind::Ack) {
        return; // the fleet's own acknowledgement, back through its subscription
    }
    int index = -1;
    MachineRecord& record = machine(message.machineId, &index);
    // A copy before the change, to decide below whether the record needs saving.
    const MachineRecord before = record;
    record.lastSeenMs = nowMs;

    switch (message.kind) {
    case FleetMessage::Kind::Availability: {
        const QString now = message.online ? QStringLiteral("online") : QStringLiteral("offline");
        // The since-time moves only when availability actually changes.
        if (record.availability != now) {
            record.availability = now;
            record.availabilitySinceMs = nowMs;
        }
        break;
    }
    case FleetMessage::Kind::State: {
        // The state received last is the machine's state: a machine's clock
        // may be wrong (far ahead, say), the order of its messages is not.
        // A time too far ahead of the fleet's clock is marked.
        record.state = Compact(message.json);
        record.stateAhead = message.timeMs > nowMs + AheadBoundMs;
        // The state says whether a fault is latched now: the window follows
        // it also when the fault's own message came before the fleet started.
        const QJsonObject fault = message.json.value(QLatin1String("fault")).toObject();
        const QJsonValue latched = fault.value(QLatin1String("latched"));
        // A state without a boolean latched leaves the fault as it was; latched true keeps an open
        // fault's start and tips.
        if (latched.isBool()) {
            if (!latched.toBool()) {
                record.faultSinceMs = 0;
                record.faultTips.clear();
            } else if (record.faultSinceMs == 0) {
                record.faultSinceMs = message.timeMs;
                record.faultTips = Compact(fault.value(QLatin1String("tips")).toArray());
            }
        }
        break;
    }
    case FleetMessage::Kind::Run: takeRun(message, record, nowMs); break;
    case FleetMessage::Kind::Fault: {
        const QJsonArray tips = message.json.value(QLatin1String("tips")).toArray();
        store_.addFault(message.machineId, message.timeMs, message.latched, Compact(tips));
        if (message.latched) {
            // A latched fault takes over only when none is open or it is not older: with one open
            // since 1000, a latched fault at 900 is kept in the store but not shown.
            if (record.faultSinceMs == 0 || message.timeMs >= record.faultSinceMs) {
                record.faultSinceMs = message.timeMs;
                record.faultTips = Compact(tips);
            }
        } else if (record.faultSinceMs != 0 && message.timeMs >= record.faultSinceMs) {
            // A reset ends the fault latched before it. (A fault whose time
            // was ahead of the clock stays open until a state says none is
            // latched: the state received last always counts.)
            record.faultSinceMs = 0;
            record.faultTips.clear();
        }
        break;
    }
    case FleetMessage::Kind::Ack:
    case FleetMessage::Kind::Rejected:
        break;
    }
    // lastSeen alone changes on every message: the record takes it with
    // the next change that matters, the window shows it at once.
    MachineRecord withoutSeen = record;
    withoutSeen.lastSeenMs = before.lastSeenMs;
    // Saved when anything besides lastSeenMs changed, or when the record had not been seen before,
    // as with a new machine's first message.
    if (!(withoutSeen == before) || before.machineId.isEmpty() || before.lastSeenMs == 0) {
        store_.saveMachine(record);
    }
    // A store failure is logged only once.
    if (store_.failure() && !storeFailureTold_) {
        storeFailureTold_ = true;
        log_(QStringLiteral("Flottenaufzeichnung gestört, bis sie wieder geht wird nichts gespeichert: %1")
                 .arg(*store_.failure()));
    }
    tell(index);
}

MachineView ViewOf(const MachineRecord& record) {
    MachineView view;
    view.machineId = record.machineId;
    // 1 online, 0 offline, -1 when no availability came yet.
    view.online = record.availability == QLatin1String("online")    ? 1
                  : record.availability == QLatin1String("offline") ? 0
                                                                     : -1;
    view.sinceMs = record.availabilitySinceMs;
    const QJsonObject state = Object(record.state);
    view.operationMode = state.value(QLatin1String("operation_mode")).toString();
    view.program = state.value(QLatin1String("program")).toString();
    view.step = Integer(state, "step");
    view.stepCount = Integer(state, "step_count");
    view.temperatureC = Number(state, "temperature_c");
    view.setpointC = Number(state, "setpoint_c");
    // A negative time from ParseTime reads as 0.
    view.stateTimeMs = std::max<qint64>(0, ParseTime(state.value(QLatin1String("time")).toString()));
    view.stateAhead = record.stateAhead;
    view.runAhead = record.runAhead;
    view.warning = record.warning;
    const QJsonObject run = Object(record.lastRun);
    view.hasRun = !run.isEmpty();
    if (view.hasRun) {
        view.runId = run.value(QLatin1String("run_id")).toInteger();
        view.runEndMs = std::max<qint64>(0, ParseTime(run.value(QLatin1String("end")).toString()));
        view.a0 = Number(run, "a0");
        view.a0Target = Number(run, "a0_target");
        view.hue = Number(run, "hue");
        view.hueTarget = Number(run, "hue_target");
        view.holdS = Number(run, "hold_s");
        view.holdMinC = Number(run, "hold_min_c");
        view.holdMaxC = Number(run, "hold_max_c");
        view.runSetpointC = Number(run, "setpoint_c");
        view.verdict = run.value(QLatin1String("verdict")).toString();
        view.ending = run.value(QLatin1String("ending")).toString();
    }
    view.faultSinceMs = record.faultSinceMs;
    // Empty or unreadable tips give no tips.
    const QJsonArray tips = QJsonDocument::fromJson(record.faultTips).array();
    for (const QJsonValue& tip : tips) {
        view.faultTips << tip.toString();
    }
    return view;
}

QString OperationModeText(const QString& mode) {
    static const QHash<QString, QString> words = {
        {QStringLiteral("starting"), QStringLiteral("Startet")},
        {QStringLiteral("ready"), QStringLiteral("Bereit")},
        {QStringLiteral("filling"), QStringLiteral("Füllen")},
        {QStringLiteral("heating"), QStringLiteral("Heizen")},
        {QStringLiteral("washing"), QStringLiteral("Umwälzen")},
        {QStringLiteral("draining"), QStringLiteral("Abpumpen")},
        {QStringLiteral("running"), QStringLiteral("Programm läuft")},
        {QStringLiteral("manual"), QStringLiteral("Handbetrieb")},
        {QStringLiteral("fault"), QStringLiteral("Störung")},
        {QStringLiteral("off"), QStringLiteral("Aus")},
    };
    // A mode with no word here is shown as it came.
    return words.value(mode, mode);
}

QString VerdictText(const QString& verdict, std::optional<double> setpointC) {
    // At most 4 significant digits: 85 shows as "85 °C", 72.25 as "72.25 °C".
    const QString set = setpointC ? QStringLiteral("%1 °C").arg(*setpointC, 0, 'g', 4)
                                  : QStringLiteral("Sollwert");
    if (verdict == QLatin1String("held")) {
        return QStringLiteral("%1 erreicht und gehalten").arg(set);
    }
    if (verdict == QLatin1String("not-reached")) {
        return QStringLiteral("%1 nicht erreicht").arg(set);
    }
    if (verdict == QLatin1String("not-held")) {
        return QStringLiteral("%1 nicht gehalten").arg(set);
    }
    if (verdict == QLatin1String("none")) {
        return QStringLiteral("ohne Reinigen");
    }
    return verdict;
}

QString EndingText(const QString& ending) {
    static const QHash<QString, QString> words = {
        {QStringLiteral("finished"), QStringLiteral("fertig")},
        {QStringLiteral("stopped"), QStringLiteral("gestoppt")},
        {QStringLiteral("fault"), QStringLiteral("Fehler")},
        {QStringLiteral("cut-off"), QStringLiteral("abgebrochen")},
    };
    // An ending with no word here is shown as it came.
    return words.value(ending, ending);
}

QString ElapsedText(qint64 ms) {
    // Negative times count as 0 min; 3 725 000 ms is 62 min, shown as "1 h 02 min"; 90 000 000 ms
    // is 25 h, shown as "1 Tag 1 h".
    const qint64 minutes = std::max<qint64>(0, ms) / 60000;
    if (minutes < 60) {
        return QStringLiteral("%1 min").arg(minutes);
    }
    const qint64 hours = minutes / 60;
    if (hours < 24) {
        return QStringLiteral("%1 h %2 min").arg(hours).arg(minutes % 60, 2, 10, QLatin1Char('0'));
    }
    const qint64 days = hours / 24;
    return QStringLiteral("%1 %2 %3 h")
        .arg(days)
        .arg(days == 1 ? QStringLiteral("Tag") : QStringLiteral("Tage"))
        .arg(hours % 24);
}

} // namespace brovik::fleet
