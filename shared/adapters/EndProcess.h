#pragma once

#include "shared/core/ProcessEnd.h"

namespace brovik {

// Ends the process at once, from inside any event handler: no further event
// is handled. Standard streams are flushed; the operating system releases the
// single-instance lock and closes every socket.
[[noreturn]] void EndProcess(int exitCode);

class RealProcessEnd : public ProcessEnd {
public:
    [[noreturn]] void endProcess(int exitCode) override { EndProcess(exitCode); }
};

} // namespace brovik
