#pragma once

// What the sensor client shows besides the frame: the kept values. The
// window implements it; tests implement it with a recorder.

#include <QString>

namespace brovik::client::sensor {

enum class SensorLabel { Temp, In, InSum, WWZeit, InDiff };

// A value as its label shows it: the counter step with two decimals in the
// default locale's form, the others as whole numbers.
QString SensorValueText(SensorLabel label, qint64 value);

class SensorDisplay {
public:
    virtual ~SensorDisplay() = default;
    virtual void StatusMessage(const QString& text) = 0;
    // The window formats what it shows (SensorValueText): a display that
    // shows nothing formats nothing.
    virtual void ShowValue(SensorLabel label, qint64 value) = 0;
    // The diverter button panel: lime while pressed, red otherwise.
    virtual void ShowWWTaster(bool pressed) = 0;
};

} // namespace brovik::client::sensor
