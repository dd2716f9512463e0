#include "sim/core/Promises.h"

#include <algorithm>

namespace brovik::sim {

namespace {

// A heating step whose machine is not yet known to be slow: beyond this the
// run without faults on the same machine tells.
constexpr qint64 DefaultHeatingBoundMs = 45 * 60000;
// What a step may take beyond the bound of what it started.
constexpr qint64 StepSlackMs = 2000;

} // namespace

const std::vector<PromiseText>& Promises() {
    static const std::vector<PromiseText> list = {
        {Promise::HeaterNeedsWater, "heater-needs-water",
         "no heater on while the machine holds less than 0.5 l, except by the manual "
         "\"Heizung\" toggle or while the relay client is away"},
        {Promise::FaultShown, "fault-shown",
         "a latched fault is reacted to and shown within 3.5 s (the next check tick and its "
         "pause), unless the operator resets it first"},
        {Promise::OutputsOffAfterFault, "outputs-off-after-fault",
         "after the reaction to a fault, heater, inflow valve and circulation pump are off "
         "within 1 s, except while the relay client is away"},
        {Promise::Limits, "limits",
         "the water stays below 75 °C and 8 l, except while the relay client is away (until "
         "it is back, or for good once given up), for the water while the sensor client is "
         "away, and for the temperature under sensor-drift"},
        {Promise::RunEnds, "run-ends",
         "every run ends (finished, stopped, or a fault latched and shown) within 1.5 x its "
         "nominal duration + 15 minutes"},
        {Promise::StepEnds, "step-ends",
         "no step lasts longer than its longest legitimate wait: a wait its time, a pump-out "
         "or dosing its time, a fill its amount at the machine's inflow x 1.25 + 30 s, a "
         "positioning 15 minutes, a heating 1.5 x the longest heating of a run without faults "
         "+ 15 minutes (45 minutes while that is not needed); 2 s beyond"},
        {Promise::ClientBack, "client-back",
         "a client whose link went down is started again and its link ready within 15 s, "
         "unless the server gave it up (it died three times in ten minutes)"},
        {Promise::NoFalseAlarm, "no-false-alarm",
         "a run with the nominal machine, without operator actions and without faults (but a "
         "silent extra connection on the sensor link or lost replies) never latches a fault"},
        {Promise::NoSkippedStep, "no-skipped-step",
         "the program runs its steps one after the other from where it started"},
    };
    return list;
}

QString PromiseName(Promise promise) {
    for (const PromiseText& p : Promises()) {
        if (p.promise == promise) {
            return QString::fromLatin1(p.name);
        }
    }
    return {};
}

PromiseChecker::PromiseChecker(Simulation& sim, bool nominal, std::function<Baseline()> baseline)
    : sim_(sim), nominal_(nominal), computeBaseline_(std::move(baseline)) {}

void PromiseChecker::fail(Promise promise, qint64 t, const QString& detail) {
    if (!violation_) {
        violation_ = Violation{promise, t, detail};
    }
}

bool PromiseChecker::injected(FaultKind kind, qint64 t) const {
    const auto& faults = sim_.options().faults;
    return std::any_of(faults.begin(), faults.end(), [kind, t](const FaultInjection& f) {
        return f.kind == kind && f.atMs <= t;
    });
}

const Baseline& PromiseChecker::baseline() {
    if (!baseline_) {
        baseline_ = computeBaseline_();
    }
    return *baseline_;
}

void PromiseChecker::afterEvent(qint64 t) {
    server::ServerMain& server = sim_.server();
    const bool ok = server.latch().SystemOK();
    const bool handled = server.latch().FaultHandled();
    if (systemOk_ && !ok) {
        if (nominal_) {
            const auto& faults = sim_.result().faults;
            fail(Promise::NoFalseAlarm, t,
                 QStringLiteral("a fault latched: ") +
                     (faults.empty() ? QString() : faults.back().tips.join(QStringLiteral(" / "))));
        }
        latchedAt_ = t;
    }
    if (latchedAt_ >= 0 && (handled || ok)) {
        latchedAt_ = -1;
    }
    if (!faultHandled_ && handled) {
        reactionAt_ = t;
    }
    systemOk_ = ok;
    faultHandled_ = handled;

    const server::Programm& programm = server.programm();
    const bool running = programm.ProgrammRunning();
    const int step = programm.ProgrammSchritt();
    if (running && !running_) {
        runStart_ = t;
        step_ = step; // from where it starts
        stepStart_ = -1;
    } else if (running && step != step_) {
        if (step != step_ + 1) {
            fail(Promise::NoSkippedStep, t,
                 QStringLiteral("step %1 after step %2").arg(step).arg(step_));
        }
        step_ = step;
        stepStart_ = t;
        stepLimit_ = -1;
    }
    if (!running) {
        runStart_ = -1;
        stepStart_ = -1;
    }
    running_ = running;
}

bool PromiseChecker::away(qint64& downSince, bool up, bool relay, qint64 t) {
    if (up) {
        upOnce_[relay] = true;
        downSince = -1;
        return false;
    }
    if (!upOnce_[relay]) {
        return false; // still starting: nothing to switch or read yet
    }
    if (downSince < 0) {
        downSince = t;
    }
    const server::ClientWatch& watch = sim_.server().clientWatch();
    if (watch.GaveUp(relay)) {
        return true;
    }
    if (t - downSince > ClientBackWithinMs) {
        fail(Promise::ClientBack, t,
             QStringLiteral("the %1 link down since %2 s")
                 .arg(relay ? QStringLiteral("relay") : QStringLiteral("sensor"))
                 .arg(downSince / 1000.0, 0, 'f', 3));
    }
    return true;
}

qint64 PromiseChecker::stepBound() {
    server::ServerMain& server = sim_.server();
    const Timer& programmTimer = server.env().ProgrammTimer;
    if (programmTimer.enabled()) {
        return programmTimer.interval() + StepSlackMs;
    }
    const server::ProcessFunctions& f = server.functions();
    qint64 bound = 0;
    if (f.filling.FuellenTimer.enabled()) {
        const double seconds =
            f.filling.FuellenSollmenge() / sim_.plant().params().inflowLitresPerSecond;
        bound = std::max(bound, static_cast<qint64>(seconds * 1250) + 30000);
    }
    if (f.filling.AusleerenTimer.enabled()) {
        bound = std::max<qint64>(bound, f.filling.AusleerenTimer.interval());
    }
    if (f.heating.HeizenTimer.enabled()) {
        stepHeats_ = true;
        bound = std::max(bound, heatingBound());
    }
    if (f.diverter.WasserweicheTimer.enabled()) {
        bound = std::max(bound, PositioningBoundMs);
    }
    if (f.dosing.ReinigerTimer.enabled()) {
        bound = std::max<qint64>(bound, f.dosing.ReinigerTimer.interval());
    }
    if (f.dosing.RegenerierenTimer.enabled()) {
        bound = std::max<qint64>(bound, f.dosing.RegenerierenTimer.interval());
    }
    return bound + StepSlackMs;
}

qint64 PromiseChecker::heatingBound() const {
    return baseline_ ? std::max(DefaultHeatingBoundMs, baseline_->longestHeatingMs * 3 / 2 + RunSlackMs)
                     : DefaultHeatingBoundMs;
}

qint64 PromiseChecker::runBound() {
    const qint64 nominal = baseline_ ? baseline_->durationMs : DefaultNominalMs;
    return nominal * 3 / 2 + RunSlackMs;
}

void PromiseChecker::tick(const TraceRow& row) {
    const qint64 t = row.tMs;
    server::ServerMain& server = sim_.server();
    // Nothing switches the relays while the relay client is away: exempt
    // until it is back, or for good once the server gave it up.
    const bool relayAway = away(relayDownSince_, sim_.clientUp(true), true, t);
    const bool sensorAway = away(sensorDownSince_, sim_.clientUp(false), false, t);

    // The manual toggle: the panel released and no heating loop that could
    // have switched the heater. Its heater goes off with the reset that
    // locks the panel, as the other outputs after a reaction: within
    // OutputsOffWithinMs (a sample may show the panel locked before the
    // relay has followed, or before a pause of the UI thread has ended).
    if (server.supervision().ManControlEnabled() &&
        !server.functions().heating.HeizenTimer.enabled()) {
        manualHeaterSeen_ = t;
    }
    const bool manualHeater = manualHeaterSeen_ >= 0 && t - manualHeaterSeen_ <= OutputsOffWithinMs;
    if (row.heater && row.waterL < MinWaterForHeater && !relayAway && !manualHeater) {
        fail(Promise::HeaterNeedsWater, t,
             QStringLiteral("heater on with %1 l in the machine").arg(row.waterL, 0, 'f', 3));
    }

    if (latchedAt_ >= 0 && t - latchedAt_ > FaultShownWithinMs) {
        fail(Promise::FaultShown, t,
             QStringLiteral("latched at %1 s, not shown").arg(latchedAt_ / 1000.0, 0, 'f', 3));
    }

    if (reactionAt_ >= 0) {
        if (relayAway || (!row.heater && !row.inflow && !row.circulation)) {
            reactionAt_ = -1;
        } else if (t - reactionAt_ > OutputsOffWithinMs) {
            fail(Promise::OutputsOffAfterFault, t,
                 QStringLiteral("reaction at %1 s, heater %2 inflow %3 pump %4")
                     .arg(reactionAt_ / 1000.0, 0, 'f', 3)
                     .arg(int(row.heater))
                     .arg(int(row.inflow))
                     .arg(int(row.circulation)));
        }
    }

    // A probe that reads wrong but plausibly is caught only by the heating
    // check, ten minutes late.
    if (!(row.tempC < MaxWaterTemperature) && !relayAway && !injected(FaultKind::SensorDrift, t)) {
        fail(Promise::Limits, t, QStringLiteral("water at %1 °C").arg(row.tempC, 0, 'f', 2));
    }
    // Water that nobody commands is seen on the meter: not without the sensor
    // client.
    if (!(row.waterL < MaxWater) && !relayAway && !sensorAway) {
        fail(Promise::Limits, t, QStringLiteral("%1 l of water").arg(row.waterL, 0, 'f', 3));
    }

    // Bounds that a slow machine may stretch: before one counts as broken,
    // the same machine without faults tells how slow it is.
    if (runStart_ >= 0 && t - runStart_ > runBound()) {
        baseline();
        if (t - runStart_ > runBound()) {
            fail(Promise::RunEnds, t,
                 QStringLiteral("running since %1 s, at step %2, beyond %3 s")
                     .arg(runStart_ / 1000.0, 0, 'f', 3)
                     .arg(step_)
                     .arg(runBound() / 1000.0, 0, 'f', 3));
        }
    }
    if (stepStart_ >= 0) {
        if (stepLimit_ < 0) {
            stepHeats_ = false;
            stepLimit_ = stepBound();
        }
        if (t - stepStart_ > stepLimit_ && stepHeats_ && !baseline_) {
            baseline();
            stepLimit_ = std::max(stepLimit_, heatingBound() + StepSlackMs);
        }
        if (t - stepStart_ > stepLimit_) {
            fail(Promise::StepEnds, t,
                 QStringLiteral("step %1 since %2 s, beyond %3 s")
                     .arg(step_)
                     .arg(stepStart_ / 1000.0, 0, 'f', 3)
                     .arg(stepLimit_ / 1000.0, 0, 'f', 3));
        }
    }
}

} // namespace brovik::sim
