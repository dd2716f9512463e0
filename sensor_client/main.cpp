// TarvoSim: the sensor client with the simulation driver of the MCU.

#include "client_frame/ClientMain.h"
#include "sensor_client/core/RS232_MCU.h"
#include "sensor_client/core/SensorClient.h"
#include "sensor_client/ui/SensorWindow.h"

namespace {

// The parts a sensor client needs, built from the clock and from whether a tray is available;
// window() and hooks() give them to the frame as its window and its client hooks.
struct SensorParts {
    SensorParts(brovik::Clock& clock, bool trayAvailable)
        : window_(trayAvailable), client_(clock, driver_, window_) {}
    brovik::client::ClientWindow& window() { return window_; }
    brovik::client::ClientHooks& hooks() { return client_; }

    // Declared in building order: the client takes references to the window and the driver, so
    // both must be built first.
    brovik::client::sensor::SensorWindow window_;
    brovik::client::sensor::RS232_MCU driver_;
    brovik::client::sensor::SensorClient client_;
};

} // namespace

int main(int argc, char** argv) {
    return brovik::client::RunClient<SensorParts>(
        argc, argv,
        {"brovik.tarvo", "Tarvo", BROVIK_APP_TITLE, brovik::client::sensor::SensorProfile()});
}
