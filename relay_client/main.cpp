// QuintSim: the relay client with the simulation driver of the relay board.

#include "client_frame/ClientMain.h"
#include "relay_client/core/RS232_Relaisboard.h"
#include "relay_client/core/RelayClient.h"
#include "relay_client/ui/RelayWindow.h"

namespace {

// Holds the simulation client's three parts; the window also serves as the driver's report, and
// the client drives the driver.
struct RelayParts {
    RelayParts(brovik::Clock& clock, bool trayAvailable)
        : window_(trayAvailable), driver_(clock, window_), client_(driver_) {}
    brovik::client::ClientWindow& window() { return window_; }
    brovik::client::ClientHooks& hooks() { return client_; }

    // Fields are built in declaration order, so window_ comes before driver_ (which reports to it)
    // and driver_ before client_ (which uses it); moving a field up would hand out a reference to
    // an object not yet built.
    brovik::client::relay::RelayWindow window_;
    brovik::client::relay::RS232_Relaisboard driver_;
    brovik::client::relay::RelayClient client_;
};

} // namespace

int main(int argc, char** argv) {
    return brovik::client::RunClient<RelayParts>(
        argc, argv,
        {"brovik.quint", "Quint", BROVIK_APP_TITLE, brovik::client::relay::RelayProfile()});
}
