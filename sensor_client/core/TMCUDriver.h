#pragma once

// The MCU driver's interface: temperature, inflow pulse counter and the water
// diverter. The simulation driver and a serial hardware driver implement it.
// Readings have no failure result; the commands that change the MCU return
// whether the MCU took them, and MCUDetect is the health report.

#include <QtGlobal>

namespace brovik::client::sensor {

class TMCUDriver {
public:
    virtual ~TMCUDriver() = default;
    virtual void MCUInit() = 0;
    virtual bool MCUDetect() = 0;
    virtual qint32 MCUGetTemp() = 0;
    virtual qint32 MCUGetIn() = 0;
    // Whether the last MCUGetIn came from the MCU: false when it answered
    // nothing and the reading is the last one it had.
    virtual bool MCUInFresh() const { return true; }
    virtual bool MCUResetIn() = 0;
    virtual bool MCUEnableIn() = 0;
    virtual bool MCUDisableIn() = 0;
    virtual bool MCUGetWWState() = 0;
    virtual qint32 MCUGetWWTime() = 0;
    virtual bool MCUResetWWTime() = 0;
    virtual void MCUClose() = 0;
};

} // namespace brovik::client::sensor
