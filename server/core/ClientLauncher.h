#pragma once

#include <QString>

namespace brovik::server {

// Starts a client program by its file name. A client that does not come up
// is found by the link supervision.
class ClientLauncher {
public:
    virtual ~ClientLauncher() = default;
    // Returns whether a process was started (false when it could not be:
    // the program missing, say).
    virtual bool launch(const QString& fileName) = 0;
    // The program last launched under this name still runs, as far as is
    // known (false when that cannot be known).
    virtual bool running(const QString&) const { return false; }
    // Ends the program last launched under this name, if it still runs:
    // asked to end in order (SIGTERM), or, with force, at once (SIGKILL).
    virtual void end(const QString&, bool /*force*/) {}
};

} // namespace brovik::server
