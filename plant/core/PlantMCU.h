#pragma once

// The MCU on the simulated machine: it reads the probe, counts the inflow
// meter's pulses and times the diverter's button. Never fails.

#include "plant/core/Plant.h"
#include "sensor_client/core/TMCUDriver.h"

namespace brovik::plant {

class PlantMCU : public client::sensor::TMCUDriver {
public:
    explicit PlantMCU(Plant& plant) : plant_(plant) {}

    void MCUInit() override {}
    bool MCUDetect() override { return true; }
    qint32 MCUGetTemp() override { return plant_.temperatureRaw(); }
    qint32 MCUGetIn() override { return plant_.inflowCounter(); }
    bool MCUResetIn() override {
        plant_.resetInflowCounter();
        return true;
    }
    bool MCUEnableIn() override {
        plant_.setCounting(true);
        return true;
    }
    bool MCUDisableIn() override {
        plant_.setCounting(false);
        return true;
    }
    bool MCUGetWWState() override { return plant_.diverterButton(); }
    qint32 MCUGetWWTime() override { return plant_.diverterTime(); }
    bool MCUResetWWTime() override {
        plant_.resetDiverterTime();
        return true;
    }
    void MCUClose() override {}

private:
    Plant& plant_;
};

} // namespace brovik::plant
