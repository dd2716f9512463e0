#pragma once

// The control program as a process: its options (the record's tools, the
// viewer, a start step), its window, its ports, its record and MQTT, put
// together by the composition. testMode: the simulation clients are started
// and the loops complete at once (BrovikServer); else the serial clients
// and the machine's own pace (BrovikServerHW).

namespace brovik::server {

int RunServer(int argc, char** argv, bool testMode);

} // namespace brovik::server
