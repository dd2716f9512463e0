#pragma once

namespace brovik {

// Ends the program. The real one never returns; a test's recorder does, and
// the frame then treats itself as ended and handles nothing more.
class ProcessEnd {
public:
    virtual ~ProcessEnd() = default;
    virtual void EndProcess(int exitCode) = 0;
};

} // namespace brovik
