// Tarvo: the sensor client with the serial driver of the MCU.

#include "client_frame/ClientMain.h"
#include "sensor_client/core/SensorClient.h"
#include "sensor_client/core/SerialMCU.h"
#include "sensor_client/ui/SensorWindow.h"
#include "shared/adapters/QtSerialLine.h"

namespace {

// Hands each port event to MirrorToConsole under "port".
void PortLog(const QString& text) { brovik::MirrorToConsole("port", text); }

struct SensorParts {
    using SerialMCU = brovik::client::sensor::SerialMCU;

    // The serial port name comes as the third argument here, and the line gets it together with
    // the driver's baud rate.
    SensorParts(brovik::Clock& clock, bool trayAvailable, const QString& serialPort)
        : window_(trayAvailable), line_(serialPort, SerialMCU::BaudRate),
          driver_(clock, line_, PortLog), client_(clock, driver_, window_) {}
    brovik::client::ClientWindow& window() { return window_; }
    brovik::client::ClientHooks& hooks() { return client_; }

    // Declaration order is building order: the driver holds the line, and the client holds the
    // driver and the window, so each is built after what it refers to.
    brovik::client::sensor::SensorWindow window_;
    brovik::QtSerialLine line_;
    SerialMCU driver_;
    brovik::client::sensor::SensorClient client_;
};

} // namespace

int main(int argc, char** argv) {
    brovik::client::ClientProfile profile = brovik::client::sensor::SensorProfile();
    // Only the hardware build sets a default port.
    profile.defaultPort = QStringLiteral("/dev/ttyUSB1");
    return brovik::client::RunClient<SensorParts>(
        argc, argv, {"brovik.tarvo", "Tarvo", BROVIK_APP_TITLE, profile});
}
