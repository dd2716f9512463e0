#pragma once

#include "core/ClientLauncher.h"
#include "core/ProcessEnd.h"

#include <QString>

namespace brovik {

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

// Ends the process at once (flushes standard streams first).
class ImmediateProcessEnd : public ProcessEnd {
public:
    void endProcess(int exitCode) override;
};

} // namespace brovik
