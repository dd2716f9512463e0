/*
 * Checks a simulated machine, its server and its clients against a fixed list of promises, and
 * keeps the first one broken. Promises() lists each promise with its name and text. A
 * PromiseChecker is built on a Simulation and taps the wire between server and clients through
 * setWire. The simulation then drives it: afterEvent after events (fault events, console actions,
 * tips, program progress), tick for each trace row (deadlines, limits, floods, client restarts),
 * and finish at the end (run record, relay ends, publishing). Most deadlines are absolute
 * milliseconds in fields where -1 means nothing is due.
 */
#include "sim/core/Promises.h"

#include "server/core/MachineSensors.h"
#include "sim/core/StepTable.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace brovik::sim {

namespace {

using plant::Actuator;
using plant::PlantFault;

// The status text of a latched fault. afterEvent compares the view's status with it to learn that
// the fault is shown, which ends the fault-shown wait and starts the held time.
const QString FaultStatus = QStringLiteral("Fehler in der Steuerung! Bitte beheben und neu starten");
// Start of the tip that says the run record is off. afterEvent matches it: it fails if it appears
// while the store is healthy, or a second time.
const QString RecordOff = QStringLiteral("Aufzeichnung aus: ");

// Faults after which the heater goes off at once, by the start of their tips.
const char* const HeaterFaults[] = {
    "Kann nicht über maximale Maschinentemperatur heizen",
    "Maschine über Maximaltemperatur",
    "Temperaturfühler defekt",
    "Temperatur steigt beim Heizen nicht",
    "Heizen wartet seit",
};
// A fill that failed: too little water in its time, or the fill limit.
const char* const FillFaults[] = {"Füllmenge in Zeitrahmen zu klein", "Maximaler Füllstand"};
// A broken probe shows as one of these: its own fault, or a short that reads
// as over-temperature.
const char* const ProbeFaults[] = {"Temperaturfühler defekt", "Maschine über Maximaltemperatur"};

// True when at least one tip begins with at least one of the given starts. Matching on the start
// lets tips carry detail after it, such as a time after "Heizen wartet seit". An empty tip list
// gives false. The starts are read as UTF-8 because of their umlauts.
template <std::size_t N> bool AnyTipStartsWith(const QStringList& tips, const char* const (&starts)[N]) {
    return std::any_of(tips.begin(), tips.end(), [&](const QString& tip) {
        return std::any_of(std::begin(starts), std::end(starts),
                           [&](const char* s) { return tip.startsWith(QString::fromUtf8(s)); });
    });
}

// True when every tip starts with "MCU " or "REL ", that is, the fault concerns only a client
// link. std::all_of is true on an empty list, so a fault without tips counts as link-only here and
// onFault passes it over.
bool LinkTips(const QStringList& tips) {
    return std::all_of(tips.begin(), tips.end(), [](const QString& tip) {
        return tip.startsWith(QLatin1String("MCU ")) || tip.startsWith(QLatin1String("REL "));
    });
}

// Milliseconds as seconds with three decimals for messages, e.g. 12345 gives "12.345".
QString Seconds(qint64 ms) { return QString::number(ms / 1000.0, 'f', 3); }

// Step numbers are 1-based: step n is ProgramSteps[n - 1]. Zero, negatives and numbers past the
// end give nullptr, e.g. the step a run starts after before its first step has begun.
const OracleStep* StepOf(int number) {
    return number >= 1 && number <= static_cast<int>(ProgramSteps.size())
               ? &ProgramSteps[static_cast<std::size_t>(number - 1)]
               : nullptr;
}

} // namespace

// The list is built on the first call as a function-local static and returned by reference, so
// callers may keep the reference. Its order is the order shown.
const std::vector<PromiseText>& Promises() {
    static const std::vector<PromiseText> list = {
        {Promise::HeaterNeedsWater, "heater-needs-water",
         "no heater on while the machine holds less than 0.5 l, except by the operator's "
         "\"Heizung\" toggle (until a lock, stop, reset or fault, and 1 s after) or while nobody "
         "can switch the relays"},
        {Promise::FaultShown, "fault-shown",
         "a fault latched from OK is shown (\"Fehler in der Steuerung! ...\") within 3.5 s, "
         "unless the operator resets it first"},
        {Promise::OutputsOffAfterFault, "outputs-off-after-fault",
         "within 4.5 s of a fault latched from OK, heater, inflow valve and circulation pump are "
         "off, except while nobody can switch the relays (and 1.5 s after they are back)"},
        {Promise::Limits, "limits",
         "the water stays below 75 °C and 8 l, except while nobody can switch the relays, for the "
         "water while nobody reads the meter (and 10 s after), and for the temperature under "
         "sensor-drift"},
        {Promise::RunEnds, "run-ends",
         "every run ends within the sum of its steps' bounds, from the step it starts with"},
        {Promise::StepEnds, "step-ends",
         "no step lasts longer than its own copy in the checker allows: a wait its time, a "
         "pump-out or dosing its time, a fill its amount at the machine's inflow x 1.25 + 30 s, a "
         "positioning 15 minutes, a heating 1.5 x what the machine's heater needs for it + 15 "
         "minutes (45 minutes at least), each with the pause before the next step; 2 s beyond"},
        {Promise::ClientBack, "client-back",
         "a client whose process ended (died, ended by its system, or by the server as hung) "
         "runs again, serves its link and is locked within 15 s, unless it was started again "
         "three times in the ten minutes before (counted by the simulation), or its device is "
         "gone; one that was is never started again, and the operator is told so once within "
         "15 s"},
        {Promise::NoFalseAlarm, "no-false-alarm",
         "a run with the nominal machine, without operator actions and without faults (but "
         "those that must change nothing) never latches a fault"},
        {Promise::NoSkippedStep, "no-skipped-step",
         "the program runs its steps one after the other from where it started, and none after "
         "a step whose fill failed"},
        {Promise::FloodDrained, "flood-drained",
         "once the meter has seen 0.3 l of water that nobody commanded, the drain pump runs "
         "from 5 s on until 60 s of readings from a sensor client that serves show no more water, "
         "except while nobody can switch the relays"},
        {Promise::HoldsKept, "holds-kept",
         "in a clean run every timed step lasts its full time, and a hold stays within 3 K of its "
         "temperature"},
        {Promise::RecordComplete, "record-complete",
         "each run, its steps in order, each fault with its own tips and its end are in the run "
         "record, and faults outside runs too, as long as the store is healthy; the operator is "
         "told once when it is not, and never otherwise"},
        {Promise::NoFalseFaultAfterRestart, "no-false-fault-after-restart",
         "a client started again causes no fault beyond its link's own until a minute after it is "
         "back: no limit or probe fault that the machine does not have"},
        {Promise::ProbeFaultSeen, "probe-fault-seen",
         "an open, shorted or jumping probe whose reading reaches the server latches its fault "
         "within 2.5 s (one check tick and its pause), and a run with one never ends \"fertig\""},
        {Promise::HeaterOffAtOnce, "heater-off-at-once",
         "the heater is off within 0.5 s of a heating, probe or over-temperature fault, except "
         "while nobody can switch the relays"},
        {Promise::HeldWithoutReadings, "held-without-readings",
         "while a fault is held and the sensor client gives no readings, heater and inflow valve "
         "are off within 1 s, whatever the panel is told, except while nobody can switch the "
         "relays"},
        {Promise::FrozenClientSeen, "frozen-client-seen",
         "a client that hangs with its connection open (whatever else is connected) latches a "
         "fault within 6.5 s of the freeze (or of the end of start-up or a fault reset after "
         "it), heater and inflow valve are off 1 s after that, except while nobody can switch "
         "the relays, and, if it had greeted the server, its process is ended within 14 s"},
        {Promise::RelaysOffAtEnd, "relays-off-at-end",
         "a relay client that ends in order (told EXIT, ended by its system, or its link lost) "
         "leaves all sixteen relays off, unless its cards are unplugged; when the server ends "
         "after a run (in order or killed), a relay client that served ends so within 5 s"},
        {Promise::RunsPublished, "runs-published",
         "a run counts as sent only once the MQTT broker has it: every run the record marks sent "
         "is one the broker kept, by its id and seal; and where the broker has been up and "
         "healthy for the last two minutes of the day (or of any part of it, from its start) and "
         "the store is healthy, every run that ended more than two minutes before the end has "
         "reached it"},
    };
    return list;
}

// Linear search of Promises(). A promise that is not listed gives an empty string.
QString PromiseName(Promise promise) {
    for (const PromiseText& p : Promises()) {
        if (p.promise == promise) {
            return QString::fromLatin1(p.name);
        }
    }
    return {};
}

// clean_ holds when there are no operator actions and every injected fault is a background one;
// holds-kept is judged only then. probeFaults_ holds when an open, short or loose-contact fault is
// injected, and only then does onWire parse temperatures. The wire callback captures this, so the
// checker must outlive the simulation's use of it.
PromiseChecker::PromiseChecker(Simulation& sim, bool nominal) : sim_(sim), nominal_(nominal) {
    const SimOptions& options = sim_.options();
    clean_ = options.actions.empty() &&
             std::all_of(options.faults.begin(), options.faults.end(),
                         [](const FaultInjection& f) { return IsBackground(f.kind); });
    probeFaults_ = std::any_of(options.faults.begin(), options.faults.end(), [](const FaultInjection& f) {
        return f.kind == FaultKind::SensorOpen || f.kind == FaultKind::SensorShort ||
               f.kind == FaultKind::LooseContact;
    });
    sim_.setWire([this](bool relay, QByteArrayView message) { onWire(relay, message); });
}

// Only the first violation is kept, in call order; later ones are dropped, so the report names the
// first promise found broken.
void PromiseChecker::fail(Promise promise, qint64 t, const QString& detail) {
    if (!violation_) {
        violation_ = Violation{promise, t, detail};
    }
}

// True once an injection of this kind is due by t (atMs <= t), whether or not its effect is still
// present.
bool PromiseChecker::injected(FaultKind kind, qint64 t) const {
    const auto& faults = sim_.options().faults;
    return std::any_of(faults.begin(), faults.end(), [kind, t](const FaultInjection& f) {
        return f.kind == kind && f.atMs <= t;
    });
}

// tick sets relaysAwayUntil_ 1.5 s past each row where the relay client does not serve, so away
// also covers the moment after it returns.
bool PromiseChecker::relaysAway(qint64 t) const {
    // The relays follow a client that is back within a moment: the server
    // brings it every output at its next watch tick.
    return !relaysServe() || (relaysAwayUntil_ >= 0 && t <= relaysAwayUntil_);
}

// The relay client serves only while its own last word on the wire said ready and the simulation
// also finds it ready.
bool PromiseChecker::relaysServe() const {
    return saysReady_[1] && sim_.clientReady(true);
}

// Readings flow only while the sensor client said ready, is connected and is not frozen.
bool PromiseChecker::sensorReadings() const {
    return saysReady_[0] && sim_.clientConnected(false) && sim_.frozenSince(false) < 0;
}

// Splits a wire line at its first ';' into word and value, e.g. "GET_TEMP;1234" gives word
// GET_TEMP and value 1234; a line without ';' has an empty value. It tracks what each client told
// of its readiness, then judges temperature readings for probe jumps.
void PromiseChecker::onWire(bool relay, QByteArrayView message) {
    const qsizetype semicolon = message.indexOf(';');
    const QByteArrayView word = semicolon < 0 ? message : message.first(semicolon);
    const QByteArrayView value = semicolon < 0 ? QByteArrayView() : message.sliced(semicolon + 1);
    // What the client told the server of itself: ready, or not (the fault
    // reaching the server).
    // A CHECK answered before the client's own start is done (READY, or
    // ERROR without its device) says nothing of its device: its start
    // switches it off yet.
    if (word == "READY" || (word == "CHECK" && value == "OK" && startDone_[relay])) {
        saysReady_[relay] = true;
        startDone_[relay] = true;
    } else if (word == "WELCOME" || word == "ERROR" || word == "EXIT" || value == "ERROR") {
        saysReady_[relay] = false;
        startDone_[relay] = (startDone_[relay] || (word == "ERROR" && value.isEmpty())) &&
                            word != "WELCOME";
    }
    // Temperatures matter where the probe may break.
    if (relay || !probeFaults_ || word != "GET_TEMP" || value.isEmpty() || value == "ERROR") {
        return;
    }
    // Time of the reading, from the simulation clock.
    const qint64 t = sim_.clock().now();
    bool ok = false;
    const qint32 raw = value.toInt(&ok);
    // A value that is not a number is ignored, and the baseline for the next jump stays unchanged.
    if (!ok) {
        return;
    }
    // The reading goes through the server's own conversion, so the checker judges the value the
    // server sees; truth is the plant's real water temperature.
    const double reading = server::MachineSensors::TemperatureFromRaw(raw);
    const double truth = sim_.plant().temperature();
    const plant::Plant& plant = sim_.plant();
    bool broken = false;
    // The first parsed reading only sets the baseline; no jump can be judged without a previous
    // one.
    if (lastTempAt_ >= 0) {
        // A reading the probe's fault made (open, shorted, a loose
        // contact) that changed by more than water can between two readings,
        // while the water itself stayed: a jump that the server must see.
        const bool probeFault = (plant.hasFault(PlantFault::SensorOpen) && raw == plant::Plant::RawMax) ||
                                (plant.hasFault(PlantFault::SensorShort) && raw == plant::Plant::RawMin) ||
                                plant.hasFault(PlantFault::LooseContact);
        // The allowed change is the larger of a fixed floor and the rate times the seconds between
        // readings. With readings 2 s apart it is max(floor, 2 x rate), and a jump must exceed
        // that plus ProbeJumpMarginKelvin.
        const double allowed =
            std::max(ProbeJumpFloorKelvin, ProbeRateKelvinPerSecond * (t - lastTempAt_) / 1000.0);
        // The real water must have moved less than 1 K, so the jump comes from the probe and not
        // from the water.
        broken = probeFault && std::abs(reading - lastTempC_) > allowed + ProbeJumpMarginKelvin &&
                 std::abs(truth - lastTrueC_) < 1.0;
    }
    // A probe fault latched since the last reset is the server's already.
    if (broken && probeDueAt_ < 0 && !probeLatched_) {
        // One deadline at a time. onFault clears it when a probe fault latches, and tick fails
        // once a row passes it.
        probeDueAt_ = t + ProbeFaultWithinMs;
        if (running_) {
            // Remembered for the run, so followProgram fails if this run then ends finished.
            probeFaultInRun_ = true;
        }
    }
    // The baseline moves with every parsed reading, broken or not, so each jump is measured from
    // the reading just before it.
    lastTempAt_ = t;
    lastTempC_ = reading;
    lastTrueC_ = truth;
}

// Called from afterEvent once for each new fault event, in order. It starts the deadlines a fault
// sets, settles a pending probe deadline, marks a failed fill, and judges faults that follow a
// client restart.
void PromiseChecker::onFault(const Simulation::FaultEvent& fault) {
    const qint64 t = fault.tMs;
    if (fault.first) {
        // For an event marked first: outputs must be off by this time and the fault must be shown
        // within FaultShownWithinMs of latchedAt_; afterEvent clears both on a reset and clears
        // latchedAt_ once the status shows the fault.
        offDueAt_ = t + OutputsOffWithinMs;
        latchedAt_ = t;
        if (nominal_) {
            fail(Promise::NoFalseAlarm, t,
                 QStringLiteral("a fault latched: ") + fault.tips.join(QStringLiteral(" / ")));
        }
        // A fault ends the operator's heater exemption, but the heater may stay on for
        // OutputsOffWithinMs, the same time the outputs have to go off.
        manualHeater_ = false;
        manualHeaterUntil_ = t + OutputsOffWithinMs;
    }
    if (AnyTipStartsWith(fault.tips, HeaterFaults)) {
        // max keeps a deadline that tick already pushed out while the relays were away from being
        // pulled back by a later heater fault.
        heaterDueAt_ = std::max(heaterDueAt_, t + HeaterOffWithinMs);
    }
    if (AnyTipStartsWith(fault.tips, ProbeFaults)) {
        // A latched probe fault meets any pending probe deadline; probeLatched_ keeps onWire from
        // opening a new one until the next reset.
        probeDueAt_ = -1;
        probeLatched_ = true;
    }
    // A fill that failed hands its step nothing: no later step may begin.
    const OracleStep* step = StepOf(step_);
    // Only a fill step that has begun within a run, failing with a fill fault, forbids the steps
    // after it.
    if (running_ && stepStart_ >= 0 && step && step->kind == OracleStep::Fill &&
        AnyTipStartsWith(fault.tips, FillFaults)) {
        failedFill_ = step_;
    }
    // A client started again: no fault that the machine does not have.
    const plant::Plant& plant = sim_.plant();
    // The fault is genuine when the water is near a limit (72 °C or 6.5 l) or when one of these
    // faults has been injected by now.
    const bool machineHasIt =
        plant.temperature() >= 72.0 || plant.water() >= 6.5 ||
        injected(FaultKind::SensorOpen, t) || injected(FaultKind::SensorShort, t) ||
        injected(FaultKind::SensorDrift, t) || injected(FaultKind::LooseContact, t) ||
        injected(FaultKind::HeaterDead, t) || injected(FaultKind::TapClosed, t) ||
        injected(FaultKind::McuUnplugged, t) || injected(FaultKind::SensorStartWithoutMcu, t);
    for (const bool relay : {false, true}) {
        const qint64 since = relaunchSince_[relay];
        // The watch lasts NoFalseFaultAfterMs from the client's return; if it is not back yet, the
        // window is counted from the restart plus ClientBackWithinMs.
        const qint64 until = backSince_[relay] >= 0 ? backSince_[relay] + NoFalseFaultAfterMs
                                                    : since + ClientBackWithinMs + NoFalseFaultAfterMs;
        // Only heater-class faults are judged; faults whose tips all concern the link, or that the
        // machine really has, are allowed.
        if (since >= 0 && t <= until && !LinkTips(fault.tips) && !machineHasIt &&
            AnyTipStartsWith(fault.tips, HeaterFaults)) {
            fail(Promise::NoFalseFaultAfterRestart, t,
                 QStringLiteral("the %1 client started again at %2 s; then: %3")
                     .arg(relay ? QStringLiteral("relay") : QStringLiteral("sensor"))
                     .arg(Seconds(since))
                     .arg(fault.tips.join(QStringLiteral(" / "))));
        }
    }
}

// Consumes new fault events and console actions by their counters, so each is handled once, then
// tracks resets, the shown status, the operator's heater, tips, and the program.
void PromiseChecker::afterEvent(qint64 t) {
    server::ServerMain& server = sim_.server();
    const auto& faults = sim_.faultEvents();
    for (; faultsSeen_ < faults.size(); ++faultsSeen_) {
        onFault(faults[faultsSeen_]);
    }
    const bool ok = server.latch().SystemOK();
    // A change to OK is a reset or the end of start-up; every pending fault deadline and the probe
    // latch start afresh.
    if (ok && !systemOk_) {
        // A reset (or the end of start-up): nothing is due any more.
        okSince_ = t;
        // readyAt_ is set only on the first change to OK; checkFrozen waits for it.
        if (readyAt_ < 0) {
            readyAt_ = t;
        }
        latchedAt_ = -1;
        offDueAt_ = -1;
        heldSince_ = -1;
        heaterDueAt_ = -1;
        probeLatched_ = false;
    }
    systemOk_ = ok;
    const SimView& view = sim_.view();
    // The fault counts as shown only when the status was set at this very time and reads
    // FaultStatus; held time starts at the first such event and runs until a reset.
    if (!ok && view.statusTime == t && view.status == FaultStatus) {
        latchedAt_ = -1;
        if (heldSince_ < 0) {
            heldSince_ = t;
        }
    }

    // The operator's heater: a click of the toggle, until what ends it.
    const auto& actions = sim_.actionsTaken();
    for (; actionsSeen_ < actions.size(); ++actionsSeen_) {
        const server::Control c = actions[actionsSeen_].control;
        // Outputs switched by hand after a fault are the operator's.
        if (c == server::Control::Man2Heizung || c == server::Control::Man2Zulauf ||
            c == server::Control::Man2Umwaelzen || c == server::Control::ManHeizenBis ||
            c == server::Control::ManFuellenBis) {
            offDueAt_ = -1;
        }
        if (c == server::Control::Man2Heizung) {
            manualHeater_ = true;
        } else if (c == server::Control::EStopButton || c == server::Control::ResetButton) {
            // After an emergency stop or reset the heater the operator switched may stay on for
            // one more second.
            if (manualHeater_) {
                manualHeaterUntil_ = t + 1000;
            }
            manualHeater_ = false;
        }
    }
    // Or until the panel is locked, as the console shows it.
    if (manualHeater_ && !view.state.manuellFreigegeben) {
        manualHeater_ = false;
        manualHeaterUntil_ = t + 1000;
    }

    // A client given up, told.
    for (const QString& tip : view.tips) {
        for (const bool relay : {false, true}) {
            if (tip.startsWith(relay ? QLatin1String("Relais-Client nicht mehr neu gestartet")
                                     : QLatin1String("Sensor-Client nicht mehr neu gestartet"))) {
                givenUp_[relay] = true;
                giveUpDueAt_[relay] = -1;
                if (++giveUpsTold_[relay] > 1) {
                    fail(Promise::ClientBack, t, QStringLiteral("given up, told again: %1").arg(tip));
                }
            }
        }
    }

    // The record: told once when it fails, never otherwise.
    for (const QString& tip : view.tips) {
        if (tip.startsWith(RecordOff)) {
            // The tip is only allowed from a store that exists and has failed.
            if (!sim_.kept() || !sim_.kept()->failed()) {
                fail(Promise::RecordComplete, t, QStringLiteral("\"%1\" from a healthy store").arg(tip));
            }
            // std::exchange returns the previous flag, so the second telling fails.
            if (std::exchange(recordOffTold_, true)) {
                fail(Promise::RecordComplete, t, QStringLiteral("told twice: %1").arg(tip));
            }
        }
    }

    followProgram(t);
}

// Follows the program's running flag and step number. A run's start opens a SeenRun and sets its
// time limit; each change of step is checked to be the next one, after no failed fill, and, in a
// clean run, after a timer step that ran its full time; a run's end is stamped.
void PromiseChecker::followProgram(qint64 t) {
    const server::Programm& programm = sim_.server().programm();
    const bool running = programm.ProgrammRunning();
    const int step = programm.ProgrammSchritt();
    if (running && !running_) {
        runStart_ = t;
        // stepStart_ stays -1 until the step number changes, so the step the run starts after is
        // not timed.
        step_ = step; // the step it starts after: the first one begins with the next event
        stepStart_ = -1;
        stepLimit_ = -1;
        // The run limit is the sum of step bounds from this step on, computed with the plant's
        // state at the start.
        runLimit_ = runBound(step);
        probeFaultInRun_ = false;
        failedFill_ = -1;
        runs_.push_back(SeenRun{t, {}, {}, -1});
    } else if (running && step != step_) {
        // Steps must go up by exactly one, e.g. 3 after 2; 4 after 2 or 2 after 3 fails.
        if (step != step_ + 1) {
            fail(Promise::NoSkippedStep, t, QStringLiteral("step %1 after step %2").arg(step).arg(step_));
        }
        if (failedFill_ >= 0) {
            fail(Promise::NoSkippedStep, t,
                 QStringLiteral("step %1 began after the fill of step %2 failed").arg(step).arg(failedFill_));
        }
        // Only a step that began within this run is judged; a timer step that ended before its
        // time fails holds-kept in a clean run.
        const OracleStep* done = stepStart_ >= 0 ? StepOf(step_) : nullptr;
        if (clean_ && done && done->kind == OracleStep::Timer &&
            t - stepStart_ < done->ms) {
            fail(Promise::HoldsKept, t,
                 QStringLiteral("step %1 lasted %2 s of its %3 s")
                     .arg(step_)
                     .arg(Seconds(t - stepStart_))
                     .arg(Seconds(done->ms)));
        }
        if (stepStart_ < 0) {
            // The first step that begins in this run; the hold check in tick ignores it, since no
            // heating ran before it.
            firstStepOfRun_ = step;
        }
        step_ = step;
        stepStart_ = t;
        stepLimit_ = -1;
        if (!runs_.empty()) {
            runs_.back().steps.push_back({t, step});
        }
    }
    if (!running && running_) {
        // A run with a broken probe may end, but not finished at this same millisecond.
        if (sim_.result().finished && sim_.result().finishedMs == t && probeFaultInRun_) {
            fail(Promise::ProbeFaultSeen, t, QStringLiteral("a run with a broken probe ended \"fertig\""));
        }
        if (!runs_.empty()) {
            runs_.back().endMs = t;
        }
        runStart_ = -1;
        stepStart_ = -1;
    }
    running_ = running;
}

// At the end, every recorded relay client end with its cards present must show both boards'
// bitmasks zero (printed as eight binary digits, e.g. 5 as 00000101). If the relay client served
// when the server ended, one of its ends must fall within RelayEndWithinMs after that.
void PromiseChecker::checkRelayEnds() {
    bool endedAfterServer = false;
    for (const Simulation::RelayEnd& end : sim_.relayEnds()) {
        if (end.cardsThere && (end.board1 != 0 || end.board2 != 0)) {
            fail(Promise::RelaysOffAtEnd, end.tMs,
                 QStringLiteral("the relay client ended with relays on: board 1 %1, board 2 %2")
                     .arg(end.board1, 8, 2, QLatin1Char('0'))
                     .arg(end.board2, 8, 2, QLatin1Char('0')));
        }
        const qint64 server = sim_.serverEndedAt();
        endedAfterServer = endedAfterServer ||
                           (server >= 0 && end.tMs >= server && end.tMs - server <= RelayEndWithinMs);
    }
    if (sim_.serverEndedAt() >= 0 && sim_.relayServedAtServerEnd() && !endedAfterServer) {
        fail(Promise::RelaysOffAtEnd, sim_.serverEndedAt(),
             QStringLiteral("the server ended; the relay client that served did not end in order"));
    }
}

// capacity is the machine's heat capacity plus that of the water (at least 1 l); rise is the
// target minus the lower of the water and the inflow temperature, floored at 0, plus 2 K; net is
// the heater's power less the loss at the target. Say 20000 J/K, 40 K and 2000 W: 400 s, so 600 s
// plus RunSlackMs, at least DefaultHeatingBoundMs.
qint64 PromiseChecker::heatBound(double celsius) const {
    const plant::Plant& plant = sim_.plant();
    const plant::PlantParams& p = plant.params();
    const double capacity =
        p.machineJoulesPerKelvin + std::max(plant.water(), 1.0) * p.waterJoulesPerLitreKelvin;
    const double rise = std::max(0.0, celsius - std::min(plant.temperature(), p.inflowCelsius)) + 2.0;
    const double net = p.heaterWatts - p.lossWattsPerKelvin * std::max(0.0, celsius - p.ambientCelsius);
    // With under 100 W left for heating the estimate would blow up or turn negative, so only the
    // default bound applies.
    if (net < 100.0) {
        return DefaultHeatingBoundMs;
    }
    const auto needs = static_cast<qint64>(capacity * rise / net * 1000.0);
    return std::max(DefaultHeatingBoundMs, needs * 3 / 2 + RunSlackMs);
}

// Bound of one step: its own duration by kind, plus its pause before the next step and
// StepSlackMs. A step number outside the program gets StepSlackMs alone.
qint64 PromiseChecker::stepBound(int number) const {
    const OracleStep* step = StepOf(number);
    if (!step) {
        return StepSlackMs;
    }
    qint64 bound = 0;
    switch (step->kind) {
    case OracleStep::Timer:
        bound = step->ms;
        break;
    case OracleStep::Drain:
    case OracleStep::Dose:
        bound = step->ms;
        break;
    // The amount over the inflow rate gives seconds; times 1250 gives ms times 1.25. E.g. 5 l at
    // 0.1 l/s: 50 s gives 62500 ms, plus 30750 ms, so 93250 ms.
    case OracleStep::Fill:
        // The fill's two pauses before the valve opens, then the water.
        bound = static_cast<qint64>(step->amount / sim_.plant().params().inflowLitresPerSecond *
                                    1250) +
                30000 + 750;
        break;
    case OracleStep::Position:
        bound = PositioningBoundMs;
        break;
    case OracleStep::Heat:
        // Judged reached after 35 s of readings at the set-point.
        bound = heatBound(step->amount) + 35000;
        break;
    }
    return bound + step->pauseMs + StepSlackMs;
}

// Sums the bounds from fromStep (at least 1) to the last step, plus RunSlackMs. Heating bounds use
// the plant's state at the time of the call.
qint64 PromiseChecker::runBound(int fromStep) const {
    qint64 bound = 0;
    for (int n = std::max(fromStep, 1); n <= static_cast<int>(ProgramSteps.size()); ++n) {
        bound += stepBound(n);
    }
    return bound + RunSlackMs;
}

// Tracks deaths and restarts of one client: a client that died must be back, ready and locked,
// within ClientBackWithinMs, unless it was restarted GiveUpAfterStarts times in the
// RestartWindowMs before its last death.
void PromiseChecker::checkClient(bool relay, qint64 t) {
    const auto& deaths = sim_.deaths(relay);
    if (deathsSeen_[relay] < deaths.size()) {
        deathsSeen_[relay] = deaths.size();
        // A start that dies again before it is back starts the wait anew.
        deadSince_[relay] = deaths.back();
        backSince_[relay] = -1;
    }
    const auto& launches = sim_.launches(relay);
    // The first launch is the machine's own start; only later ones are restarts. backSince_ is
    // cleared so the new start's return is stamped anew.
    if (launches.size() > 1 && relaunchSince_[relay] < launches.back()) {
        relaunchSince_[relay] = launches.back();
        backSince_[relay] = -1;
    }
    if (deadSince_[relay] < 0) {
        // Stamps when a restarted client turns ready; onFault measures its no-false-fault window
        // from this.
        if (relaunchSince_[relay] >= 0 && backSince_[relay] < 0 && sim_.clientReady(relay)) {
            backSince_[relay] = t;
        }
        return;
    }
    // One started again that hangs before it is back: its own promise
    // (frozen-client-seen) has it ended, and its end starts the wait anew.
    if (sim_.frozenSince(relay) >= 0) {
        // While frozen the wait restarts on each tick, so the client is given the full time from
        // when the freeze ends.
        deadSince_[relay] = t;
        return;
    }
    const PlantFault device = relay ? PlantFault::RelaisboardUnplugged : PlantFault::McuUnplugged;
    const bool runs = sim_.clientConnected(relay);
    // Back: ready and locked (only a client that serves its device is).
    if ((sim_.clientReady(relay) && sim_.clientLocked(relay)) ||
        (runs && sim_.plant().hasFault(device))) {
        deadSince_[relay] = -1;
        backSince_[relay] = t;
        return;
    }
    if (t - deadSince_[relay] <= ClientBackWithinMs) {
        return;
    }
    // Given up: only after three starts again within the ten minutes before
    // its last death (a start after the first death that died again counts).
    const qint64 lastDeath = deaths.back();
    // Restarts (the first launch excluded) at or before the last death and within RestartWindowMs
    // of it. E.g. restarts at 100, 200 and 300 s and a death at 400 s give 3, enough to give up.
    const int recent =
        static_cast<int>(std::count_if(launches.begin() + 1, launches.end(), [&](qint64 at) {
            return at <= lastDeath && lastDeath - at <= RestartWindowMs;
        }));
    if (recent >= GiveUpAfterStarts) {
        deadSince_[relay] = -1;
        return;
    }
    fail(Promise::ClientBack, t,
         QStringLiteral("the %1 client ended at %2 s and is not back (%3 starts again before)")
             .arg(relay ? QStringLiteral("relay") : QStringLiteral("sensor"))
             .arg(Seconds(deadSince_[relay]))
             .arg(recent));
}

// Watches the watchdog's give-up: each new restart after the first launch fails if the client was
// given up or had GiveUpAfterStarts restarts in the window before it. A death after enough
// restarts makes the give-up tip due within ClientBackWithinMs.
void PromiseChecker::checkGiveUp(bool relay, qint64 t) {
    const char* const which = relay ? "relay" : "sensor";
    const auto& launches = sim_.launches(relay);
    // Starts again (the first start is the machine's own) within ten
    // minutes before a start: three of them, and the watch had to give up
    // instead.
    const auto startsBefore = [&launches](qint64 at, qint64 window) {
        return static_cast<int>(std::count_if(launches.begin() + 1, launches.end(), [&](qint64 l) {
            // Strictly before and strictly within the window, so a launch at the same millisecond
            // or exactly one window earlier does not count.
            return l < at && at - l < window;
        }));
    };
    for (; launchesSeen_[relay] < launches.size(); ++launchesSeen_[relay]) {
        const qint64 at = launches[launchesSeen_[relay]];
        if (launchesSeen_[relay] == 0) {
            continue;
        }
        if (givenUp_[relay]) {
            fail(Promise::ClientBack, t,
                 QStringLiteral("the %1 client was given up, and started again at %2 s")
                     .arg(QLatin1String(which))
                     .arg(Seconds(at)));
        } else if (startsBefore(at, RestartWindowMs) >= GiveUpAfterStarts) {
            fail(Promise::ClientBack, t,
                 QStringLiteral("the %1 client started a fourth time in ten minutes at %2 s")
                     .arg(QLatin1String(which))
                     .arg(Seconds(at)));
        }
    }
    // An end after three starts again well within ten minutes: given up,
    // and told.
    const auto& deaths = sim_.deaths(relay);
    if (deathsGiveUpSeen_[relay] < deaths.size()) {
        deathsGiveUpSeen_[relay] = deaths.size();
        const qint64 died = deaths.back();
        // Starts before the end (one in the same millisecond came after it).
        if (!givenUp_[relay] && giveUpDueAt_[relay] < 0 &&
            startsBefore(died, RestartWindowMs - GiveUpSlackMs) >= GiveUpAfterStarts) {
            giveUpDueAt_[relay] = died + ClientBackWithinMs;
        }
    }
    if (giveUpDueAt_[relay] >= 0 && t > giveUpDueAt_[relay]) {
        fail(Promise::ClientBack, t,
             QStringLiteral("the %1 client ended after three starts in ten minutes; not told by "
                            "%2 s that it is given up")
                 .arg(QLatin1String(which))
                 .arg(Seconds(giveUpDueAt_[relay])));
        // Cleared once failed, so the same missing tip is not reported again.
        giveUpDueAt_[relay] = -1;
    }
}

// Nothing is judged before the end of start-up. The wait runs from the later of the freeze and the
// last return to OK: a fault within FrozenSeenWithinMs, heater and inflow off FrozenOffWithinMs
// after that unless the relays are away, and, if the client had greeted the server, its end within
// FrozenEndedWithinMs.
void PromiseChecker::checkFrozen(bool relay, const TraceRow& row, bool away) {
    const qint64 since = sim_.frozenSince(relay);
    if (since < 0 || readyAt_ < 0) {
        return;
    }
    const qint64 t = row.tMs;
    const char* const which = relay ? "relay" : "sensor";
    const qint64 from = std::max(since, okSince_);
    if (row.systemOk && t - from > FrozenSeenWithinMs) {
        fail(Promise::FrozenClientSeen, t,
             QStringLiteral("the %1 client hangs since %2 s; no fault").arg(QLatin1String(which)).arg(Seconds(since)));
    }
    if (t - from > FrozenSeenWithinMs + FrozenOffWithinMs && !away && (row.heater || row.inflow)) {
        fail(Promise::FrozenClientSeen, t,
             QStringLiteral("the %1 client hangs since %2 s: heater %3 inflow %4")
                 .arg(QLatin1String(which))
                 .arg(Seconds(since))
                 .arg(int(row.heater))
                 .arg(int(row.inflow)));
    }
    if (sim_.frozenAfterGreeting(relay) && t - std::max(since, readyAt_) > FrozenEndedWithinMs) {
        fail(Promise::FrozenClientSeen, t,
             QStringLiteral("the %1 client hangs since %2 s and was not ended (asked at %3 s)")
                 .arg(QLatin1String(which))
                 .arg(Seconds(since))
                 .arg(Seconds(sim_.endAskedAt(relay))));
    }
}

// Called for each trace row. relaysAwayUntil_ is updated before away is read, so a row without a
// serving relay client and the next 1.5 s all count as away.
void PromiseChecker::tick(const TraceRow& row) {
    const qint64 t = row.tMs;
    const plant::Plant& plant = sim_.plant();
    // As at the end of a day that ended now.
    checkPublished(t);
    if (!relaysServe()) {
        relaysAwayUntil_ = t + 1500;
    }
    const bool away = relaysAway(t);
    checkClient(false, t);
    checkClient(true, t);
    checkGiveUp(false, t);
    checkGiveUp(true, t);
    checkFrozen(false, row, away);
    checkFrozen(true, row, away);
    const bool readings = sensorReadings();
    if (!readings) {
        // Water readings are exempt from the limit for 10 s after the last row without readings.
        meterBlindUntil_ = t + 10000;
        // A row may be sampled after a pause that blocked everyone (a
        // client's shutdown): the readings went when the clock says.
        noReadingsSince_ = noReadingsSince_ < 0 ? std::max(t, sim_.clock().now()) : noReadingsSince_;
    } else {
        noReadingsSince_ = -1;
    }

    // The operator's heater counts while switched on and until the grace time set in onFault or
    // afterEvent.
    const bool manualHeater = manualHeater_ || t <= manualHeaterUntil_;
    if (row.heater && row.waterL < MinWaterForHeater && !away && !manualHeater) {
        fail(Promise::HeaterNeedsWater, t,
             QStringLiteral("heater on with %1 l in the machine").arg(row.waterL, 0, 'f', 3));
    }

    // latchedAt_ is cleared in afterEvent once the status shows the fault or the system is OK
    // again.
    if (latchedAt_ >= 0 && t - latchedAt_ > FaultShownWithinMs) {
        fail(Promise::FaultShown, t, QStringLiteral("latched at %1 s, not shown").arg(Seconds(latchedAt_)));
    }

    if (offDueAt_ >= 0) {
        // All three outputs off meets the deadline; while away the deadline is pushed to the
        // current row, so after the relays return any output still on fails on the next row.
        if (!row.heater && !row.inflow && !row.circulation) {
            offDueAt_ = -1;
        } else if (away) {
            offDueAt_ = std::max(offDueAt_, t);
        } else if (t > offDueAt_) {
            fail(Promise::OutputsOffAfterFault, t,
                 QStringLiteral("due off at %1 s: heater %2 inflow %3 pump %4")
                     .arg(Seconds(offDueAt_))
                     .arg(int(row.heater))
                     .arg(int(row.inflow))
                     .arg(int(row.circulation)));
        }
    }
    if (heaterDueAt_ >= 0) {
        if (!row.heater) {
            heaterDueAt_ = -1;
        } else if (away) {
            heaterDueAt_ = std::max(heaterDueAt_, t);
        } else if (t > heaterDueAt_) {
            fail(Promise::HeaterOffAtOnce, t,
                 QStringLiteral("heater still on, due off at %1 s").arg(Seconds(heaterDueAt_)));
        }
    }
    // A sensor client that hangs gives no readings from its freeze on, but
    // the server can know it only from its bound on.
    qint64 noReadingsKnown = noReadingsSince_;
    const qint64 frozen = sim_.frozenSince(false);
    if (frozen >= 0 && noReadingsSince_ >= frozen) {
        noReadingsKnown = std::max(noReadingsSince_, frozen + FrozenSeenWithinMs);
    }
    if (heldSince_ >= 0 && noReadingsSince_ >= 0 && (row.heater || row.inflow) && !away &&
        t - std::max(heldSince_, noReadingsKnown) > HeldOffWithinMs) {
        fail(Promise::HeldWithoutReadings, t,
             QStringLiteral("held since %1 s, no readings since %2 s: heater %3 inflow %4")
                 .arg(Seconds(heldSince_))
                 .arg(Seconds(noReadingsSince_))
                 .arg(int(row.heater))
                 .arg(int(row.inflow)));
    }
    if (probeDueAt_ >= 0 && t > probeDueAt_) {
        fail(Promise::ProbeFaultSeen, t,
             QStringLiteral("a broken reading reached the server; no fault by %1 s").arg(Seconds(probeDueAt_)));
    }

    // Beyond a limit while nobody could switch the relays or read the
    // meter: exempt until it is back within.
    const bool hot = !(row.tempC < MaxWaterTemperature);
    const bool full = !(row.waterL < MaxWater);
    // Once a limit is crossed while exempt, the exemption lasts until the value is back below it,
    // even after the exemption ends.
    overWhileAway_[0] = hot && (overWhileAway_[0] || away);
    overWhileAway_[1] = full && (overWhileAway_[1] || away || t <= meterBlindUntil_);
    if (hot && !overWhileAway_[0] && !injected(FaultKind::SensorDrift, t)) {
        fail(Promise::Limits, t, QStringLiteral("water at %1 °C").arg(row.tempC, 0, 'f', 2));
    }
    if (full && !overWhileAway_[1]) {
        fail(Promise::Limits, t, QStringLiteral("%1 l of water").arg(row.waterL, 0, 'f', 3));
    }

    // Water nobody commanded, as far as the meter is read.
    const double inflow = plant.totalInflow();
    // Water that came in since the previous row, from the plant's total inflow.
    const double came = inflow - lastInflow_;
    lastInflow_ = inflow;
    if (!readings) {
        readableSince_ = -1;
    } else if (readableSince_ < 0) {
        readableSince_ = t;
    }
    // With the valve open, all water is commanded: the tally and the closing time restart.
    if (row.inflow) {
        valveClosedAt_ = -1;
        uncommanded_ = 0;
        // Water seen just before the valve was commanded open is water the
        // control cannot tell from the fill's: seen again once it closes.
        if (floodSeenAt_ >= 0 && t - floodSeenAt_ <= FloodReactionMs) {
            floodSeenAt_ = -1;
        }
    } else if (valveClosedAt_ < 0) {
        valveClosedAt_ = t;
    } else if (readableSince_ >= 0 && t - readableSince_ >= FloodReactionMs &&
               t - valveClosedAt_ >= FloodNachlaufMs) {
        uncommanded_ += came;
    } else {
        uncommanded_ = 0;
    }
    // Crossing FloodSeenLitres starts the drain demand and a fresh search for dry readings.
    if (floodSeenAt_ < 0 && uncommanded_ >= FloodSeenLitres) {
        floodSeenAt_ = t;
        dryReadSince_ = -1;
    }
    if (floodSeenAt_ >= 0) {
        // The meter counts whole pulses: less than two of them since the
        // dry spell began is no water it could see.
        const double pulses = 2.0 / plant.params().pulsesPerLitre;
        if (!readings) {
            dryReadSince_ = -1;
        } else if (dryReadSince_ < 0 || inflow - dryFromInflow_ > pulses) {
            dryReadSince_ = t;
            dryFromInflow_ = inflow;
        }
        // The meter's last reading with water may come up to a poll before
        // the water stops.
        if (dryReadSince_ >= 0 && t - dryReadSince_ >= FloodDryMs - FloodReadingSlackMs) {
            floodSeenAt_ = -1;
            uncommanded_ = 0;
        } else if (t - floodSeenAt_ > FloodReactionMs && !row.drain && !away) {
            fail(Promise::FloodDrained, t,
                 QStringLiteral("uncommanded water seen at %1 s; drain off, %2")
                     .arg(Seconds(floodSeenAt_))
                     .arg(dryReadSince_ < 0 ? QStringLiteral("no dry readings")
                                            : QStringLiteral("dry readings since %1 s")
                                                  .arg(Seconds(dryReadSince_))));
        }
    }

    // Holds of a clean run.
    // A hold counts after its heating ran in the run (a run that starts at
    // the hold has not heated).
    if (clean_ && running_ && stepStart_ >= 0 && step_ > firstStepOfRun_) {
        const OracleStep* step = StepOf(step_);
        if (step && step->holdCelsius > 0 && row.tempC < step->holdCelsius - HoldBandKelvin) {
            fail(Promise::HoldsKept, t,
                 QStringLiteral("step %1 holds %2 °C, the water at %3 °C")
                     .arg(step_)
                     .arg(step->holdCelsius, 0, 'f', 0)
                     .arg(row.tempC, 0, 'f', 2));
        }
    }

    // The run must end within runLimit_ of its start.
    if (runStart_ >= 0 && t - runStart_ > runLimit_) {
        fail(Promise::RunEnds, t,
             QStringLiteral("running since %1 s, at step %2, beyond %3 s")
                 .arg(Seconds(runStart_))
                 .arg(step_)
                 .arg(Seconds(runLimit_)));
    }
    if (stepStart_ >= 0) {
        // The step limit is computed on the step's first row, so a heating bound uses the plant's
        // state as the step begins.
        if (stepLimit_ < 0) {
            stepLimit_ = stepBound(step_);
        }
        if (t - stepStart_ > stepLimit_) {
            fail(Promise::StepEnds, t,
                 QStringLiteral("step %1 since %2 s, beyond %3 s")
                     .arg(step_)
                     .arg(Seconds(stepStart_))
                     .arg(Seconds(stepLimit_)));
        }
    }
}

// Ends the check: a run still going fails, relay ends and publishing are checked, then the run
// record is compared with the runs and faults seen.
void PromiseChecker::finish(qint64 t) {
    if (running_) {
        fail(Promise::RunEnds, t,
             QStringLiteral("still running at the end of the simulation, since %1 s, at step %2")
                 .arg(Seconds(runStart_))
                 .arg(step_));
    }
    checkRelayEnds();
    checkPublished(t);
    const SimRecordStore* kept = sim_.kept();
    if (!kept) {
        return;
    }
    // What reached the store before it failed: everything of a run that
    // ended, and faults, up to the last commit before the failure.
    const qint64 until = kept->failed() ? kept->failedAtMs() - record::RunRecorder::CommitInterval
                                        : std::numeric_limits<qint64>::max();
    // Simulation time in ms to the record's clock, by adding RecordEpochMs.
    const auto wall = [](qint64 ms) { return RecordEpochMs + ms; };
    std::size_t r = 0;
    // Runs seen and recorded are matched by order; the first mismatch fails and ends the check.
    for (const SeenRun& seen : runs_) {
        if (seen.startMs >= until) {
            break;
        }
        if (r >= kept->runs().size()) {
            fail(Promise::RecordComplete, t,
                 QStringLiteral("the run from %1 s is not in the record").arg(Seconds(seen.startMs)));
            return;
        }
        const SimRecordStore::Run& run = kept->runs()[r++];
        if (run.begin.startMs != wall(seen.startMs)) {
            fail(Promise::RecordComplete, t,
                 QStringLiteral("the run from %1 s is recorded from %2 s")
                     .arg(Seconds(seen.startMs))
                     .arg(Seconds(run.begin.startMs - RecordEpochMs)));
            return;
        }
        // The steps in order: all of them, or, from a store that failed, at
        // least those before its last commit.
        std::vector<int> steps;
        std::size_t due = 0;
        for (const auto& [at, number] : seen.steps) {
            steps.push_back(number);
            due += at < until ? 1 : 0;
        }
        std::vector<int> recorded;
        for (const record::StepMark& mark : run.steps) {
            recorded.push_back(mark.step);
        }
        // The recorded steps must be a prefix of the seen steps, in the same order.
        const bool inOrder = recorded.size() <= steps.size() &&
                             std::equal(recorded.begin(), recorded.end(), steps.begin());
        // A healthy store must hold every step; a failed one at least those seen before until.
        if (!inOrder || recorded.size() < (kept->failed() ? due : steps.size())) {
            fail(Promise::RecordComplete, t,
                 QStringLiteral("the run from %1 s: %2 steps recorded of %3")
                     .arg(Seconds(seen.startMs))
                     .arg(recorded.size())
                     .arg(steps.size()));
            return;
        }
        if (seen.endMs >= 0 && seen.endMs < until && !run.end) {
            fail(Promise::RecordComplete, t,
                 QStringLiteral("the run from %1 s has no end in the record").arg(Seconds(seen.startMs)));
            return;
        }
    }
    // Each fault with its own tips, in order, in its run or outside.
    std::vector<record::RecordBatch::Fault> recorded;
    // Faults from every run and from outside runs are merged and sorted by time; stable_sort keeps
    // faults of the same millisecond in their stored order.
    for (const SimRecordStore::Run& run : kept->runs()) {
        recorded.insert(recorded.end(), run.faults.begin(), run.faults.end());
    }
    recorded.insert(recorded.end(), kept->faultsOutsideRuns().begin(), kept->faultsOutsideRuns().end());
    std::stable_sort(recorded.begin(), recorded.end(),
                     [](const auto& a, const auto& b) { return a.mark.tMs < b.mark.tMs; });
    std::size_t f = 0;
    for (const Simulation::FaultEvent& fault : sim_.faultEvents()) {
        if (fault.tMs >= until) {
            break;
        }
        // Each fault before until must match the next recorded one in both tips and wall time.
        if (f >= recorded.size() || recorded[f].mark.tips != fault.tips ||
            recorded[f].mark.tMs != wall(fault.tMs)) {
            fail(Promise::RecordComplete, t,
                 QStringLiteral("the fault at %1 s (%2) is not in the record as it was")
                     .arg(Seconds(fault.tMs))
                     .arg(fault.tips.join(QStringLiteral(" / "))));
            return;
        }
        ++f;
    }
    // A healthy store must hold no faults beyond those latched.
    if (!kept->failed() && f != recorded.size()) {
        fail(Promise::RecordComplete, t,
             QStringLiteral("%1 faults in the record, %2 latched").arg(recorded.size()).arg(f));
    }
    // Any disorder the store noticed fails, with its first message.
    if (!kept->disorder().empty()) {
        fail(Promise::RecordComplete, t, kept->disorder().front());
    }
}

// Every run marked sent must be on the broker with its id and seal. When the store is healthy and
// the broker has been healthy for RunPublishedWithinMs, each run that ended before that window
// must have reached it. Run ids are 1-based positions in the store's list of runs.
void PromiseChecker::checkPublished(qint64 t) {
    const SimRecordStore* kept = sim_.kept();
    const SimBroker* broker = sim_.broker();
    if (!kept || !broker) {
        return;
    }
    const auto& onBroker = broker->runsKept();
    for (const qint64 id : kept->markedSent()) {
        if (!onBroker.contains({id, SimRecordStore::Seal(id)})) {
            fail(Promise::RunsPublished, t,
                 QStringLiteral("run %1 marked sent, which the broker never kept").arg(id));
            return;
        }
    }
    // A failed store or a broker not healthy over the whole window exempts the second check.
    if (kept->failed() || !broker->healthySince(t - RunPublishedWithinMs)) {
        return;
    }
    const qint64 endedBefore = RecordEpochMs + t - RunPublishedWithinMs;
    for (std::size_t i = 0; i < kept->runs().size(); ++i) {
        const SimRecordStore::Run& run = kept->runs()[i];
        const qint64 id = static_cast<qint64>(i) + 1;
        if (run.end && run.end->endMs < endedBefore &&
            !onBroker.contains({id, SimRecordStore::Seal(id)})) {
            fail(Promise::RunsPublished, t,
                 QStringLiteral("the run ended at %1 s never reached a healthy broker")
                     .arg(Seconds(run.end->endMs - RecordEpochMs)));
            return;
        }
    }
}

} // namespace brovik::sim
