/*
 * Keeps a simulated machine that moves forward only when it is called: every setter and MCU read
 * first runs advanceToNow. That call cuts the elapsed time into steps of at most StepMs and stops
 * exactly where a diverter travel ends. Each step therefore sees the actuators as constant, and
 * arrive fires at its due millisecond. step moves water, heat and meter pulses. setActuator and
 * arrive start and chain diverter travels. The MCU reads turn this state into raw counts, with
 * faults and noise applied.
 */
#include "plant/core/Plant.h"

#include <algorithm>
#include <cmath>

namespace brovik::plant {

namespace {

// The probe's curve: celsius = A / (B^raw + C) - D.
constexpr double CurveA = 20203.5522;
constexpr double CurveB = 1.00314;
constexpr double CurveC = 74.92836;
constexpr double CurveD = 192.80725;

int Index(Actuator a) { return static_cast<int>(a); }

} // namespace

// Inverts the curve: B^raw = A / (celsius + D) - C, so raw = log(power) / log(B), rounded and
// clamped to the converter's range; at 20 °C power is about 20.01, giving raw about 956.
qint32 Plant::RawFromTemperature(double celsius) {
    // Above about 76.8 °C the curve has no count left: the converter's end.
    const double power = CurveA / (celsius + CurveD) - CurveC;
    // A temperature at or below -D, or a power at or above zero from about 76.8 °C up, has no
    // logarithm; NaN also fails these negated tests, so all of these read as RawMin, the hot end.
    if (!(celsius > -CurveD) || !(power > 0)) {
        return RawMin;
    }
    const double raw = std::round(std::log(power) / std::log(CurveB));
    return static_cast<qint32>(std::clamp(raw, double(RawMin), double(RawMax)));
}

// The water and machine start at ambient temperature; the start position is clamped to 1..4;
// lastChange -1 means never switched.
Plant::Plant(Clock& clock, PlantParams params, quint64 seed)
    : clock_(clock), params_(params), seed_(seed), time_(clock.now()),
      temperature_(params.ambientCelsius), maxTemperature_(params.ambientCelsius),
      position_(std::clamp(params.diverterStart, 1, 4)) {
    lastChange_.fill(-1);
}

qint32 Plant::noiseAt(qint64 ms) const {
    // Gives 2n+1 possible values: with readingNoise 2 the span is 5, draw % 5 falls in 0..4, and
    // subtracting 2 gives -2..2.
    const auto span = static_cast<quint64>(2 * params_.readingNoise + 1);
    const quint64 draw = SplitMixHash(seed_ ^ SplitMixHash(static_cast<quint64>(ms)));
    return static_cast<qint32>(draw % span) - params_.readingNoise;
}

double Plant::inflowRate() const {
    // A closed tap wins over everything else; a stuck valve acts as open; a leak matters only
    // while the valve is closed.
    if (hasFault(PlantFault::TapClosed)) {
        return 0.0;
    }
    if (actuator(Actuator::Inflow) || hasFault(PlantFault::ValveStuckOpen)) {
        return params_.inflowLitresPerSecond;
    }
    return hasFault(PlantFault::ValveLeaking) ? params_.leakLitresPerSecond : 0.0;
}

bool Plant::inflowing() const { return inflowRate() > 0.0; }

bool Plant::atRest() const {
    // A jammed diverter is still, however long its button stays pressed.
    return std::none_of(actuators_.begin(), actuators_.end(), [](bool on) { return on; }) &&
           !arrives() && !inflowing();
}

void Plant::advanceToNow() {
    const qint64 now = clock_.now();
    while (time_ < now) {
        // An arrival due at time_ is handled before any further integration, so a chained travel
        // starts at the exact end time.
        if (arrives() && travelEnd_ <= time_) {
            arrive();
            continue;
        }
        qint64 next = std::min(now, time_ + StepMs);
        if (arrives()) {
            // Caps the step at the arrival: from time_ 0 to now 600 with travelEnd_ 400, it steps
            // 0→250 and 250→400, arrives, then steps 400→600.
            next = std::min(next, travelEnd_);
        }
        step(next - time_);
        time_ = next;
    }
    // The loop exits once time_ reaches now, so an arrival due exactly at now, or a call made with
    // no time elapsed, is handled here.
    if (arrives() && travelEnd_ <= time_) {
        arrive();
    }
}

void Plant::step(qint64 ms) {
    const double seconds = ms / 1000.0;
    const double in = inflowRate() * seconds;

    countPulses(in * params_.pulsesPerLitre);
    totalInflow_ += in;

    // Heat: fresh water mixes in, the heater adds, the air takes.
    const double cw = params_.waterJoulesPerLitreKelvin;
    // Mixing as an energy balance: the old contents at their temperature plus the inflow at
    // inflowCelsius, divided by the new capacity. Heat loss uses the temperature from before the
    // step.
    const double capacity = water_ * cw + params_.machineJoulesPerKelvin;
    double energy = capacity * temperature_ + in * cw * params_.inflowCelsius;
    if (actuator(Actuator::Heater) && !hasFault(PlantFault::HeaterDead)) {
        energy += params_.heaterWatts * seconds;
    }
    energy -= params_.lossWattsPerKelvin * (temperature_ - params_.ambientCelsius) * seconds;
    water_ += in;
    temperature_ =
        std::min(energy / (water_ * cw + params_.machineJoulesPerKelvin), params_.boilingCelsius);

    // The drain pump takes water as warm as it is.
    if (actuator(Actuator::Drain)) {
        water_ = std::max(0.0, water_ - params_.drainLitresPerSecond * seconds);
    }
    maxWater_ = std::max(maxWater_, water_);
    maxTemperature_ = std::max(maxTemperature_, temperature_);
}

void Plant::countPulses(double pulses) {
    // The meter counts what comes in; the MCU counts its pulses while it is
    // told to.
    meterPulses_ += pulses;
    // Fractional pulses accumulate, and only whole ones reach the counter. pulsesCounted_ advances
    // even while counting is off, so pulses from that time are lost and are not counted later.
    const auto whole = static_cast<qint64>(std::floor(meterPulses_));
    if (counting_) {
        counter_ += static_cast<quint32>(whole - pulsesCounted_);
    }
    pulsesCounted_ = whole;
}

void Plant::setActuator(Actuator actuator, bool on) {
    // Advances first, so the time already elapsed is integrated with the old actuator state.
    advanceToNow();
    bool& state = actuators_[Index(actuator)];
    if (state == on) {
        return;
    }
    const bool wasInflowing = inflowing();
    state = on;
    lastChange_[Index(actuator)] = time_;
    // The meter's wheel turns on a little after the water stops.
    if (wasInflowing && !inflowing()) {
        // Adds overrun pulses with no water, so totalInflow_ does not grow: 0.02 l × 136.7 gives
        // 2.734 pulses.
        countPulses(params_.meterOverrunLitres * params_.pulsesPerLitre);
    }
    if (on) {
        ++switchOns_[Index(actuator)];
    }
    // Starts a travel only when none is under way; arrive keeps a held drive moving.
    if (actuator == Actuator::DiverterDrive && on && !travelling_ && diverterMoves()) {
        startTravel(time_);
    }
}

void Plant::inject(PlantFault fault) {
    advanceToNow();
    // Drift counts from the first injection; injecting it again does not restart it.
    if (fault == PlantFault::SensorDrift && !hasFault(fault)) {
        driftSince_ = time_;
    }
    faults_[static_cast<int>(fault)] = true;
}

void Plant::clear(PlantFault fault) {
    advanceToNow();
    faults_[static_cast<int>(fault)] = false;
}

void Plant::looseContact(double kelvin) {
    inject(PlantFault::LooseContact);
    looseKelvin_ = kelvin;
}

void Plant::startTravel(qint64 at) {
    // Positions cycle 1→2→3→4→1; the travel takes the target position's time.
    target_ = position_ % 4 + 1;
    travelling_ = true;
    // At least a millisecond: a travel always takes time.
    travelEnd_ = at + std::max(1, params_.travelMs[target_ - 1]);
    timeFrom_ = at;
}

void Plant::arrive() {
    travelling_ = false;
    position_ = target_;
    // Stored in 10 ms units: a 690 ms travel holds 69.
    timeHeld_ = static_cast<qint32>((travelEnd_ - timeFrom_) / 10);
    // A drive still on keeps the motor turning to the next position.
    if (actuator(Actuator::DiverterDrive) && diverterMoves()) {
        // Chains from travelEnd_ rather than time_, so the next travel loses no time.
        startTravel(travelEnd_);
    }
}

qint32 Plant::temperatureRaw() {
    advanceToNow();
    ++readings_;
    // An open or shorted probe overrides drift, a loose contact and noise.
    if (hasFault(PlantFault::SensorOpen)) {
        return RawMax;
    }
    if (hasFault(PlantFault::SensorShort)) {
        return RawMin;
    }
    double celsius = temperature_;
    if (hasFault(PlantFault::SensorDrift)) {
        celsius -=
            params_.driftKelvinPerMinute * static_cast<double>(time_ - driftSince_) / 60000.0;
    }
    if (hasFault(PlantFault::LooseContact)) {
        celsius += looseKelvin_;
    }
    qint32 raw = RawFromTemperature(celsius);
    if (params_.readingNoise > 0) {
        raw += noiseAt(time_);
    }
    // Noise can push the value past the range, so it is clamped again.
    return std::clamp(raw, RawMin, RawMax);
}

qint32 Plant::inflowCounter() {
    advanceToNow();
    // The 32-bit counter is reinterpreted as signed.
    return static_cast<qint32>(counter_);
}

void Plant::resetInflowCounter() {
    advanceToNow();
    counter_ = 0;
}

void Plant::setCounting(bool counting) {
    advanceToNow();
    counting_ = counting;
}

bool Plant::diverterButton() {
    advanceToNow();
    return travelling_;
}

qint32 Plant::diverterTime() {
    advanceToNow();
    return travelling_ ? static_cast<qint32>((time_ - timeFrom_) / 10) : timeHeld_;
}

void Plant::resetDiverterTime() {
    advanceToNow();
    timeHeld_ = 0;
    if (travelling_) {
        // While a travel is under way, the time restarts counting from now.
        timeFrom_ = time_;
    }
}

} // namespace brovik::plant
