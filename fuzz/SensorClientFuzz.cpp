// The sensor client's handling of what the server sends: frame, query table
// and simulation MCU driver, with the 125 ms poll running. Input as in
// ClientFuzz.h.

#include "fuzz/ClientFuzz.h"
#include "sensor_client/core/RS232_MCU.h"
#include "sensor_client/core/SensorClient.h"

namespace brovik::fuzz {
namespace {

struct SensorParts {
    SensorParts(Clock& clock, NullClientWindow& window) : client(clock, driver, window) {}
    client::ClientHooks& hooks() { return client; }
    static client::ClientProfile Profile() { return client::sensor::SensorProfile(); }

    client::sensor::RS232_MCU driver;
    client::sensor::SensorClient client;
};

} // namespace
} // namespace brovik::fuzz

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // Room for a message beyond the length limit and for more than a slice of
    // messages.
    brovik::fuzz::TargetDefaults(argc, argv, "-max_len=320", true);
    brovik::fuzz::QuietProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return brovik::fuzz::RunClientInput<brovik::fuzz::SensorParts>(data, size);
}
