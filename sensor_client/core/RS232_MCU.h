#pragma once

// The simulation driver of the MCU: fixed readings (raw temperature 561, a
// counter that never moves, the diverter button never pressed, diverter time
// 0), no input or output of any kind, never fails.

#include "sensor_client/core/TMCUDriver.h"

namespace brovik::client::sensor {

class RS232_MCU : public TMCUDriver {
public:
    static constexpr qint32 SimulatedTemp = 561;

    void MCUInit() override {}
    bool MCUDetect() override { return true; }
    qint32 MCUGetTemp() override { return SimulatedTemp; }
    qint32 MCUGetIn() override { return 0; }
    bool MCUResetIn() override { return true; }
    bool MCUEnableIn() override { return true; }
    bool MCUDisableIn() override { return true; }
    bool MCUGetWWState() override { return false; }
    qint32 MCUGetWWTime() override { return 0; }
    bool MCUResetWWTime() override { return true; }
    void MCUClose() override {}
};

} // namespace brovik::client::sensor
