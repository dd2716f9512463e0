#include "server/adapters/ProcessClientLauncher.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <csignal>

namespace brovik::server {

namespace {

// When a process began, in the system's ticks since boot (field 22 of
// /proc/<pid>/stat); nothing once it is gone (or dead and not yet reaped).
// An id that the system gives to another process later comes with another
// start.
std::optional<quint64> StartTicks(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QByteArray line = stat.readAll();
    // The command name may hold blanks and parentheses: the fields follow
    // its last closing parenthesis, the third field (the state) first.
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0) {
        return std::nullopt;
    }
    const QList<QByteArray> fields = line.mid(close + 1).simplified().split(' ');
    constexpr int StartTimeField = 22 - 3;
    if (fields.size() <= StartTimeField || fields[0] == "Z" || fields[0] == "X") {
        return std::nullopt;
    }
    bool ok = false;
    const quint64 ticks = fields[StartTimeField].toULongLong(&ok);
    return ok ? std::optional<quint64>(ticks) : std::nullopt;
}

} // namespace

bool ProcessClientLauncher::launch(const QString& fileName) {
    // An absolute path: nothing on the search path can stand in for a client.
    const QString program = QDir(folder_).absoluteFilePath(fileName);
    qint64 pid = 0;
    if (!QProcess::startDetached(program, {}, folder_, &pid)) {
        return false;
    }
    // One that ended at once has no start to hold: it is not running.
    started_[fileName] = Started{pid, StartTicks(pid).value_or(0)};
    return true;
}

std::optional<qint64> ProcessClientLauncher::process(const QString& fileName) const {
    const auto it = started_.find(fileName);
    if (it == started_.end() || it->second.startTicks == 0) {
        return std::nullopt;
    }
    // A detached process is nobody's child: once it ends, its id is free,
    // and may be another process's later.
    if (StartTicks(it->second.pid) != it->second.startTicks) {
        return std::nullopt;
    }
    return it->second.pid;
}

void ProcessClientLauncher::end(const QString& fileName, bool force) {
    if (const std::optional<qint64> pid = process(fileName)) {
        ::kill(static_cast<pid_t>(*pid), force ? SIGKILL : SIGTERM);
    }
}

} // namespace brovik::server
