#pragma once

#include "server/core/ClientLauncher.h"

#include <QString>

namespace brovik::server {

// Starts a client from the server's own folder, detached, with no shell and
// no arguments. A missing program is not reported.
class ProcessClientLauncher : public ClientLauncher {
public:
    // folder: where the client programs live (the server's own folder).
    explicit ProcessClientLauncher(QString folder) : folder_(std::move(folder)) {}
    void launch(const QString& fileName) override;

private:
    QString folder_;
};

} // namespace brovik::server
