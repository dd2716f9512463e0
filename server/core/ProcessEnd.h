#pragma once

namespace brovik {

// Ends the server process. The real one never returns; a test records the
// call and returns.
class ProcessEnd {
public:
    virtual ~ProcessEnd() = default;
    virtual void endProcess(int exitCode) = 0;
};

} // namespace brovik
