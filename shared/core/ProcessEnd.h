#pragma once

namespace brovik {

// Ends the program from its shutdown routine. The real one never returns; a
// test's recorder does, and the caller then handles nothing more.
class ProcessEnd {
public:
    virtual ~ProcessEnd() = default;
    virtual void endProcess(int exitCode) = 0;
};

} // namespace brovik
