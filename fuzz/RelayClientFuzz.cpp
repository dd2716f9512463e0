// The relay client's handling of what the server sends: frame, command
// table and simulation board driver (its 10 ms pauses cost nothing in
// virtual time). Input as in ClientFuzz.h.

#include "fuzz/ClientFuzz.h"
#include "relay_client/core/RS232_Relaisboard.h"
#include "relay_client/core/RelayClient.h"

namespace brovik::fuzz {
namespace {

struct RelayParts {
    RelayParts(Clock& clock, NullClientWindow& window) : driver(clock, window), client(driver) {}
    client::ClientHooks& hooks() { return client; }
    static client::ClientProfile Profile() { return client::relay::RelayProfile(); }

    client::relay::RS232_Relaisboard driver;
    client::relay::RelayClient client;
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
    return brovik::fuzz::RunClientInput<brovik::fuzz::RelayParts>(data, size);
}
