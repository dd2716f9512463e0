#pragma once

// The dishwasher as its relays and its MCU see it: water let in by the
// inflow valve and counted by the inflow meter, taken out by the drain pump;
// heat from the heater into water and machine, lost to the air and mixed
// with fresh water; the diverter travelling from position to position.
//
// The plant follows the clock lazily: every call first brings it up to the
// clock's time, integrating in steps of at most StepMs with the actuators as
// they stood. Blocking pauses of the programs therefore cost the machine no
// time, and the same calls at the same times give the same machine.

#include "plant/core/PlantParams.h"
#include "shared/core/Clock.h"
#include "shared/core/SplitMix.h"

#include <QtGlobal>
#include <array>

namespace brovik::plant {

enum class Actuator {
    Heater,
    Detergent,
    Drain,
    MotorStart,
    Alarm,
    Fan,
    Circulation,
    Regeneration,
    Inflow,
    DiverterDrive,
};
inline constexpr int ActuatorCount = 10;

// Faults of the machine itself; each lasts from its injection on.
enum class PlantFault {
    TapClosed,      // no water comes, whatever the valve does
    HeaterDead,     // the heater relay switches, nothing heats
    SensorOpen,     // the probe reads as broken, cold (raw 1023)
    SensorShort,    // the probe reads hot, beyond 73 °C (raw 0)
    DiverterStuck,  // the diverter moves no more (a travel under way ends)
    ValveStuckOpen, // water comes, whatever the valve relay does
    DiverterJammed, // the diverter stops between two positions, its button held pressed
    ValveLeaking,   // a little water comes while the valve is closed
    SensorDrift,    // the probe reads colder and colder, at driftKelvinPerMinute
    McuUnplugged,   // the MCU answers nothing (its cable pulled); it keeps counting
    RelaisboardUnplugged, // the relay cards answer nothing; their relays stay as they are
    LooseContact,   // the probe reads off by looseContactKelvin (a loose contact)
};
inline constexpr int PlantFaultCount = 12;

class Plant {
public:
    static constexpr int StepMs = 250;
    static constexpr qint32 RawMin = 0;    // the MCU's converter: 10 bits
    static constexpr qint32 RawMax = 1023; // probe open
    // The probe's curve, as raw counts: low counts are hot.
    static qint32 RawFromTemperature(double celsius);

    Plant(Clock& clock, PlantParams params = {}, quint64 seed = 0);

    // Brings the machine up to the clock's time.
    void advanceToNow();

    void setActuator(Actuator actuator, bool on);
    void inject(PlantFault fault);
    // The fault ends (a cable plugged in again, a contact that closes).
    void clear(PlantFault fault);
    bool hasFault(PlantFault fault) const { return faults_[static_cast<int>(fault)]; }
    // A loose contact: the probe reads off by this much until cleared.
    void looseContact(double kelvin);

    // What the MCU reads and does.
    qint32 temperatureRaw();
    qint32 inflowCounter();
    void resetInflowCounter();
    void setCounting(bool counting);
    bool diverterButton();
    qint32 diverterTime(); // 10 ms units
    void resetDiverterTime();

    // The machine as of the last advance.
    bool actuator(Actuator a) const { return actuators_[static_cast<int>(a)]; }
    double water() const { return water_; }             // litres in the tank
    double temperature() const { return temperature_; } // °C
    bool counting() const { return counting_; }
    bool inflowing() const;                            // water is coming in
    double inflowRate() const;                         // l/s, as it is now
    int diverterPosition() const { return position_; } // the one reached last
    bool diverterTravelling() const { return travelling_; }
    // Every actuator off, the diverter still, no water coming.
    bool atRest() const;

    double maxWater() const { return maxWater_; }
    double maxTemperature() const { return maxTemperature_; }
    double totalInflow() const { return totalInflow_; } // litres since power-on
    // When an actuator last changed (ms; -1: never), and how often it went on.
    qint64 lastChange(Actuator a) const { return lastChange_[static_cast<int>(a)]; }
    int switchOns(Actuator a) const { return switchOns_[static_cast<int>(a)]; }
    // Raw temperature readings taken so far.
    quint64 readings() const { return readings_; }

    const PlantParams& params() const { return params_; }

private:
    void step(qint64 ms);
    void countPulses(double pulses);
    void startTravel(qint64 at);
    void arrive();
    bool diverterMoves() const { return !hasFault(PlantFault::DiverterStuck); }
    // A travel under way ends at its position (a jammed one never does).
    bool arrives() const { return travelling_ && !hasFault(PlantFault::DiverterJammed); }
    // The probe's noise at the moment of a reading: a function of the seed
    // and the time alone, so that how often it is read changes nothing.
    qint32 noiseAt(qint64 ms) const;

    Clock& clock_;
    const PlantParams params_;
    const quint64 seed_;
    qint64 time_;

    std::array<bool, ActuatorCount> actuators_{};
    std::array<qint64, ActuatorCount> lastChange_{};
    std::array<int, ActuatorCount> switchOns_{};
    std::array<bool, PlantFaultCount> faults_{};

    double water_ = 0.0;
    double temperature_;
    double totalInflow_ = 0.0;
    double maxWater_ = 0.0;
    double maxTemperature_;

    // Inflow meter: pulses as a real number, the whole ones handed on.
    double meterPulses_ = 0.0;
    qint64 pulsesCounted_ = 0;
    quint32 counter_ = 0; // the MCU's counter, wrapping as 32 bits
    bool counting_ = true;

    int position_;
    bool travelling_ = false;
    int target_ = 0;
    qint64 travelEnd_ = 0;
    qint64 timeFrom_ = 0; // the diverter time counts from here while travelling
    qint32 timeHeld_ = 0; // and holds this value otherwise
    quint64 readings_ = 0;
    qint64 driftSince_ = 0; // ms
    double looseKelvin_ = 0.0;
};

} // namespace brovik::plant
