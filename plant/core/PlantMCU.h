#pragma once

// The MCU on the simulated machine: it reads the probe, counts the inflow
// meter's pulses and times the diverter's button. With its cable pulled it
// answers nothing, as the serial driver finds it: no detection, no command
// taken, the readings it last had (nothing before the first).

#include "plant/core/Plant.h"
#include "sensor_client/core/TMCUDriver.h"

namespace brovik::plant {

class PlantMCU : public client::sensor::TMCUDriver {
public:
    explicit PlantMCU(Plant& plant) : plant_(plant) {}

    void MCUInit() override {}
    bool MCUDetect() override { return there(); }
    qint32 MCUGetTemp() override { return there() ? temp_ = plant_.temperatureRaw() : temp_; }
    qint32 MCUGetIn() override {
        inFresh_ = there();
        return inFresh_ ? (in_ = plant_.inflowCounter()) : in_;
    }
    bool MCUInFresh() const override { return inFresh_; }
    bool MCUResetIn() override { return there() && (plant_.resetInflowCounter(), true); }
    bool MCUEnableIn() override { return there() && (plant_.setCounting(true), true); }
    bool MCUDisableIn() override { return there() && (plant_.setCounting(false), true); }
    bool MCUGetWWState() override { return there() ? (button_ = plant_.diverterButton()) : button_; }
    qint32 MCUGetWWTime() override { return there() ? (time_ = plant_.diverterTime()) : time_; }
    bool MCUResetWWTime() override { return there() && (plant_.resetDiverterTime(), true); }
    void MCUClose() override {}

private:
    bool there() const { return !plant_.hasFault(PlantFault::McuUnplugged); }

    Plant& plant_;
    qint32 temp_ = 0;
    qint32 in_ = 0;
    bool inFresh_ = true;
    bool button_ = false;
    qint32 time_ = 0;
};

} // namespace brovik::plant
