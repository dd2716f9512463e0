#pragma once

#include "server/core/ClientLauncher.h"

#include <QString>
#include <map>
#include <optional>

namespace brovik::server {

// Starts a client from the server's own folder, detached, with no shell and
// no arguments. A missing program is not reported. Knows whether the process
// it started last under a name still runs, and ends it: a process counts as
// that one only while its id comes with the start it had, so that an id the
// system gave to another process since is never signalled.
class ProcessClientLauncher : public ClientLauncher {
public:
    // folder: where the client programs live (the server's own folder).
    explicit ProcessClientLauncher(QString folder) : folder_(std::move(folder)) {}
    bool launch(const QString& fileName) override;
    // The id of the process last started under the name, while it runs.
    std::optional<qint64> process(const QString& fileName) const override;
    void end(const QString& fileName, bool force) override;

private:
    struct Started {
        qint64 pid;
        quint64 startTicks; // 0: unknown, it ended at once
    };
    QString folder_;
    std::map<QString, Started> started_;
};

} // namespace brovik::server
