#include "server/adapters/ProcessClientLauncher.h"

#include <QDir>
#include <QProcess>
#include <cerrno>
#include <csignal>

namespace brovik::server {

void ProcessClientLauncher::launch(const QString& fileName) {
    // An absolute path: nothing on the search path can stand in for a client.
    const QString program = QDir(folder_).absoluteFilePath(fileName);
    qint64 pid = 0;
    if (QProcess::startDetached(program, {}, folder_, &pid)) {
        started_[fileName] = pid;
    }
}

bool ProcessClientLauncher::running(const QString& fileName) const {
    const auto it = started_.find(fileName);
    if (it == started_.end()) {
        return false;
    }
    // A detached process is nobody's child: once it ends, its id is free.
    return ::kill(static_cast<pid_t>(it->second), 0) == 0 || errno == EPERM;
}

} // namespace brovik::server
