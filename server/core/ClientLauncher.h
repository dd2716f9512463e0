#pragma once

#include <QString>

namespace brovik::server {

// Starts a client program by its file name. The outcome is not reported:
// a client that does not come up is found by the link supervision.
class ClientLauncher {
public:
    virtual ~ClientLauncher() = default;
    virtual void launch(const QString& fileName) = 0;
    // The program last launched under this name still runs, as far as is
    // known (false when that cannot be known).
    virtual bool running(const QString&) const { return false; }
};

} // namespace brovik::server
