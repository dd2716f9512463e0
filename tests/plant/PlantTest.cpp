// The simulated machine on its own: water and the inflow meter, heat, the
// probe's reading, the diverter's travel, and the faults it can have.

#include "plant/core/Plant.h"
#include "server/core/MachineSensors.h"
#include "shared/core/VirtualClock.h"

#include <cmath>
#include <gtest/gtest.h>
#include <set>

using namespace brovik;
using namespace brovik::plant;

namespace {

struct PlantFixture {
    explicit PlantFixture(PlantParams params = {}, quint64 seed = 0) : plant(clock, params, seed) {}
    void run(qint64 ms) {
        clock.advance(ms);
        plant.advanceToNow();
    }
    VirtualClock clock;
    Plant plant;
};

TEST(PlantWater, TheValveLetsInATenthOfALitreASecondAndTheMeterCountsIt) {
    PlantFixture f;
    f.plant.setActuator(Actuator::Inflow, true);
    f.run(10000);
    EXPECT_NEAR(f.plant.water(), 1.0, 1e-9);
    EXPECT_EQ(f.plant.inflowCounter(), 136); // 136.7 pulses, whole ones counted
    EXPECT_TRUE(f.plant.inflowing());

    f.plant.setCounting(false); // water goes on coming, uncounted
    f.run(10000);
    EXPECT_NEAR(f.plant.water(), 2.0, 1e-9);
    EXPECT_EQ(f.plant.inflowCounter(), 136);

    f.plant.resetInflowCounter();
    f.plant.setCounting(true);
    f.run(10000);
    EXPECT_EQ(f.plant.inflowCounter(), 137); // 410.1 - 273.4 whole pulses
    EXPECT_NEAR(f.plant.totalInflow(), 3.0, 1e-9);
    f.plant.setActuator(Actuator::Inflow, false);
    f.run(10000);
    EXPECT_NEAR(f.plant.water(), 3.0, 1e-9);
    EXPECT_FALSE(f.plant.inflowing());
}

TEST(PlantWater, TheDrainPumpEmptiesTheTankAndNoFurther) {
    PlantFixture f;
    f.plant.setActuator(Actuator::Inflow, true);
    f.run(45000);
    f.plant.setActuator(Actuator::Inflow, false);
    f.plant.setActuator(Actuator::Drain, true);
    f.run(10000);
    EXPECT_NEAR(f.plant.water(), 1.5, 1e-9);
    f.run(10000);
    EXPECT_EQ(f.plant.water(), 0.0);
    EXPECT_NEAR(f.plant.maxWater(), 4.5, 1e-9);
}

TEST(PlantWater, APauseOfTheProgramsCostsTheMachineNoTime) {
    PlantFixture a;
    PlantFixture b;
    for (PlantFixture* f : {&a, &b}) {
        f->plant.setActuator(Actuator::Inflow, true);
        f->plant.setActuator(Actuator::Heater, true);
    }
    a.run(1750);
    b.clock.pause(1750); // a blocked program: no event runs, time goes on
    b.plant.advanceToNow();
    EXPECT_DOUBLE_EQ(a.plant.water(), b.plant.water());
    EXPECT_DOUBLE_EQ(a.plant.temperature(), b.plant.temperature());
    EXPECT_EQ(a.plant.inflowCounter(), b.plant.inflowCounter());
}

TEST(PlantHeat, FourLitresHeatAtAboutTwoAndAHalfKelvinAMinute) {
    PlantParams params;
    params.lossWattsPerKelvin = 0; // mixing and heating alone
    PlantFixture f(params);
    f.plant.setActuator(Actuator::Inflow, true);
    f.run(40000);
    f.plant.setActuator(Actuator::Inflow, false);
    // 4 l at 15 °C mixed into 30 kJ/K of machine at 20 °C.
    EXPECT_NEAR(f.plant.temperature(), (30000 * 20.0 + 4 * 4186 * 15.0) / (30000 + 4 * 4186), 0.01);
    const double before = f.plant.temperature();
    f.plant.setActuator(Actuator::Heater, true);
    f.run(60000);
    EXPECT_NEAR(f.plant.temperature() - before, 2000 * 60.0 / (30000 + 4 * 4186), 1e-9);
}

TEST(PlantHeat, WithoutTheHeaterTheMachineTendsToTheAirAndNeverBoilsOver) {
    PlantParams params;
    params.lossWattsPerKelvin = 30;
    PlantFixture f(params);
    f.plant.setActuator(Actuator::Heater, true); // dry: only the machine heats
    f.run(600000);
    EXPECT_NEAR(f.plant.temperature(), 20 + 2000.0 / 30 * (1 - std::exp(-600.0 / 1000)), 0.1);
    f.run(4 * 3600000);
    EXPECT_NEAR(f.plant.temperature(), 20 + 2000.0 / 30, 1e-3); // 2000 W against 30 W/K
    params.lossWattsPerKelvin = 10;
    PlantFixture hot(params);
    hot.plant.setActuator(Actuator::Heater, true);
    hot.run(4 * 3600000);
    EXPECT_EQ(hot.plant.temperature(), 100.0);
    hot.plant.setActuator(Actuator::Heater, false);
    hot.run(8 * 3600000);
    EXPECT_NEAR(hot.plant.temperature(), 20.0, 0.1);
    EXPECT_EQ(hot.plant.maxTemperature(), 100.0);
}

TEST(PlantProbe, TheServerReadsBackTheTemperatureFromTheRawCount) {
    for (double celsius : {10.0, 20.0, 35.0, 55.0, 57.44, 60.0, 65.0, 72.9}) {
        const qint32 raw = Plant::RawFromTemperature(celsius);
        // One count is at most about 0.12 °C on this range.
        EXPECT_NEAR(server::MachineSensors::TemperatureFromRaw(raw), celsius, 0.07) << celsius;
    }
    EXPECT_EQ(Plant::RawFromTemperature(57.442), 561);
    EXPECT_EQ(Plant::RawFromTemperature(80.0), 0);   // beyond the curve's end: the hottest count
    EXPECT_EQ(Plant::RawFromTemperature(0.0), 1023); // the converter's top
    EXPECT_EQ(Plant::RawFromTemperature(std::nan("")), 0);
}

// Water below about 10 °C reads the converter's top, as an open probe does.
TEST(PlantProbe, WaterBelowTheCurvesEndReadsTheColdEnd) {
    EXPECT_EQ(Plant::RawFromTemperature(5.0), server::MachineSensors::TempRawUnterbrechung);
    EXPECT_EQ(Plant::RawFromTemperature(9.9), server::MachineSensors::TempRawUnterbrechung);
    EXPECT_LT(Plant::RawFromTemperature(10.1), server::MachineSensors::TempRawUnterbrechung);
}

// The fastest change the water of any machine the explorer draws can make:
// 5 °C water at 0.15 l/s into an empty machine of 24 kJ/K at 73 °C. Read
// with two counts of noise at the fill's, the heating's and the normal
// poll, it stays below half of what the server's probe check allows.
TEST(PlantProbe, TheFastestChangeOfTheWaterIsWellWithinTheProbeCheck) {
    PlantParams p;
    p.ambientCelsius = 73.0;
    p.inflowCelsius = 5.0;
    p.inflowLitresPerSecond = 0.15;
    p.machineJoulesPerKelvin = 24000.0;
    p.readingNoise = 2;
    using server::MachineSensors;
    for (const int interval : {125, 250, 2000}) {
        PlantFixture f(p, 7);
        f.plant.setActuator(Actuator::Inflow, true);
        double before = MachineSensors::TemperatureFromRaw(f.plant.temperatureRaw());
        double fastest = 0.0;
        for (int t = 0; t < 60000; t += interval) {
            f.run(interval);
            const double now = MachineSensors::TemperatureFromRaw(f.plant.temperatureRaw());
            fastest = std::max(fastest, std::abs(now - before));
            before = now;
        }
        const double allowed = std::max(MachineSensors::TempSprungMin,
                                        MachineSensors::TempAenderungMax * interval / 1000.0);
        EXPECT_LT(2 * fastest, allowed) << interval;
        EXPECT_GT(fastest, 0.8 * 1.7 * interval / 1000.0) << interval; // it is that fast
    }
}

// The noise is the seed's at the moment of the reading: how often the probe
// is read changes none of it.
TEST(PlantProbe, NoiseMovesTheLastDigitTheSameWayForTheSameSeedAndMoment) {
    PlantParams params;
    params.readingNoise = 1;
    PlantFixture a(params, 7);
    PlantFixture b(params, 7);
    PlantFixture other(params, 8);
    const qint32 exact = Plant::RawFromTemperature(20.0);
    std::set<qint32> seen;
    int differs = 0;
    for (int i = 0; i < 200; ++i) {
        const qint32 raw = a.plant.temperatureRaw();
        EXPECT_EQ(raw, a.plant.temperatureRaw()); // read twice at one moment
        if (i % 2 == 0) {
            EXPECT_EQ(raw, b.plant.temperatureRaw()); // read half as often
        }
        differs += raw != other.plant.temperatureRaw();
        seen.insert(raw);
        for (PlantFixture* f : {&a, &b, &other}) {
            f->run(125);
        }
    }
    EXPECT_EQ(seen, (std::set<qint32>{exact - 1, exact, exact + 1}));
    EXPECT_GT(differs, 50);
    EXPECT_EQ(a.plant.readings(), 400u);
}

// Travel from position 1 on: to 2, 3, 4 and 1 again, each started by a
// pulse, each identified by its time.
TEST(PlantDiverter, EachPulseTravelsToTheNextPositionTimedInTenMillisecondUnits) {
    PlantFixture f;
    ASSERT_EQ(f.plant.diverterPosition(), 1);
    const int expected[][2] = {{2, 69}, {3, 281}, {4, 128}, {1, 365}};
    for (const auto& [position, time] : expected) {
        f.plant.resetDiverterTime();
        EXPECT_EQ(f.plant.diverterTime(), 0);
        f.plant.setActuator(Actuator::DiverterDrive, true);
        f.run(350);
        f.plant.setActuator(Actuator::DiverterDrive, false);
        EXPECT_TRUE(f.plant.diverterButton());
        EXPECT_EQ(f.plant.diverterTime(), 35);
        f.run(5000);
        EXPECT_FALSE(f.plant.diverterButton());
        EXPECT_EQ(f.plant.diverterPosition(), position);
        EXPECT_EQ(f.plant.diverterTime(), time);
    }
}

TEST(PlantDiverter, ADriveLeftOnKeepsTurningAndPulsesWhileTravellingAreLost) {
    PlantFixture f;
    f.plant.setActuator(Actuator::DiverterDrive, true);
    f.run(690 + 2810 + 100); // through 2, on to 3
    EXPECT_EQ(f.plant.diverterPosition(), 3);
    EXPECT_TRUE(f.plant.diverterButton());
    f.plant.setActuator(Actuator::DiverterDrive, false);
    f.run(2000);
    EXPECT_EQ(f.plant.diverterPosition(), 4);
    f.plant.setActuator(Actuator::DiverterDrive, true);
    f.run(100);
    f.plant.setActuator(Actuator::DiverterDrive, false);
    f.plant.setActuator(Actuator::DiverterDrive, true); // during the travel: lost
    f.plant.setActuator(Actuator::DiverterDrive, false);
    f.plant.resetDiverterTime(); // the time counts again from here
    f.run(3550);
    EXPECT_EQ(f.plant.diverterPosition(), 1);
    EXPECT_EQ(f.plant.diverterTime(), 355);
    EXPECT_EQ(f.plant.switchOns(Actuator::DiverterDrive), 3);
    EXPECT_TRUE(f.plant.atRest());
}

TEST(PlantFaults, EachFaultActsFromItsInjectionOn) {
    PlantFixture f;
    f.plant.inject(PlantFault::TapClosed);
    f.plant.setActuator(Actuator::Inflow, true);
    f.plant.setActuator(Actuator::Heater, true);
    f.run(10000);
    EXPECT_EQ(f.plant.water(), 0.0);
    EXPECT_EQ(f.plant.inflowCounter(), 0);
    EXPECT_FALSE(f.plant.inflowing());

    PlantFixture g;
    g.plant.inject(PlantFault::ValveStuckOpen);
    g.plant.inject(PlantFault::HeaterDead);
    g.plant.setActuator(Actuator::Heater, true);
    g.run(10000);
    EXPECT_NEAR(g.plant.water(), 1.0, 1e-9);
    EXPECT_TRUE(g.plant.inflowing());
    EXPECT_FALSE(g.plant.atRest());
    EXPECT_LT(g.plant.temperature(), 20.0);          // cold water, no heat
    EXPECT_TRUE(g.plant.actuator(Actuator::Heater)); // the relay itself switched

    const qint32 before = g.plant.temperatureRaw();
    g.plant.inject(PlantFault::SensorShort);
    EXPECT_EQ(g.plant.temperatureRaw(), 0);
    EXPECT_GE(server::MachineSensors::TemperatureFromRaw(0), 73.0);
    PlantFixture h;
    h.plant.inject(PlantFault::SensorOpen);
    EXPECT_EQ(h.plant.temperatureRaw(), 1023);
    EXPECT_NE(before, 0);
}

TEST(PlantFaults, ADriftingProbeReadsColderByThreeKelvinAMinute) {
    PlantFixture f; // the machine stands at 20 °C
    f.run(10000);
    f.plant.inject(PlantFault::SensorDrift);
    EXPECT_EQ(f.plant.temperatureRaw(), Plant::RawFromTemperature(20.0));
    f.run(60000);
    EXPECT_EQ(f.plant.temperatureRaw(), Plant::RawFromTemperature(17.0));
    f.plant.inject(PlantFault::SensorDrift); // drifts on from where it began
    f.run(60000);
    EXPECT_EQ(f.plant.temperatureRaw(), Plant::RawFromTemperature(14.0));
    EXPECT_DOUBLE_EQ(f.plant.temperature(), 20.0); // the water itself
    f.run(20 * 60000);
    EXPECT_EQ(f.plant.temperatureRaw(), Plant::RawMax);
}

TEST(PlantFaults, AStuckDiverterEndsTheTravelUnderWayAndMovesNoMore) {
    PlantFixture f;
    f.plant.setActuator(Actuator::DiverterDrive, true);
    f.run(100);
    f.plant.inject(PlantFault::DiverterStuck);
    f.run(2000); // the drive is still on: it would go on turning
    EXPECT_EQ(f.plant.diverterPosition(), 2);
    EXPECT_FALSE(f.plant.diverterButton());
    f.plant.setActuator(Actuator::DiverterDrive, false);
    f.plant.setActuator(Actuator::DiverterDrive, true);
    f.run(5000);
    EXPECT_EQ(f.plant.diverterPosition(), 2);
    EXPECT_FALSE(f.plant.diverterButton());
    EXPECT_EQ(f.plant.diverterTime(), 69);
}

TEST(PlantState, ChangesAreTimedAndCounted) {
    PlantFixture f;
    EXPECT_TRUE(f.plant.atRest());
    EXPECT_EQ(f.plant.lastChange(Actuator::Alarm), -1);
    f.run(800);
    f.plant.setActuator(Actuator::Alarm, true);
    f.plant.setActuator(Actuator::Alarm, true); // no change
    f.run(800);
    f.plant.setActuator(Actuator::Alarm, false);
    EXPECT_EQ(f.plant.lastChange(Actuator::Alarm), 1600);
    EXPECT_EQ(f.plant.switchOns(Actuator::Alarm), 1);
    EXPECT_TRUE(f.plant.atRest());
}

} // namespace
