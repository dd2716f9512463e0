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
    void MCUResetIn() override { plant_.resetInflowCounter(); }
    void MCUEnableIn() override { plant_.setCounting(true); }
    void MCUDisableIn() override { plant_.setCounting(false); }
    bool MCUGetWWState() override { return plant_.diverterButton(); }
    qint32 MCUGetWWTime() override { return plant_.diverterTime(); }
    void MCUResetWWTime() override { plant_.resetDiverterTime(); }
    void MCUClose() override {}

private:
    Plant& plant_;
};

} // namespace brovik::plant
