#pragma once

// A server core on memory ports under the virtual clock.

#include "server/app/Composition.h"
#include "shared/core/VirtualClock.h"
#include "tests/server/ServerDoubles.h"

#include <gtest/gtest.h>
#include <memory>

namespace brovik::server::test {

class ServerFixture {
public:
    // window: the view the server talks to instead of the recorder (the
    // real console, say).
    explicit ServerFixture(ServerConfig config = {}, OperatorView* window = nullptr)
        : mcuPort(clock, QStringLiteral("MCU"), timeline),
          relPort(clock, QStringLiteral("REL"), timeline), processEnd(clock, timeline),
          composition(clock, mcuPort, relPort, window ? *window : view, launcher, processEnd,
                      config),
          server(composition.server()) {}

    // A client connected on a port, its connection accepted.
    std::unique_ptr<ScriptedMemoryClient> connectClient(MemoryServerPort& port) {
        auto client = std::make_unique<ScriptedMemoryClient>(clock, port);
        client->connect();
        clock.runDue();
        return client;
    }

    // What a client sends, handled by the server.
    void deliver(ScriptedMemoryClient& client, const QString& message) {
        client.send(message);
        clock.runDue();
    }

    VirtualClock clock;
    Timeline timeline;
    TimelinePort mcuPort;
    TimelinePort relPort;
    RecordingView view;
    RecordingLauncher launcher;
    RecordingProcessEnd processEnd;
    Composition composition; // the control, as the program composes it
    ServerMain& server;
};

} // namespace brovik::server::test
