#pragma once

#include <QString>

namespace brovik::server {

// Starts a client program by its file name. The outcome is not reported:
// a client that does not come up is found by the link supervision.
class ClientLauncher {
public:
    virtual ~ClientLauncher() = default;
    virtual void launch(const QString& fileName) = 0;
};

} // namespace brovik::server
