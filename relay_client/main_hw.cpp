// Quint: the relay client with the serial driver of the relay cards.

#include "client_frame/ClientMain.h"
#include "relay_client/core/RelayClient.h"
#include "relay_client/core/SerialRelaisboard.h"
#include "relay_client/ui/RelayWindow.h"
#include "shared/adapters/QtSerialLine.h"

namespace {

// Sends each event line from the serial driver to the console under the tag "port".
void PortLog(const QString& text) { brovik::MirrorToConsole("port", text); }

// Here the parts include the serial line that the driver talks through.
struct RelayParts {
    using SerialRelaisboard = brovik::client::relay::SerialRelaisboard;

    // The line takes the port name given to the constructor and the cards' baud rate, 19200.
    RelayParts(brovik::Clock& clock, bool trayAvailable, const QString& serialPort)
        : window_(trayAvailable), line_(serialPort, SerialRelaisboard::BaudRate),
          driver_(clock, window_, line_, PortLog), client_(driver_) {}
    brovik::client::ClientWindow& window() { return window_; }
    brovik::client::ClientHooks& hooks() { return client_; }

    // Declaration order is construction order: window_ and line_ must be built before driver_,
    // which holds references to both, and driver_ before client_.
    brovik::client::relay::RelayWindow window_;
    brovik::QtSerialLine line_;
    SerialRelaisboard driver_;
    brovik::client::relay::RelayClient client_;
};

} // namespace

int main(int argc, char** argv) {
    // The hardware build keeps the relay profile's server port and texts and changes only the
    // default serial port.
    brovik::client::ClientProfile profile = brovik::client::relay::RelayProfile();
    profile.defaultPort = QStringLiteral("/dev/ttyUSB0");
    return brovik::client::RunClient<RelayParts>(
        argc, argv, {"brovik.quint", "Quint", BROVIK_APP_TITLE, profile});
}
