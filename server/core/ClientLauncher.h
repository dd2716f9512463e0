#pragma once

#include <QString>
#include <optional>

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
    virtual bool running(const QString& fileName) const { return process(fileName).has_value(); }
    // Its process id while it runs, where that is known.
    virtual std::optional<qint64> process(const QString&) const { return std::nullopt; }
    // Ends the program last launched under this name, if it still runs:
    // asked to end in order (SIGTERM), or, with force, at once (SIGKILL).
    virtual void end(const QString&, bool /*force*/) {}
};

} // namespace brovik::server
