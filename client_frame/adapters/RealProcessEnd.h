#pragma once

#include "client_frame/core/ProcessEnd.h"

namespace brovik {

// Ends the process at once (streams flushed); the operating system releases
// the single-instance guard and closes the socket.
class RealProcessEnd : public ProcessEnd {
public:
    [[noreturn]] void EndProcess(int exitCode) override;
};

} // namespace brovik
