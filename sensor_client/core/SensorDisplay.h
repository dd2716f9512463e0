#pragma once

// What the sensor client shows besides the frame: the kept values. The
// window implements it; tests implement it with a recorder.

#include <QString>

namespace brovik::client::sensor {

enum class SensorLabel { Temp, In, InSum, WWZeit, InDiff };

class SensorDisplay {
public:
    virtual ~SensorDisplay() = default;
    virtual void StatusMessage(const QString& text) = 0;
    virtual void ShowValue(SensorLabel label, const QString& text) = 0;
    // The diverter button panel: lime while pressed, red otherwise.
    virtual void ShowWWTaster(bool pressed) = 0;
};

} // namespace brovik::client::sensor
