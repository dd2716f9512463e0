#pragma once

#include "server/core/ClientLauncher.h"

#include <QString>
#include <map>

namespace brovik::server {

// Starts a client from the server's own folder, detached, with no shell and
// no arguments. A missing program is not reported. Knows whether the process
// it started last under a name still runs.
class ProcessClientLauncher : public ClientLauncher {
public:
    // folder: where the client programs live (the server's own folder).
    explicit ProcessClientLauncher(QString folder) : folder_(std::move(folder)) {}
    void launch(const QString& fileName) override;
    bool running(const QString& fileName) const override;

private:
    QString folder_;
    std::map<QString, qint64> started_; // process ids
};

} // namespace brovik::server
