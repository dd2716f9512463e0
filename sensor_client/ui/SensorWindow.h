#pragma once

// The sensor client's window: the kept MCU values above the frame's status
// bar.

#include "client_frame/ui/ClientWindow.h"
#include "sensor_client/core/SensorDisplay.h"

#include <optional>

class QLabel;

namespace brovik::client::sensor {

class SensorWindow : public ClientWindow, public SensorDisplay {
    Q_OBJECT
public:
    explicit SensorWindow(bool trayAvailable, QWidget* parent = nullptr);

    void StatusMessage(const QString& text) override { ClientWindow::StatusMessage(text); }
    void ShowValue(SensorLabel label, qint64 value) override;
    void ShowWWTaster(bool pressed) override;

private:
    QLabel* valueLabels_[5] = {};
    std::optional<qint64> shown_[5];
    QLabel* wwTaster_ = nullptr;
};

} // namespace brovik::client::sensor
